// The product reload: the configuration query, then the product query, and
// the rows' index, built on a worker thread of its own.
#ifndef TIVALO_CATALOGUE_BACKGROUND_RELOAD_H
#define TIVALO_CATALOGUE_BACKGROUND_RELOAD_H

#include <QObject>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "catalogue/change_log.h"
#include "catalogue/configuration_row.h"
#include "catalogue/log_sink.h"
#include "catalogue/pg_connection.h"
#include "catalogue/product_store.h"

namespace tivalo {

// What the database work of one reload gives. Plain data: built on the
// worker, handed to the GUI thread once complete.
struct ReloadResult {
    // A reload that connects first (start's `connectFirst`): why the
    // connection could not be made; nullopt once connected, or when the
    // reload did not connect.
    std::optional<ConnectFailure> connectFailure;
    // True once the configuration query completed; `configuracao` is then
    // its first row (nullopt when it has none).
    bool configuracaoRead = false;
    std::optional<ConfiguracaoRow> configuracao;
    // Set once the product query completed: every row, indexed.
    std::shared_ptr<const ProductStore> produtos;
    // The change log as it stood just before the product query (nullopt
    // when not installed, or unreadable: `changeLogProblem` then says why).
    std::optional<ChangeLogMark> changeLogMark;
    QString changeLogProblem;
    // The error that ended the work; null when both queries completed.
    // std::bad_alloc comes as Error("Out of memory").
    std::exception_ptr error;
};

// The data module's product reloads, one at a time, each on a worker thread
// (named "QProduto reload") that runs the two queries on `connection` and
// builds the rows.
//
// - start() starts a reload and returns; its end, one ReloadResult, goes to
//   `ended`, once, on this object's thread:
//   kEventLoop: from the event loop, as soon as the worker is done;
//   kHoldThread: the calling thread waits for the worker, and `ended` runs
//   before start() returns.
//   With `connectFirst`, the worker first connects with those parameters
//   (Connection::connect) and classifies a failure (classifyConnectFailure).
// - finishNow() holds the calling thread until the running reload's worker
//   is done (no event loop runs meanwhile), then hands its end to `ended`;
//   nothing when none runs.
// - `ended` runs once the reload is over: running() is false by then, so
//   it may start the next one, or destroy this object.
// - cancelWithin() asks for the cancel as destruction does and waits for
//   the worker at most that long, calling nothing: a database that cannot
//   be reached may hold the worker for the network's timeouts (Connection).
// - Destroying the object with a reload running asks the server to cancel
//   the running query (again every 100 ms, so a request that came between
//   two queries is not lost), starts no further query, joins the worker and
//   calls nothing. A reconnection in progress is not cut short (it gives up
//   after the connect timeout).
//
// Threads: the object lives on the GUI thread, which makes every call and
// runs `ended`; kEventLoop needs a QCoreApplication on that thread. The
// worker touches only the connection and its result, which it hands over
// through a future; its last act (kEventLoop) posts the end to the GUI
// thread, which joins it. No one else may use the connection while a
// reload is running; it outlives this object.
class BackgroundReload : public QObject {
    Q_OBJECT
public:
    enum class Delivery { kHoldThread, kEventLoop };
    using Ended = std::function<void(const ReloadResult& result)>;

    // `log` takes the load's report lines (loadProdutos), as warnings, from
    // the worker.
    BackgroundReload(Connection& connection, Ended ended, QObject* parent = nullptr,
                     LogSink log = programLogSink());
    ~BackgroundReload() override;
    BackgroundReload(const BackgroundReload&) = delete;
    BackgroundReload& operator=(const BackgroundReload&) = delete;

    // A reload was started and its end not yet handed over.
    bool running() const { return worker_.joinable(); }

    // Throws Error when a reload is running, or when no thread can be
    // started (nothing runs then and `ended` is not called).
    void start(Delivery how, std::optional<ConnectParams> connectFirst = std::nullopt);
    void finishNow();
    // True once no reload runs (its worker joined, `ended` not called);
    // false when its worker still runs after `bound`.
    bool cancelWithin(std::chrono::milliseconds bound);

private slots:
    void workerEnded();

private:
    void finish();
    ReloadResult collect();

    Connection& connection_;
    Ended ended_;
    LogSink log_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::future<ReloadResult> result_;  // the worker's, until collected
};

}  // namespace tivalo

#endif
