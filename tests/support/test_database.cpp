/*
 * Creates, fills, queries and drops a PostgreSQL database for a test, through libpq. A short-lived
 * connection to the server's configured database creates and later drops it, since PostgreSQL
 * refuses to drop the database a session is connected to. In between, conn_ stays open on the new
 * database and carries the schema, the demo data and the queries. Failed statements that go
 * through checked become exceptions.
 */
#include "test_database.h"

#include <unistd.h>

#include <QFile>
#include <QProcessEnvironment>
#include <atomic>
#include <memory>
#include <stdexcept>

namespace tivalo {

namespace {

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Takes ownership of `result` before looking at it, so the throw frees it too. A null result,
// which libpq gives when it is out of memory or could not send the command, counts as a fatal
// error.
Result checked(PGconn* conn, PGresult* result) {
    Result owner(result);
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(std::string("test database: ") + PQerrorMessage(conn));
    }
    return owner;
}

}  // namespace

std::optional<TestServer> TestServer::fromEnvironment(QString* missing) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList absent;
    // Notes each unset or empty variable and carries on, so that one run names all the missing
    // ones instead of only the first.
    auto get = [&](const char* name) {
        const QString value = env.value(QLatin1String(name));
        if (value.isEmpty()) absent << QLatin1String(name);
        return value;
    };
    TestServer server;
    server.host = get("TIVALO_TEST_PGHOST");
    server.port = get("TIVALO_TEST_PGPORT").toInt();
    server.user = get("TIVALO_TEST_PGUSER");
    server.password = get("TIVALO_TEST_PGPASSWORD");
    server.database = get("TIVALO_TEST_PGDATABASE");
    if (!absent.isEmpty()) {
        if (missing) *missing = absent.join(QLatin1String(", "));
        return std::nullopt;
    }
    return server;
}

std::string missingServerText(const QString& missing) {
    return "These tests need the private PostgreSQL, but " + missing.toStdString() +
           " not set: run scripts/test, or scripts/pg start DIR and source DIR/env";
}

TestServer TestServer::required() {
    QString missing;
    std::optional<TestServer> server = fromEnvironment(&missing);
    if (!server) {
        throw std::runtime_error(missingServerText(missing));
    }
    return *server;
}

PGconn* TestDatabase::connect(const QString& database) const {
    // These arrays own the bytes that `values` points into, so they must live until
    // PQconnectdbParams returns.
    const QByteArray host = server_.host.toUtf8(), port = QByteArray::number(server_.port),
                     user = server_.user.toUtf8(), password = server_.password.toUtf8(),
                     dbname = database.toUtf8();
    const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
    const char* values[] = {host.constData(),
                            port.constData(),
                            user.constData(),
                            password.constData(),
                            dbname.constData(),
                            "10",
                            nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        // Copied first, because PQfinish frees the connection and its message with it.
        const std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("test database: " + message);
    }
    // Without this, libpq prints server notices to stderr, such as the one for "drop database if
    // exists" finding nothing.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    return conn;
}

TestDatabase::TestDatabase(const TestServer& server, const QString& prefix) : server_(server) {
    // Shared by all instances, so several databases in one process get different names; the
    // process id separates test programs running at once. With prefix "a" and process 42, the
    // first two are a_42_0 and a_42_1.
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("%1_%2_%3").arg(prefix).arg(getpid()).arg(counter++);

    PGconn* admin = connect(server_.database);
    const std::string create = "create database " + name_.toStdString();
    // Clears a leftover of the same name, possible when a process id comes round again. The result
    // is not checked: if the old database is still there, the create below fails and reports it.
    Result created(PQexec(admin, ("drop database if exists " + name_.toStdString()).c_str()));
    try {
        checked(admin, PQexec(admin, create.c_str()));
    } catch (...) {
        PQfinish(admin);
        throw;
    }
    PQfinish(admin);

    conn_ = connect(name_);
    QFile schema(QStringLiteral(TIVALO_SCHEMA_SQL));
    if (!schema.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " TIVALO_SCHEMA_SQL);
    checked(conn_, PQexec(conn_, schema.readAll().constData()));
}

TestDatabase::~TestDatabase() {
    if (conn_) PQfinish(conn_);
    // A destructor must not throw, so a failed connection here is swallowed and the database stays
    // behind.
    try {
        PGconn* admin = connect(server_.database);
        // conn_ is already closed; "with (force)" ends sessions that others still have on the
        // database, which would otherwise make the drop fail.
        Result dropped(PQexec(
            admin, ("drop database if exists " + name_.toStdString() + " with (force)").c_str()));
        PQfinish(admin);
    } catch (...) {
    }
}

void TestDatabase::loadDemoCatalogue() {
    QFile demo(QStringLiteral(TIVALO_DEMO_SQL));
    if (!demo.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " TIVALO_DEMO_SQL);
    checked(conn_, PQexec(conn_, demo.readAll().constData()));
}

TestDatabase::Rows TestDatabase::query(const std::string& sql,
                                       const std::vector<std::optional<std::string>>& params) {
    Result result;
    // PQexec accepts several statements separated by semicolons, while PQexecParams accepts only
    // one.
    if (params.empty()) {
        result = checked(conn_, PQexec(conn_, sql.c_str()));
    } else {
        std::vector<const char*> values;
        // The pointers lead into `params`, which outlives the call; a null pointer is how libpq is
        // told NULL.
        for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
        result = checked(conn_, PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()),
                                             nullptr, values.data(), nullptr, nullptr, 0));
    }
    Rows rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < PQnfields(result.get()); ++c) {
            // Asked separately because PQgetvalue gives an empty string for NULL as well.
            if (PQgetisnull(result.get(), r, c)) {
                row.emplace_back();
            } else {
                row.emplace_back(
                    std::string(PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c)));
            }
        }
    }
    return rows;
}

}  // namespace tivalo
