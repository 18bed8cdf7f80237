// Starting the terminal server (tc_startserver), with the library's reason
// when it fails; the window and the service both start it so.
#ifndef TIVALO_ENGINE_SERVER_START_H
#define TIVALO_ENGINE_SERVER_START_H

#include <QString>

namespace tivalo {

// The log line of a start, and the box of a failed one.
inline const QString kServerStarted = QStringLiteral("Servidor Iniciado Automaticamente");
inline const QString kServerStartFailed = QStringLiteral("Falha ao Iniciar Servidor");

struct ServerStart {
    bool started = false;
    // Why it failed: "termlink: " and the terminal library's reason
    // (tc_lasterror); never empty after a failure.
    QString reason;
};

// Calls tc_startserver, and tc_lasterror when it fails.
ServerStart startTerminalServer();

// What the box of a failed start shows under its text: the library's
// reason (its own words), then what that means for the terminals and what
// to do, in the operator's language.
QString serverStartFailureShown(const QString& reason);

// The library's version as the log shows it: 8 upper-case hexadecimal
// digits.
QString versionText(unsigned version);

}  // namespace tivalo

#endif
