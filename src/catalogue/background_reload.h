// The product reload: the configuration query, then the product query, and
// the rows' index, built on a worker thread of its own.
#ifndef TIVALO_CATALOGUE_BACKGROUND_RELOAD_H
#define TIVALO_CATALOGUE_BACKGROUND_RELOAD_H

#include <QObject>
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "catalogue/configuration_row.h"
#include "catalogue/product_store.h"

namespace tivalo {

class Connection;

// What the database work of one reload gives. Plain data: built on the
// worker, handed to the GUI thread once complete.
struct ReloadResult {
    // True once the configuration query completed; `configuracao` is then
    // its first row (nullopt when it has none).
    bool configuracaoRead = false;
    std::optional<ConfiguracaoRow> configuracao;
    // Set once the product query completed: every row, indexed.
    std::shared_ptr<const ProductStore> produtos;
    // The error that ended the work; null when both queries completed.
    // std::bad_alloc comes as Error("Out of memory").
    std::exception_ptr error;
};

// The message of a reload that was cancelled between its queries, or
// because its owner went away.
extern const char* const kReloadCancelledMessage;

// The data module's product reloads, one at a time, each on a worker thread
// (named "QProduto reload") that runs the two queries on `connection` and
// builds the rows.
//
// State: Idle (none yet) -> Running -> Done (ended by itself, with or
// without an error) or Cancelled (ended by cancel()) -> Running again.
//
// - run() starts a reload and returns once it has ended, throwing its error.
//   HoldThread blocks the calling thread meanwhile; EventLoop runs local
//   event loops, in which timers, input and other handlers go on. A run()
//   or wait() while a reload is Running starts none: it waits for that one
//   in event loops and gets its outcome.
// - done(result) comes once per reload as it ends, on the GUI thread (from
//   whatever event loop runs when the worker has finished, or from within
//   run(HoldThread) or cancel()); it alone hands the result over.
// - cancel() asks the server to cancel the running query (again every
//   100 ms, so a request that came between two queries is not lost), starts
//   no further query and blocks until the worker has ended. The error is
//   then the server's cancel error, or kReloadCancelledMessage between
//   queries; what completed anyway is in the result. A reconnection in
//   progress is not cut short (it gives up after the connect timeout).
// - An event loop that ends before the reload (QCoreApplication::exit, as
//   the program quits) cancels it.
// - Destroying the object cancels and joins a running reload without
//   done(); the calls waiting for it throw kReloadCancelledMessage without
//   touching the object.
//
// Threads: the object lives on the GUI thread, which makes every call and
// receives done(); EventLoop needs a QCoreApplication on that thread. The
// worker touches only the connection and its result, which it hands over
// through a future; its last act (EventLoop) posts the end to the GUI thread,
// which joins it. No one else may use the connection while a reload is
// Running; it outlives this object.
class BackgroundReload : public QObject {
    Q_OBJECT
public:
    enum class Wait { kHoldThread, kEventLoop };

    explicit BackgroundReload(Connection& connection, QObject* parent = nullptr);
    ~BackgroundReload() override;
    BackgroundReload(const BackgroundReload&) = delete;
    BackgroundReload& operator=(const BackgroundReload&) = delete;

    // Throws Error when no thread can be started (the state stays as it
    // was), or the reload's error.
    void run(Wait how);
    // Returns once the reload Running now has ended (at once when none
    // runs), waiting in event loops as run(EventLoop); its error is not
    // thrown.
    void wait();
    void cancel();

signals:
    void done(const ReloadResult& result);

private:
    enum class State { kIdle, kRunning, kDone, kCancelled };

    // One reload as its waiters see it; each holds it, so a later reload
    // never changes what an earlier one ended with. GUI thread only.
    struct Run {
        State state = State::kRunning;
        std::exception_ptr error;
    };

    State state() const;
    void start(bool postTheEnd);
    std::shared_ptr<Run> waitFor();
    void finish(State ending);
    ReloadResult collect();

    Connection& connection_;
    std::shared_ptr<Run> run_;  // the latest reload; null while Idle
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::future<ReloadResult> result_;  // the worker's, until collected
};

}  // namespace tivalo

#endif
