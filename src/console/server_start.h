// Starting the terminal server (tc_startserver), with the library's reason
// when it fails; the window and the service both start it so.
#ifndef TIVALO_CONSOLE_SERVER_START_H
#define TIVALO_CONSOLE_SERVER_START_H

#include <QString>

namespace tivalo {

// The log line of a start, and the box of a failed one.
inline const QString kServerStarted = QStringLiteral("Servidor Iniciado Automaticamente");
inline const QString kServerStartFailed = QStringLiteral("Falha ao Iniciar Servidor");

struct ServerStart {
    bool started = false;
    // Why it failed, as the terminal library wrote it on standard error
    // (taken aside meanwhile); never empty after a failure.
    QString reason;
};

// Calls tc_startserver. After a start, what the library wrote (if anything)
// passes on to standard error as it was.
ServerStart startTerminalServer();

// The library's version as the log shows it: 8 upper-case hexadecimal
// digits.
QString versionText(unsigned version);

}  // namespace tivalo

#endif
