// The PostgreSQL connection ConexaoBanco and the results of its queries,
// owners of libpq's PGconn and PGresult.
#ifndef TIVALO_CATALOGUE_PG_CONNECTION_H
#define TIVALO_CATALOGUE_PG_CONNECTION_H

#include <QByteArray>
#include <QString>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/qt/error.h"

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace tivalo {

// Where and as whom to connect. `password`: nullopt lets libpq's password
// file (PGPASSFILE or ~/.pgpass) supply it; a value, even the empty one, is
// the password and the password file is then not consulted.
struct ConnectParams {
    QString host;
    int port = 5432;
    QString user;
    QString database;
    std::optional<QString> password;
};

// A connection that could not be made (Connection::connect): libpq's or
// the server's message, and what libpq tells of the password.
class ConnectError : public Error {
public:
    ConnectError(const QString& message, bool needsPassword, bool usedPassword)
        : Error(message), needsPassword_(needsPassword), usedPassword_(usedPassword) {}
    // The server asked for a password and none was given (no senha, no
    // entry in the password file).
    bool needsPassword() const { return needsPassword_; }
    // A password was sent, and the connection failed all the same.
    bool usedPassword() const { return usedPassword_; }

private:
    bool needsPassword_;
    bool usedPassword_;
};

// Why a connection could not be made, as told to whoever looks after the
// PC: a server that cannot be reached, or one that answers and refuses the
// login (a password missing or wrong, an unknown user or database, a host
// the server does not admit).
enum class ConnectFailure { kUnreachable, kNoPassword, kRefused };

// Tells `error`, a failed connect with `params`, apart: what libpq says of
// the password first; otherwise the server was reached when a plain
// connection to its address (TCP, or the local socket of a host that is a
// folder) is accepted within 3 s. Blocks meanwhile (a host name is
// resolved): for a worker thread.
ConnectFailure classifyConnectFailure(const ConnectError& error, const ConnectParams& params);

// The keywords and values libpq connects with (PQconnectdbParams,
// PQconnectStartParams) for `params`: the connect timeout (15 s), TCP
// keepalives (from 10 s idle, 5 s apart) and TCP's user timeout (20 s of
// data or probes unacknowledged ends the connection),
// UTF-8 and the program's name besides the settings. The host goes to libpq
// as it is, so a list ("primary,standby") is tried in its order. `extra`
// pairs are added at the end (libpq takes the last value of a keyword, so
// they replace those above). Holds its texts; the password is wiped when
// it is destroyed.
class ConnectKeywords {
public:
    explicit ConnectKeywords(const ConnectParams& params,
                             std::initializer_list<std::pair<const char*, const char*>> extra = {});
    ~ConnectKeywords();
    ConnectKeywords(const ConnectKeywords&) = delete;
    ConnectKeywords& operator=(const ConnectKeywords&) = delete;

    // NULL-terminated arrays, valid while this object lives.
    const char* const* keys() const { return keys_.data(); }
    const char* const* values() const { return values_.data(); }
    // The expand_dbname argument: only the first "dbname", the one that
    // carries an empty password, is read as a connection string.
    int expandDbname() const { return emptyPassword_ ? 1 : 0; }

private:
    QByteArray host_, port_, user_, database_, password_;
    bool emptyPassword_ = false;
    std::vector<const char*> keys_;
    std::vector<const char*> values_;
};

// A query result with rows (all of them, or one when streamed). Owns the
// PGresult (PQclear in the destructor). Movable, not copyable. Values stay
// valid while it lives.
class PgResult {
public:
    explicit PgResult(pg_result* result) : result_(result) {}

    int rows() const;
    // The column of `name` (PQfnumber); throws Error("<query>: Field
    // '<name>' not found") when the result has none.
    int column(const char* name, const char* queryName) const;
    bool isNull(int row, int column) const;
    // Text-format value; NUL-terminated, "" for NULL.
    std::string_view value(int row, int column) const;

private:
    struct Clear {
        void operator()(pg_result* r) const;
    };
    std::unique_ptr<pg_result, Clear> result_;
};

// Takes the rows of a streamed query (Connection::stream).
class RowSink {
public:
    virtual ~RowSink() = default;
    // Called first, with a result that shows the columns, at the start of
    // each attempt: a query run again after a reconnection starts over.
    virtual void begin(const PgResult& columns) = 0;
    // Each row, in the server's order: row `row` of `result`.
    virtual void row(const PgResult& result, int row) = 0;
};

// The cancel request of one libpq session, for a thread other than the one
// running its query. PQcancel connects to the server with no timeout of its
// own (a server that cannot be reached holds it until the kernel gives up,
// about two minutes), so send() returns at once: the request goes out from a
// thread of its own, one at a time (a send while one is on its way sends
// none), which owns what it uses and may outlive this object; errors are
// ignored. Thread safe.
class CancelRequest {
public:
    // Takes the cancel handle of `conn`'s session (a new session needs a new
    // one); a null `conn` drops it.
    void set(pg_conn* conn);
    void clear() { set(nullptr); }
    // Asks the server to cancel the query the session runs; nothing
    // without a handle.
    void send();

private:
    struct FreeCancel {
        void operator()(pg_cancel* handle) const;
    };
    std::mutex mutex_;
    std::shared_ptr<pg_cancel> handle_;
    std::shared_ptr<std::atomic<bool>> sending_ = std::make_shared<std::atomic<bool>>(false);
};

// One libpq connection. Not thread safe: one thread at a time (the GUI
// thread, or the data module's reload thread while the GUI thread waits for
// it), cancel() excepted. Every call blocks until the server answers;
// connecting gives up after 15 s (a host), a query whose server stops
// answering fails within about 30 s (ConnectKeywords), and TCP keepalives
// notice a server that went away while idle. Errors are thrown as Error with libpq's or the
// server's message, which never holds the password.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Drops any connection, then connects. Throws ConnectError on failure
    // and stays disconnected.
    void connect(const ConnectParams& params);
    void disconnect();

    // The server's version as it reports it at connection ("15.5 (Debian
    // 15.5-0+deb12u1)"); "" when not connected.
    QString serverVersion() const;

    // Runs a query that returns rows and fetches all of them. A connection
    // found broken (the server restarted or closed it) is re-established with
    // the same parameters first; a query that fails because the connection
    // broke under it is run once more on a re-established connection. Throws
    // when not connected, when reconnecting fails or when the server reports
    // an error.
    PgResult query(const char* sql);

    // Runs a query that returns rows and hands them to `sink` one at a time
    // as they arrive (libpq's single-row mode), so that taking the rows
    // overlaps the server sending them and the whole result is never held.
    // Broken connections are handled as by query(). An exception thrown by
    // the sink ends the query (the rest of its rows are read and dropped, so
    // the connection stays usable) and is rethrown.
    void stream(const char* sql, RowSink& sink);

    // Asks the server to cancel the query that this connection runs; the
    // query then fails with the server's message. Safe from any thread while
    // another thread uses the connection. A request that reaches the server
    // while no query runs is dropped by it. Returns at once: the request is
    // sent from a thread of its own, one at a time (a call while one is on
    // its way sends none: CancelRequest); errors are ignored.
    void cancel();

private:
    pg_result* run(const char* sql);
    void streamOnce(const char* sql, RowSink& sink);
    // Runs `attempt` on a usable connection (a broken one re-established
    // first); when it throws Error because the connection broke under it,
    // re-establishes the connection and runs it once more.
    template <typename Attempt>
    auto retried(Attempt attempt) -> decltype(attempt());
    void ensureUsable();
    void reset();

    void setCancelHandle() { cancel_.set(conn_); }

    pg_conn* conn_ = nullptr;
    // The current session's (a reconnection changes it).
    CancelRequest cancel_;
};

}  // namespace tivalo

#endif
