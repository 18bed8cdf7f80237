// A database of its own for each test, made from db/schema.sql on the test
// server named by TIVALO_TEST_PGHOST, _PGPORT, _PGUSER, _PGPASSWORD and
// _PGDATABASE (scripts/pg writes them), and dropped at the end. The one
// libpq helper of the tests (the catalogue's, the console's and the
// end-to-end ones).
#ifndef TIVALO_TESTS_SUPPORT_TEST_DATABASE_H
#define TIVALO_TESTS_SUPPORT_TEST_DATABASE_H

#include <libpq-fe.h>

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace tivalo {

struct TestServer {
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString database;

    // The server of the environment, or nullopt with the names of the
    // missing variables in `missing`.
    static std::optional<TestServer> fromEnvironment(QString* missing);
    // The server of the environment; throws std::runtime_error naming the
    // missing variables.
    static TestServer required();
};

// Why a test that needs the private PostgreSQL cannot run: `missing` names
// the variables that are not set.
std::string missingServerText(const QString& missing);

// Owns a fresh database. Every method throws std::runtime_error with the
// server's message when a statement fails.
class TestDatabase {
public:
    // Named `prefix`_<process id>_<count>.
    explicit TestDatabase(const TestServer& server, const QString& prefix = "catalogue_test");
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const QString& name() const { return name_; }

    using Rows = std::vector<std::vector<std::optional<std::string>>>;

    // Runs `sql` (several statements when it has no parameters) with text
    // parameters ($1, $2, ...; nullopt is NULL) and gives the rows of its
    // last statement as text (NULL as nullopt).
    Rows query(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});

    // Runs db/demo.sql, the demo catalogue.
    void loadDemoCatalogue();

    // A connection of its own to this database, for the test's side actions.
    PGconn* connection() const { return conn_; }

private:
    PGconn* connect(const QString& database) const;

    TestServer server_;
    QString name_;
    PGconn* conn_ = nullptr;
};

}  // namespace tivalo

#endif
