#include "catalogue/pg_connection.h"

#include <libpq-fe.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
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

constexpr const char* kConnectTimeoutText = "15";

// Whether a plain connection to `address` is accepted within `timeout`.
bool accepts(const sockaddr* address, socklen_t length, int timeoutMs) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool accepted = ::connect(fd, address, length) == 0;
    if (!accepted && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        accepted = ::poll(&waiting, 1, timeoutMs) == 1 &&
                   ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
    return accepted;
}

// Whether a server of `params` accepts a plain connection: any host of the
// list, at any of its addresses; a host that is empty or a folder is the
// local socket in that folder (Debian's libpq: /var/run/postgresql for the
// empty one).
bool serverAccepts(const ConnectParams& params, int timeoutMs) {
    const QByteArray port = QByteArray::number(params.port);
    QStringList hosts = params.host.split(u',');
    for (QString host : hosts) {
        host = host.trimmed();
        if (host.isEmpty() || host.startsWith(u'/')) {
            const QByteArray path =
                (host.isEmpty() ? QStringLiteral("/var/run/postgresql") : host).toLocal8Bit() +
                "/.s.PGSQL." + port;
            sockaddr_un local{};
            local.sun_family = AF_UNIX;
            if (path.size() >= static_cast<qsizetype>(sizeof local.sun_path)) continue;
            std::memcpy(local.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
            if (accepts(reinterpret_cast<const sockaddr*>(&local), sizeof local, timeoutMs))
                return true;
            continue;
        }
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.toUtf8().constData(), port.constData(), &hints, &found) != 0)
            continue;
        bool accepted = false;
        for (const addrinfo* a = found; a && !accepted; a = a->ai_next)
            accepted = accepts(a->ai_addr, a->ai_addrlen, timeoutMs);
        ::freeaddrinfo(found);
        if (accepted) return true;
    }
    return false;
}

}  // namespace

ConnectFailure classifyConnectFailure(const ConnectError& error, const ConnectParams& params) {
    if (error.needsPassword()) return ConnectFailure::kNoPassword;
    if (error.usedPassword()) return ConnectFailure::kRefused;
    return serverAccepts(params, 3000) ? ConnectFailure::kRefused : ConnectFailure::kUnreachable;
}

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

void CancelRequest::FreeCancel::operator()(pg_cancel* handle) const { PQfreeCancel(handle); }

void CancelRequest::set(pg_conn* conn) {
    std::shared_ptr<pg_cancel> handle;
    if (PGcancel* made = conn ? PQgetCancel(conn) : nullptr) handle.reset(made, FreeCancel{});
    const std::lock_guard<std::mutex> lock(mutex_);
    handle_ = std::move(handle);
}

void CancelRequest::send() {
    std::shared_ptr<pg_cancel> handle;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        handle = handle_;
    }
    if (!handle || sending_->exchange(true)) return;
    try {
        std::thread([handle, sending = sending_] {
            char error[256];
            PQcancel(handle.get(), error, sizeof error);
            sending->store(false);
        }).detach();
    } catch (const std::system_error&) {
        sending_->store(false);  // no thread: this request is not sent
    }
}

Connection::~Connection() { disconnect(); }

void Connection::disconnect() {
    cancel_.clear();
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
}

QString Connection::serverVersion() const {
    const char* version = conn_ ? PQparameterStatus(conn_, "server_version") : nullptr;
    return QString::fromUtf8(version ? version : "");
}

void Connection::cancel() { cancel_.send(); }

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
    add("connect_timeout", kConnectTimeoutText);
    // Data sent and not acknowledged for 20 s (a query in flight to a
    // server that cannot be reached) ends the connection then, instead of
    // after the kernel's retransmissions, about 15 minutes; an idle
    // connection is probed from 10 s on, 5 s apart, and ends once the
    // probes went unanswered for that long (Linux: the user timeout
    // replaces the probes' count), so a server gone away is noticed within
    // about 20 s.
    add("keepalives", "1");
    add("keepalives_idle", "10");
    add("keepalives_interval", "5");
    add("keepalives_count", "3");
    add("tcp_user_timeout", "20000");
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
        const ConnectError error(trimmedMessage(PQerrorMessage(conn)),
                                 PQconnectionNeedsPassword(conn) != 0,
                                 PQconnectionUsedPassword(conn) != 0);
        PQfinish(conn);
        throw error;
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
