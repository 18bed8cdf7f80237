#include "catalogue/background_reload.h"

#include <pthread.h>

#include <QEventLoop>
#include <chrono>
#include <new>
#include <system_error>

#include "catalogue/pg_connection.h"
#include "catalogue/query_results.h"
#include "common/error.h"

namespace tivalo {

const char* const kReloadCancelledMessage = "QProduto: Reload cancelled";

namespace {

// How often stop() asks the server again to cancel.
constexpr int kCancelRepeatMs = 100;

}  // namespace

ReloadResult runReload(Connection& connection, const std::atomic<bool>* stop) {
    ReloadResult result;
    const auto checkStop = [stop] {
        if (stop && stop->load()) throw Error(QString::fromUtf8(kReloadCancelledMessage));
    };
    try {
        checkStop();
        result.configuracao = readConfiguracao(connection.query(TDM1::kConfigQueryText));
        result.configuracaoRead = true;
        checkStop();
        result.produtos = loadProdutos(connection);
    } catch (const std::bad_alloc&) {
        result.error = std::make_exception_ptr(Error(QStringLiteral("Out of memory")));
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

BackgroundReload::BackgroundReload(Connection& connection, QObject* parent)
    : QObject(parent), connection_(connection) {}

BackgroundReload::~BackgroundReload() {
    if (worker_.joinable()) {
        stop_ = true;
        join();
    }
}

void BackgroundReload::start() {
    try {
        // Worker thread: the connection and result_ only. Its last act posts
        // workerEnded to this object's (the GUI) thread; the GUI thread joins
        // it before this object can go, so the post never outlives it.
        worker_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "QProduto reload");
            ReloadResult result = runReload(connection_, &stop_);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                result_ = std::move(result);
                workerReturned_ = true;
            }
            returned_.notify_all();
            QMetaObject::invokeMethod(this, &BackgroundReload::workerEnded, Qt::QueuedConnection);
        });
    } catch (const std::system_error& e) {
        throw Error(QStringLiteral("QProduto: No thread for the reload (%1)")
                        .arg(QString::fromLocal8Bit(e.what())));
    }
}

void BackgroundReload::wait() {
    while (!ended_) {
        QEventLoop loop;
        connect(this, &BackgroundReload::done, &loop, &QEventLoop::quit);
        loop.exec();
        // Ended before the worker: the program quits (every event loop of
        // the thread was told to end, and none will run again).
        if (!ended_) stop();
    }
}

void BackgroundReload::stop() {
    if (ended_) return;
    stop_ = true;
    workerEnded();
}

void BackgroundReload::abandon() {
    abandoned_ = true;
    stop();
}

// GUI thread. Once stop_ is set, the server is asked to cancel until the
// worker has returned.
void BackgroundReload::join() {
    if (!worker_.joinable()) return;
    if (stop_) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!workerReturned_) {
            lock.unlock();
            connection_.cancel();
            lock.lock();
            returned_.wait_for(lock, std::chrono::milliseconds(kCancelRepeatMs),
                               [this] { return workerReturned_; });
        }
    }
    worker_.join();
}

// GUI thread: posted by the worker as it returns, or from stop().
void BackgroundReload::workerEnded() {
    if (ended_) return;
    join();
    ended_ = true;
    emit done();
}

}  // namespace tivalo
