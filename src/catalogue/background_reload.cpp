#include "catalogue/background_reload.h"

#include <pthread.h>

#include <QEventLoop>
#include <chrono>
#include <functional>
#include <new>
#include <system_error>

#include "catalogue/pg_connection.h"
#include "catalogue/query_results.h"
#include "catalogue/query_texts.h"
#include "common/qt/error.h"

namespace tivalo {

const char* const kReloadCancelledMessage = "QProduto: Reload cancelled";

namespace {

// How often a cancel asks the server again.
constexpr std::chrono::milliseconds kCancelRepeat{100};

std::exception_ptr cancelledError() {
    return std::make_exception_ptr(Error(QString::fromUtf8(kReloadCancelledMessage)));
}

// Worker thread: the two queries on `connection`, and the rows. Never
// throws: the first error ends the work and is kept. `stop` set before a
// query starts ends the work there.
ReloadResult runReload(Connection& connection, const std::atomic<bool>& stop) {
    ReloadResult result;
    const auto checkStop = [&stop] {
        if (stop.load()) std::rethrow_exception(cancelledError());
    };
    try {
        checkStop();
        result.configuracao = readConfiguracao(connection.query(kConfigQueryText));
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

}  // namespace

BackgroundReload::BackgroundReload(Connection& connection, QObject* parent)
    : QObject(parent), connection_(connection) {}

// Waiting calls wake on destroyed(), see the reload Cancelled and leave
// without touching this object.
BackgroundReload::~BackgroundReload() {
    if (state() != State::kRunning) return;
    cancel_ = true;
    collect();
    run_->state = State::kCancelled;
    run_->error = cancelledError();
}

BackgroundReload::State BackgroundReload::state() const {
    return run_ ? run_->state : State::kIdle;
}

void BackgroundReload::run(Wait how) {
    if (state() != State::kRunning) {
        start(how == Wait::kEventLoop);
        if (how == Wait::kHoldThread) finish(State::kDone);
    }
    const std::shared_ptr<Run> run = waitFor();
    if (run && run->error) std::rethrow_exception(run->error);
}

void BackgroundReload::wait() { waitFor(); }

void BackgroundReload::cancel() {
    if (state() != State::kRunning) return;
    cancel_ = true;
    finish(State::kCancelled);
}

void BackgroundReload::start(bool postTheEnd) {
    auto run = std::make_shared<Run>();
    std::promise<ReloadResult> promise;
    std::future<ReloadResult> result = promise.get_future();
    // Posted to this object's thread as the worker's last act; ends the
    // reload unless cancel() has, or another reload runs by then.
    std::function<void()> postedEnd;
    if (postTheEnd) {
        postedEnd = [this, which = std::weak_ptr<Run>(run)] {
            if (which.lock() == run_ && state() == State::kRunning) finish(State::kDone);
        };
    }
    cancel_ = false;
    try {
        worker_ = std::thread(
            [this, promise = std::move(promise), postedEnd = std::move(postedEnd)]() mutable {
                pthread_setname_np(pthread_self(), "QProduto reload");
                promise.set_value(runReload(connection_, cancel_));
                if (postedEnd) {
                    QMetaObject::invokeMethod(this, std::move(postedEnd), Qt::QueuedConnection);
                }
            });
    } catch (const std::system_error& e) {
        throw Error(QStringLiteral("QProduto: No thread for the reload (%1)")
                        .arg(QString::fromLocal8Bit(e.what())));
    }
    result_ = std::move(result);
    run_ = std::move(run);
}

// The reload Running when called, once it has ended; null when none ran.
std::shared_ptr<BackgroundReload::Run> BackgroundReload::waitFor() {
    const std::shared_ptr<Run> run = run_;
    while (run && run->state == State::kRunning) {
        QEventLoop loop;
        connect(this, &BackgroundReload::done, &loop, &QEventLoop::quit);
        connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
        // The loop ended first: the program quits (every event loop of the
        // thread was told to end).
        if (run->state == State::kRunning) cancel();
    }
    return run;
}

// GUI thread: ends the Running reload and hands its result over.
void BackgroundReload::finish(State ending) {
    ReloadResult result = collect();
    run_->state = ending;
    run_->error = result.error;
    emit done(result);
}

// GUI thread: waits for the worker, asking the server to cancel meanwhile
// once cancel_ is set, and joins it.
ReloadResult BackgroundReload::collect() {
    if (cancel_) {
        do {
            connection_.cancel();
        } while (result_.wait_for(kCancelRepeat) != std::future_status::ready);
    }
    worker_.join();
    return result_.get();
}

}  // namespace tivalo
