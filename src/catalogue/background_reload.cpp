#include "catalogue/background_reload.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "catalogue/background_thread.h"
#include "catalogue/pg_connection.h"
#include "catalogue/query_results.h"
#include "catalogue/query_texts.h"
#include "common/qt/error.h"

namespace tivalo {

namespace {

// How often a cancel asks the server again.
constexpr std::chrono::milliseconds kCancelRepeat{100};

// Worker thread: the two queries on `connection`, and the rows. Never
// throws: the first error ends the work and is kept. `stop` set before a
// query starts ends the work there.
ReloadResult runReload(Connection& connection, const LogSink& log,
                       const std::optional<ConnectParams>& connectFirst,
                       const std::atomic<bool>& stop) {
    ReloadResult result;
    const auto checkStop = [&stop] {
        if (stop.load()) throw Error(QStringLiteral("QProduto: Reload cancelled"));
    };
    try {
        checkStop();
        if (connectFirst) {
            try {
                connection.connect(*connectFirst);
            } catch (const ConnectError& e) {
                result.connectFailure = classifyConnectFailure(e, *connectFirst);
                throw;
            }
            checkStop();
        }
        result.configuracao = readConfiguracao(connection.query(kConfigQueryText));
        result.configuracaoRead = true;
        checkStop();
        try {
            result.changeLogMark = readChangeLogMark(connection);
        } catch (const Error&) {
            result.changeLogProblem = currentErrorMessage();
        }
        checkStop();
        result.produtos = loadProdutos(
            connection, [&log](const QString& line) { log(LogPriority::kWarning, line); });
    } catch (const std::bad_alloc&) {
        result.error = std::make_exception_ptr(Error(QStringLiteral("Out of memory")));
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

}  // namespace

BackgroundReload::BackgroundReload(Connection& connection, Ended ended, QObject* parent,
                                   LogSink log)
    : QObject(parent), connection_(connection), ended_(std::move(ended)), log_(std::move(log)) {}

BackgroundReload::~BackgroundReload() {
    if (!running()) return;
    cancel_ = true;
    collect();
}

void BackgroundReload::start(Delivery how, std::optional<ConnectParams> connectFirst) {
    if (running()) throw Error(QStringLiteral("QProduto: A reload is running"));
    std::promise<ReloadResult> promise;
    std::future<ReloadResult> result = promise.get_future();
    const bool post = how == Delivery::kEventLoop;
    cancel_ = false;
    try {
        worker_ = std::thread([this, promise = std::move(promise), post,
                               connectFirst = std::move(connectFirst)]() mutable {
            becomeBackgroundThread("QProduto reload");
            promise.set_value(runReload(connection_, log_, connectFirst, cancel_));
            if (post) QMetaObject::invokeMethod(this, "workerEnded", Qt::QueuedConnection);
        });
    } catch (const std::system_error& e) {
        throw Error(QStringLiteral("QProduto: No thread for the reload (%1)")
                        .arg(QString::fromLocal8Bit(e.what())));
    }
    result_ = std::move(result);
    if (!post) finish();
}

// Posted by a worker as its last act. The reload it ended may have been
// handed over by finishNow() already, and another one started since: only
// a reload whose worker is done ends here.
void BackgroundReload::workerEnded() {
    if (running() && result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        finish();
}

void BackgroundReload::finishNow() {
    if (running()) finish();
}

bool BackgroundReload::cancelWithin(std::chrono::milliseconds bound) {
    if (!running()) return true;
    cancel_ = true;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        connection_.cancel();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        if (result_.wait_for(std::min<std::chrono::steady_clock::duration>(
                kCancelRepeat, deadline - now)) == std::future_status::ready)
            break;
    }
    worker_.join();
    result_ = {};
    return true;
}

// GUI thread: joins the worker and hands its result over. The call to
// `ended` is the last use of this object, which it may destroy.
void BackgroundReload::finish() {
    const ReloadResult result = collect();
    const Ended ended = ended_;
    ended(result);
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
