// The console's session for the change log: its own libpq connection,
// which polls the log, reads the changed products and the configuration.
#ifndef TIVALO_CATALOGUE_CHANGE_SESSION_H
#define TIVALO_CATALOGUE_CHANGE_SESSION_H

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "catalogue/change_log.h"
#include "catalogue/configuration_row.h"
#include "catalogue/pg_connection.h"
#include "catalogue/product_store.h"

struct pg_conn;

namespace tivalo {

// Not thread safe: one thread at a time makes the calls, cancel()
// excepted. Every call blocks until the server answers (connecting gives up
// after the connect timeout). Errors come as Error with the server's or
// libpq's message. A broken connection is never re-established behind the
// caller's back: the caller sees the error, and a later call connects
// anew (a new session, perhaps to another server).
class ChangeSession {
public:
    explicit ChangeSession(ConnectParams params);
    ~ChangeSession();
    ChangeSession(const ChangeSession&) = delete;
    ChangeSession& operator=(const ChangeSession&) = delete;

    // Connects unless connected; true when it connected just now.
    bool ensureConnected();
    void disconnect();
    bool connected() const { return conn_ != nullptr; }
    // Which server and database the session reached (kServerIdentityText).
    const QString& server() const { return server_; }
    // The server process of the session; 0 when not connected.
    int backendPid() const;

    // One poll of the log for `state` (one round trip).
    ChangeLogPoll poll(const ChangeLogState& state);
    // The rows of the product query for the products `codes`.
    std::shared_ptr<const ProductStore> products(const std::vector<std::int32_t>& codes);
    // The configuration query's first row.
    std::optional<ConfiguracaoRow> configuration();

    // Asks the server to end the running call; any thread. Returns at once
    // (CancelRequest).
    void cancel();

private:
    // `sql` is the name of a prepared statement when `prepared`.
    PgResult run(const char* sql, const std::vector<QByteArray>& params, bool prepared = false);

    ConnectParams params_;
    pg_conn* conn_ = nullptr;
    QString server_;
    CancelRequest cancel_;
};

}  // namespace tivalo

#endif
