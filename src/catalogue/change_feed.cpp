#include "catalogue/change_feed.h"

#include <pthread.h>

#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "catalogue/change_session.h"
#include "catalogue/changed_rows.h"
#include "catalogue/settings.h"
#include "catalogue/uDM1.h"
#include "common/qt/error.h"
#include "common/qt/log_output.h"

namespace tivalo {

namespace {

constexpr const char* kPrefix = "catalogue changes: ";

// A line of the feed's, to the data module's log.
void note(const TDM1& dm, LogPriority priority, const QString& text) {
    dm.log()(priority, QLatin1String(kPrefix) + text);
}

std::optional<ConnectParams> settingsParams(const TDM1& dm) {
    try {
        StoredInstantText unused;
        return connectParams(readSettings(dm.settingsPath(), unused));
    } catch (...) {
        note(dm, LogPriority::kWarning,
             QStringLiteral("no session for the change log (%1); the products are reloaded "
                            "every minute")
                 .arg(currentErrorMessage()));
        return std::nullopt;
    }
}

// The changed products laid over a list of `baseRows` rows that a full
// reload should fold in.
bool overlayIsLarge(int ownRows, int baseRows) { return ownRows > std::max(20000, baseRows / 50); }

}  // namespace

// What a poll (or the configuration query) gave, for the GUI thread.
struct ChangeFeed::Outcome {
    int generation = 0;
    std::optional<QString> distrust;  // a full reload is needed, for this
    std::optional<QString> error;     // the session failed
    bool otherServer = false;         // not the server of the reload's mark
    std::optional<ChangeLogState> state;
    std::shared_ptr<const ChangedRows> overlay;
    bool forConfiguration = false;  // the configuration query's outcome
    std::optional<ConfiguracaoRow> configuration;
};

// The feed's thread: runs the tasks the GUI thread posts, in order, on the
// one session.
struct ChangeFeed::Worker {
    explicit Worker(ConnectParams params) : session(std::move(params)) {
        thread = std::thread([this] { run(); });
    }
    ~Worker() {
        askToStop();
        thread.join();
    }
    // No task after the one running, which is asked to cancel on the
    // server (a connection being made is not cut short).
    void askToStop() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            tasks.clear();
        }
        wake.notify_one();
        session.cancel();
    }
    // Asks the thread to stop and waits for it at most `within`: true once
    // it has ended.
    bool stopWithin(std::chrono::milliseconds within) {
        askToStop();
        std::unique_lock<std::mutex> lock(mutex);
        return ended.wait_for(lock, within, [this] { return exited; });
    }
    // The feed's thread: what a task gave goes to the GUI thread through
    // this lock (so every thread checker sees the hand-over), and a call
    // with no data of its own wakes `feed` to take it (takeOutcomes).
    void hand(QObject* feed, Outcome outcome) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            outcomes.push_back(std::move(outcome));
        }
        QMetaObject::invokeMethod(feed, "takeOutcomes", Qt::QueuedConnection);
    }
    void post(std::function<void(ChangeSession&)> task) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
    }
    void run() {
        pthread_setname_np(pthread_self(), "QProduto change");
        runTasks();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            exited = true;
        }
        ended.notify_all();
    }
    void runTasks() {
        for (;;) {
            std::function<void(ChangeSession&)> task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !tasks.empty(); });
                if (stopping) return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task(session);
            pid = session.backendPid();
        }
    }

    ChangeSession session;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<std::function<void(ChangeSession&)>> tasks;
    std::deque<Outcome> outcomes;  // done, for the GUI thread to take
    bool stopping = false;
    bool exited = false;  // run() has returned
    std::atomic<int> pid{0};
    std::thread thread;
};


ChangeFeed::ChangeFeed(TDM1& dm, FullReload fullReload, QObject* parent)
    : ChangeFeed(dm, settingsParams(dm), std::move(fullReload), Timing(), parent) {}

ChangeFeed::ChangeFeed(TDM1& dm, std::optional<ConnectParams> params, FullReload fullReload,
                       Timing timing, QObject* parent)
    : QObject(parent), dm_(dm), fullReload_(std::move(fullReload)), timing_(timing) {
    setObjectName(QStringLiteral("changeFeed"));
    lastFull_ = Clock::now();
    if (params) {
        try {
            worker_ = std::make_unique<Worker>(std::move(*params));
        } catch (const std::system_error& e) {
            note(dm_, LogPriority::kWarning,
                 QStringLiteral("no thread for the change log (%1); the products are reloaded "
                                "every minute")
                     .arg(QString::fromLocal8Bit(e.what())));
        }
    }
    timer_ = new QTimer(this);
    timer_->setInterval(static_cast<int>(timing_.poll.count()));
    connect(timer_, &QTimer::timeout, this, &ChangeFeed::pollNow);
    connect(&dm_.QProduto(), &ProductList::rowsReplaced, this, &ChangeFeed::reloaded);
    timer_->start();
    if (dm_.QProduto().active()) reloaded();
}

// The thread first: its last posts go to an object still whole.
ChangeFeed::~ChangeFeed() { worker_.reset(); }

void ChangeFeed::takeOutcomes() {
    if (!worker_) return;
    std::deque<Outcome> taken;
    {
        const std::lock_guard<std::mutex> lock(worker_->mutex);
        taken.swap(worker_->outcomes);
    }
    for (const Outcome& outcome : taken) finished(outcome);
}

bool ChangeFeed::stopWithin(std::chrono::milliseconds within) {
    timer_->stop();
    tracking_ = false;
    if (!worker_) return true;
    if (!worker_->stopWithin(within)) return false;
    worker_.reset();
    return true;
}

int ChangeFeed::sessionPid() const { return worker_ ? worker_->pid.load() : 0; }

void ChangeFeed::stopTracking(const QString& line) {
    tracking_ = false;
    state_.reset();
    if (line == lastNote_) return;
    lastNote_ = line;
    note(dm_, LogPriority::kWarning, line);
}

// A full reload swapped its rows in: the changes from its mark on.
void ChangeFeed::reloaded() {
    ++generation_;
    base_ = std::dynamic_pointer_cast<const ProductStore>(dm_.QProduto().rows());
    overlay_.reset();
    foldAsked_ = false;
    lastFull_ = Clock::now();
    if (!worker_ || !base_) {
        tracking_ = false;
        return;
    }
    const std::optional<ChangeLogMark>& mark = dm_.changeLogMark();
    if (!mark) {
        const QString& problem = dm_.changeLogProblem();
        stopTracking(problem.isEmpty()
                         ? QStringLiteral("no change log in the database; the products are "
                                          "reloaded every minute")
                         : QStringLiteral("the change log cannot be read (%1); the products are "
                                          "reloaded every minute")
                               .arg(problem));
        return;
    }
    if (const std::optional<QString> why = ChangeLogState::unusable(*mark)) {
        stopTracking(*why + QStringLiteral("; the products are reloaded every minute"));
        return;
    }
    state_.emplace(*mark);
    server_ = mark->server;
    if (!announced_) {
        note(dm_, LogPriority::kNotice, QStringLiteral("following the change log"));
        announced_ = true;
    } else if (!lastNote_.isNull()) {
        note(dm_, LogPriority::kNotice, QStringLiteral("following the change log again"));
    }
    lastNote_ = QString();
    tracking_ = true;
    pollNow();
}

void ChangeFeed::pollNow() {
    if (!tracking_ || !worker_) return;
    if (polling_) {
        again_ = true;
        return;
    }
    polling_ = true;
    again_ = false;
    const ChangeLogState state = *state_;
    const int generation = generation_;
    const QString server = server_;
    const std::shared_ptr<const ProductStore> base = base_;
    const std::shared_ptr<const ChangedRows> overlay = overlay_;
    Worker* worker = worker_.get();
    worker_->post([this, worker, state, generation, server, base, overlay](ChangeSession& session) {
        Outcome out;
        out.generation = generation;
        try {
            session.ensureConnected();
            if (session.server() != server) {
                session.disconnect();  // the next poll tries the hosts again
                out.otherServer = true;
            } else {
                const ChangeLogPoll poll = session.poll(state);
                out.distrust = state.distrust(poll);
                if (!out.distrust) {
                    const std::vector<std::int32_t> codes = ChangeLogState::codes(poll);
                    if (!codes.empty())
                        out.overlay =
                            ChangedRows::make(base, overlay.get(), *session.products(codes), codes);
                    out.state = state;
                    out.state->advance(poll);
                }
            }
        } catch (...) {
            out.error = currentErrorMessage();
        }
        worker->hand(this, std::move(out));
    });
}

void ChangeFeed::minuteTick() {
    if (!tracking_ || Clock::now() - lastFull_ >= timing_.fullEvery) {
        fullReload_();
        return;
    }
    const int generation = generation_;
    Worker* worker = worker_.get();
    worker_->post([this, worker, generation](ChangeSession& session) {
        Outcome out;
        out.generation = generation;
        out.forConfiguration = true;
        try {
            session.ensureConnected();
            out.configuration = session.configuration();
        } catch (...) {
            out.error = currentErrorMessage();
        }
        worker->hand(this, std::move(out));
    });
}

void ChangeFeed::distrust(const QString& reason) {
    tracking_ = false;
    state_.reset();
    ++fullAsked_;
    note(dm_, LogPriority::kWarning, reason + QStringLiteral(": reloading the products in full"));
    emit fullReloadAsked(reason);
    fullReload_();
}

void ChangeFeed::finished(const Outcome& out) {
    if (out.forConfiguration) {
        // As a failed reload does, a failed query keeps the last row.
        if (out.error) {
            note(dm_, LogPriority::kWarning,
                 QStringLiteral("TabConfiguracao: %1 (the last row stays)").arg(*out.error));
        } else {
            dm_.TabConfiguracao().setResult(out.configuration);
        }
        return;
    }
    polling_ = false;
    if (out.generation != generation_ || !tracking_) {
        // A reload came in between: its mark, not this poll, counts.
        if (again_) pollNow();
        return;
    }
    if (out.error) {
        distrust(QStringLiteral("the change log's session failed (%1)").arg(*out.error));
        return;
    }
    if (out.otherServer) {
        // Another full reload would read the same server again: the
        // minute's reloads serve until the two meet.
        stopTracking(
            QStringLiteral("the change log's session and the product reload reached "
                           "different servers; the products are reloaded every minute"));
        return;
    }
    if (out.distrust) {
        distrust(*out.distrust);
        return;
    }
    state_ = out.state;
    if (out.overlay) {
        overlay_ = out.overlay;
        dm_.QProduto().applyChanges(overlay_);
        ++deltas_;
        emit applied();
        if (!foldAsked_ && overlayIsLarge(overlay_->ownRows(), base_->size())) {
            foldAsked_ = true;
            ++fullAsked_;
            note(dm_, LogPriority::kNotice,
                 QStringLiteral("%1 changed products laid over the list: reloading it in full")
                     .arg(overlay_->changedProducts()));
            fullReload_();
            return;
        }
    }
    if (again_) pollNow();
}

}  // namespace tivalo
