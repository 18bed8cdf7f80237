// The database work of a product reload (both queries, the rows and their
// index), run on the calling thread or on a thread of its own while the GUI
// thread waits for it in local event loops.
#ifndef TIVALO_CATALOGUE_BACKGROUND_RELOAD_H
#define TIVALO_CATALOGUE_BACKGROUND_RELOAD_H

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "catalogue/product_store.h"
#include "catalogue/uDM1.h"

namespace tivalo {

class Connection;

// What the database work of one reload gives. Plain data: built on one
// thread, handed to another once complete.
struct ReloadResult {
    // True once the configuration query completed; `configuracao` is then
    // its first row (nullopt when it has none).
    bool configuracaoRead = false;
    std::optional<ConfiguracaoRow> configuracao;
    // Set once the product query completed: every row, indexed.
    std::shared_ptr<const ProductStore> produtos;
    // The error that ended the work; null when both queries completed.
    std::exception_ptr error;
};

// The message of a reload that was cancelled because the program ends.
extern const char* const kReloadCancelledMessage;

// Runs the configuration query, then the product query, on `connection`, on
// the calling thread, and builds the rows and their index. Touches nothing
// but `connection` and the result. Never throws: the first error ends the
// work and is kept (std::bad_alloc as Error("Out of memory")). When `stop`
// is set before a query starts, the work ends there with
// Error(kReloadCancelledMessage).
ReloadResult runReload(Connection& connection, const std::atomic<bool>* stop = nullptr);

// One reload's runReload on a thread of its own (named "QProduto reload").
//
// Threads: the object lives on the GUI thread, which creates, starts, waits
// for and destroys it; the worker thread runs runReload and touches only the
// connection and the result. The connection must not be used by anyone else
// from start() until done(), and outlives this object.
class BackgroundReload : public QObject {
    Q_OBJECT
public:
    explicit BackgroundReload(Connection& connection, QObject* parent = nullptr);
    // Cancels (as stop()) and joins a worker that still runs.
    ~BackgroundReload() override;
    BackgroundReload(const BackgroundReload&) = delete;
    BackgroundReload& operator=(const BackgroundReload&) = delete;

    // Starts the worker. Once. Throws Error when no thread can be started.
    void start();

    // Returns once the worker has ended (at once when it has). Meanwhile the
    // calling thread runs local event loops, so its timers, input and other
    // handlers go on; a handler in such a loop may wait as well (nested
    // waits all return once the worker ended). When a loop is ended before
    // the worker (QCoreApplication::exit, as the program quits), the work is
    // cancelled and the call blocks until the worker has ended, as stop().
    void wait();

    // Cancels the work and blocks until the worker has ended: the query
    // running is cancelled on the server (asked again every 100 ms, so a
    // request that came between two queries does not get lost) and no
    // further query starts. A reconnection in progress is not cut short (it
    // gives up after the connect timeout). The result's error is then the
    // server's cancel error, or Error(kReloadCancelledMessage) when the work
    // stopped between queries; a reload that completed anyway keeps its
    // rows.
    void stop();

    // The data module that owned the reload went away; its waiters must not
    // touch it. Cancels as stop().
    void abandon();
    bool abandoned() const { return abandoned_; }

    // The worker has ended and done() has been emitted.
    bool ended() const { return ended_; }
    // Valid once ended(); the GUI thread's from then on.
    ReloadResult& result() { return result_; }

    // For the data module: whether it has taken the result in.
    bool taken() const { return taken_; }
    void setTaken() { taken_ = true; }

signals:
    // On the GUI thread, once, when the worker has ended (from the event
    // loop, or from stop()).
    void done();

private:
    void workerEnded();
    void join();

    Connection& connection_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable returned_;
    bool workerReturned_ = false;  // guarded by mutex_
    ReloadResult result_;          // the worker's until joined (written under mutex_)
    bool ended_ = false;
    bool taken_ = false;
    bool abandoned_ = false;
};

}  // namespace tivalo

#endif
