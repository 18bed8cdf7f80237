// What the end-to-end tests of the terminal service stand on: a database of
// their own on the private PostgreSQL server, the settings file beside the
// test executable, and simulated terminals (termsim) run as subprocesses.
#ifndef TIVALO_TESTS_SERVICE_E2E_SUPPORT_H
#define TIVALO_TESTS_SERVICE_E2E_SUPPORT_H

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tivalo::e2e {

// The private server named by TIVALO_TEST_PGHOST/PORT/USER/PASSWORD/DATABASE.
struct PgServer {
    QString host, port, user, password, database;
    // Throws std::runtime_error naming the variables that are missing.
    static PgServer fromEnvironment();
};

// A database made for one test process from db/schema.sql and db/demo.sql,
// dropped by the destructor. Throws std::runtime_error on any failure.
class DemoDatabase {
public:
    explicit DemoDatabase(const PgServer& server);
    ~DemoDatabase();
    DemoDatabase(const DemoDatabase&) = delete;
    DemoDatabase& operator=(const DemoDatabase&) = delete;

    const QString& name() const { return name_; }
    // The first row of a query, as text (NULL as ""). Throws on error.
    QStringList firstRow(const QString& sql) const;

private:
    PgServer server_;
    QString name_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// Writes arquivo.ini beside the running executable: the database (the
// password goes to a password file of the test's own, pointed at by
// PGPASSFILE, never into the settings file), the instant text and the
// termlink section listening on 127.0.0.1:`port`. Returns its path.
QString writeSettings(const PgServer& server, const QString& database, int port);
// The password file writeSettings makes for this process.
QString passwordFilePath();

// Runs the event loop until `done` is true or `timeoutMs` have passed.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs);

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
