#include "catalogue/pg_connection.h"

#include <libpq-fe.h>

#include <QByteArray>
#include <exception>
#include <vector>

#include "common/qt/error.h"

namespace tivalo {

namespace {

// libpq's messages end in a line break and may hold several lines.
QString trimmedMessage(const char* message) {
    QString text = QString::fromUtf8(message ? message : "").trimmed();
    return text.isEmpty() ? QStringLiteral("Database error") : text;
}

// The server's own message ("relation \"produto\" does not exist") when it
// sent one, else libpq's.
QString resultMessage(const PGresult* result, const PGconn* conn) {
    if (result) {
        if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
            return trimmedMessage(primary);
        }
        const char* message = PQresultErrorMessage(result);
        if (message && *message) return trimmedMessage(message);
    }
    return trimmedMessage(PQerrorMessage(conn));
}

// The settings of a given but empty password, as a connection string: libpq
// takes an empty value in the keyword arrays for no value at all and then
// falls back on PGPASSWORD and the password file, whereas a value written in
// a connection string, even '', counts as given. The password file path can
// never be opened: stat() fails with ENOTDIR because /dev/null is not a
// folder, so libpq ignores it silently (a path that exists but is not a plain
// file, such as /dev/null itself, makes libpq print a warning).
constexpr const char* kEmptyPasswordOnly = "password='' passfile='/dev/null/no-password-file'";

}  // namespace

void PgResult::Clear::operator()(pg_result* r) const { PQclear(r); }

int PgResult::rows() const { return PQntuples(result_.get()); }

int PgResult::column(const char* name, const char* queryName) const {
    const int index = PQfnumber(result_.get(), name);  // names are lower case
    if (index < 0) {
        throw Error(QStringLiteral("%1: Field '%2' not found")
                        .arg(QString::fromUtf8(queryName), QString::fromUtf8(name)));
    }
    return index;
}

bool PgResult::isNull(int row, int column) const {
    return PQgetisnull(result_.get(), row, column) != 0;
}

std::string_view PgResult::value(int row, int column) const {
    return {PQgetvalue(result_.get(), row, column),
            static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

Connection::~Connection() { disconnect(); }

void Connection::disconnect() {
    {
        const std::lock_guard<std::mutex> lock(cancelMutex_);
        if (cancel_) PQfreeCancel(cancel_);
        cancel_ = nullptr;
    }
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
}

QString Connection::serverVersion() const {
    const char* version = conn_ ? PQparameterStatus(conn_, "server_version") : nullptr;
    return QString::fromUtf8(version ? version : "");
}

void Connection::setCancelHandle() {
    PGcancel* handle = conn_ ? PQgetCancel(conn_) : nullptr;
    const std::lock_guard<std::mutex> lock(cancelMutex_);
    if (cancel_) PQfreeCancel(cancel_);
    cancel_ = handle;
}

void Connection::cancel() {
    const std::lock_guard<std::mutex> lock(cancelMutex_);
    if (!cancel_) return;
    char error[256];
    PQcancel(cancel_, error, sizeof error);
}

ConnectKeywords::ConnectKeywords(const ConnectParams& params,
                                 std::initializer_list<std::pair<const char*, const char*>> extra)
    : host_(params.host.toUtf8()),
      port_(QByteArray::number(params.port)),
      user_(params.user.toUtf8()),
      database_(params.database.toUtf8()) {
    auto add = [&](const char* key, const char* value) {
        keys_.push_back(key);
        values_.push_back(value);
    };
    // A given password, even the empty one, must be the only one used. The
    // empty one goes in through the first "dbname", the only one libpq reads
    // as a connection string (expand_dbname); the database name below is a
    // later "dbname", which libpq takes as a plain name.
    if (params.password) password_ = params.password->toUtf8();
    emptyPassword_ = params.password && password_.isEmpty();
    if (emptyPassword_) add("dbname", kEmptyPasswordOnly);
    add("host", host_.constData());
    add("port", port_.constData());
    add("user", user_.constData());
    add("dbname", database_.constData());
    if (params.password && !emptyPassword_) add("password", password_.constData());
    add("connect_timeout", "15");
    add("keepalives", "1");
    add("keepalives_idle", "30");
    add("keepalives_interval", "10");
    add("keepalives_count", "3");
    add("client_encoding", "UTF8");
    add("application_name", "buscapreco");
    for (const auto& [key, value] : extra) add(key, value);
    keys_.push_back(nullptr);
    values_.push_back(nullptr);
}

ConnectKeywords::~ConnectKeywords() { password_.fill('\0'); }

void Connection::connect(const ConnectParams& params) {
    disconnect();

    PGconn* conn = nullptr;
    {
        // Only the first "dbname" can be a connection string: with an empty
        // password that is kEmptyPasswordOnly, otherwise none is read as
        // one, so a database name is a name, never a connection string.
        const ConnectKeywords keywords(params);
        conn = PQconnectdbParams(keywords.keys(), keywords.values(), keywords.expandDbname());
    }
    if (!conn) throw Error(QStringLiteral("Out of memory"));
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString message = trimmedMessage(PQerrorMessage(conn));
        PQfinish(conn);
        throw Error(message);
    }
    conn_ = conn;
    setCancelHandle();
}

void Connection::reset() {
    PQreset(conn_);
    setCancelHandle();  // the new session has a key of its own
    if (PQstatus(conn_) != CONNECTION_OK) throw Error(trimmedMessage(PQerrorMessage(conn_)));
}

pg_result* Connection::run(const char* sql) {
    PGresult* result = PQexec(conn_, sql);
    if (result && PQresultStatus(result) == PGRES_TUPLES_OK) return result;
    const QString message = resultMessage(result, conn_);
    PQclear(result);
    throw Error(message);
}

void Connection::ensureUsable() {
    if (!conn_) throw Error(QStringLiteral("ConexaoBanco: Not connected"));
    if (PQstatus(conn_) != CONNECTION_OK) reset();
}

template <typename Attempt>
auto Connection::retried(Attempt attempt) -> decltype(attempt()) {
    ensureUsable();
    try {
        return attempt();
    } catch (const Error&) {
        if (PQstatus(conn_) == CONNECTION_OK) throw;
    }
    // The connection broke under the query (server restart, connection
    // terminated): reconnect once and run it again.
    reset();
    return attempt();
}

PgResult Connection::query(const char* sql) {
    return retried([&] { return PgResult(run(sql)); });
}

void Connection::streamOnce(const char* sql, RowSink& sink) {
    if (!PQsendQuery(conn_, sql)) throw Error(trimmedMessage(PQerrorMessage(conn_)));
    // Should single-row mode be refused, the rows come in one result, which
    // the loop below takes as well.
    PQsetSingleRowMode(conn_);

    bool begun = false;
    std::exception_ptr sinkError;
    std::optional<QString> serverError;
    // Every result is read, up to the NULL that ends the query, whatever
    // happens on the way.
    while (PGresult* raw = PQgetResult(conn_)) {
        const PgResult result(raw);
        if (sinkError || serverError) continue;
        const ExecStatusType status = PQresultStatus(raw);
        if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
            serverError = resultMessage(raw, conn_);
            continue;
        }
        try {
            if (!begun) {
                sink.begin(result);
                begun = true;
            }
            for (int row = 0, rows = result.rows(); row < rows; ++row) sink.row(result, row);
        } catch (...) {
            sinkError = std::current_exception();
        }
    }
    if (sinkError) std::rethrow_exception(sinkError);
    if (serverError) throw Error(*serverError);
    if (!begun) throw Error(trimmedMessage(PQerrorMessage(conn_)));
}

void Connection::stream(const char* sql, RowSink& sink) {
    retried([&] { streamOnce(sql, sink); });
}

}  // namespace tivalo
