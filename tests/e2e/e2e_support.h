// What the end-to-end tests of the terminal service stand on besides their
// database (TestDatabase with the demo catalogue): the settings file beside
// the test executable, and simulated terminals (termsim) run as
// subprocesses.
#ifndef TIVALO_TESTS_E2E_E2E_SUPPORT_H
#define TIVALO_TESTS_E2E_E2E_SUPPORT_H

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "pump_until.h"
#include "test_database.h"

namespace tivalo::e2e {

// Writes arquivo.ini beside the running executable: the database (the
// password goes to a password file of the test's own, pointed at by
// PGPASSFILE, never into the settings file), the instant text and the
// termlink section listening on 127.0.0.1:`port`. Returns its path.
QString writeSettings(const TestServer& server, const QString& database, int port);
// The password file writeSettings makes for this process.
QString passwordFilePath();

// The terminal server's port, held for the whole process (the library
// starts its server once per process); 0, with `error` set, when none could
// be held.
int processTerminalPort(std::string* error);

using test::pumpUntil;

// One simulated terminal: termsim with --host 127.0.0.1 --port `port` and
// `args`. Its output is read while the event loop runs (pumpUntil). Killed
// by the destructor if still running.
class Termsim {
public:
    Termsim(int port, const QStringList& args);
    ~Termsim();

    // The complete lines printed so far on standard output.
    QStringList lines();
    QString errors();
    // Runs the event loop until a line equal to `line` (or starting with it,
    // when `prefix`) has been printed; true when it was.
    bool waitForLine(const QString& line, int timeoutMs, bool prefix = false);
    // Runs the event loop until the process ends; true when it ended with 0.
    bool waitForSuccess(int timeoutMs);
    int count(const QString& line);

private:
    std::unique_ptr<QProcess> process_;
    QByteArray out_;
};

}  // namespace tivalo::e2e

#endif
