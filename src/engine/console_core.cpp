/*
 * Sequences start-up, polling, product reloads and shutdown for a face, with a few flags deciding
 * what each tick may do. In one start-up the face calls the steps itself and the connection and
 * first load hold the thread; in the other, tryDatabase and connectEnded repeat until a try
 * succeeds, and startServing then runs the remaining steps. Outcomes and log lines go back through
 * the face. After stop, the ticks, reloads and database tries return at once.
 */
#include "engine/console_core.h"

#include <QTimer>
#include <utility>

#include "catalogue/change_feed.h"
#include "catalogue/startup_texts.h"
#include "common/qt/number_text.h"
#include "engine/server_start.h"
#include "termlink/uFuncoesDLL.h"

namespace tivalo {

ConsoleCore::ConsoleCore(TDM1& dm, ConsoleFace& face, QObject* parent,
                         TerminalService::Now pollClock)
    : QObject(parent),
      dm_(dm),
      face_(face),
      service_(face, dm.QProduto(), dm.TabConfiguracao(), localeDecimalSeparator(),
               std::move(pollClock)) {
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kListInterval);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(kPollInterval);
    // A coarse timer (Qt's default) may fire up to 5 % late; a barcode waits
    // for the next tick.
    Timer2->setTimerType(Qt::PreciseTimer);
    Timer3 = new QTimer(this);
    Timer3->setObjectName(QStringLiteral("Timer3"));
    Timer3->setInterval(kMinuteInterval);
    connect(Timer1, &QTimer::timeout, this, &ConsoleCore::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &ConsoleCore::Timer2Timer);
    connect(Timer3, &QTimer::timeout, this, &ConsoleCore::Timer3Timer);

    // The counts of the log's repeated lines go out even when no other line
    // follows them.
    repeats_ = new QTimer(this);
    repeats_->setInterval(kRepeatFlushInterval);
    connect(repeats_, &QTimer::timeout, this, [] { programLog().flushRepeats(); });
    repeats_->start();

    // These early runs go through Timer2Timer, so stopped_, polling_ and the face's guard apply to
    // them as to the timer's own ticks.
    answerFirst_ = new AnswerFirst([this] { Timer2Timer(); }, this);
}

// The callbacks handed to dm_ capture this, and dm_ outlives the engine, so it has to drop them
// here.
ConsoleCore::~ConsoleCore() { dm_.forgetCaller(this); }

void ConsoleCore::startTimers() {
    polling_ = true;
    Timer2->start();
    Timer3->start();
}

bool ConsoleCore::connectHoldingThread() { return dm_.ConectaBanco(face_); }

void ConsoleCore::initialize() {
    // Until this exists, Timer3Timer falls back to reload.
    changeFeed_ = new ChangeFeed(
        dm_, [this] { reload(); }, this);
    vInitialize();
    face_.note(QStringLiteral("DLL Version: ") + versionText(dll_version()));
}

ServerStart ConsoleCore::startServer() {
    const ServerStart start = startTerminalServer();
    // Kept for Timer1Timer, which calls this method again on each refresh while it is false, if
    // the start was one that waits for the database.
    serverStarted_ = start.started;
    if (start.started) {
        face_.appendLog(QStringList{kServerStarted});
        face_.logLine(LogPriority::kNotice, kServerStarted);
        face_.serverStarted();
    } else {
        face_.appendLog(QStringList{kServerStartFailed});
        face_.explain(LogPriority::kError, kServerStartFailed,
                      Wording(start.reason, serverStartFailureShown(start.reason)));
    }
    return start;
}

void ConsoleCore::startListRefresh() { Timer1->start(); }

void ConsoleCore::firstLoad() {
    // The first load holds the thread: the sequence ends in order.
    face_.startingStep(loadingProductsStepText());
    dm_.AtualizaProdutos(
        [this](std::exception_ptr error) {
            // After a failed load serving_ stays false and the face gets the error. On success the
            // state is set first, so isServing() is already true inside reloadEnded.
            if (!error) {
                serving_ = true;
                service_.startupFinished();
            }
            face_.reloadEnded(error);
        },
        this);
}

void ConsoleCore::startWaitingForDatabase() {
    waiting_ = true;
    retryServer_ = true;
    // polling_ is still false, so these ticks poll no terminal and only call pollTicked(false) on
    // the face.
    Timer2->start();
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, &ConsoleCore::tryDatabase);
    face_.status(QStringLiteral("connecting to the database"));
    tryDatabase();
}

void ConsoleCore::tryDatabase() {
    // A reload request can land here while a try runs; connecting_ keeps that from starting a
    // second one. Stopping retry_ below cancels the pending pause, so an early try replaces the
    // scheduled one.
    if (stopped_ || !waiting_ || connecting_) return;
    retry_->stop();
    connecting_ = true;
    try {
        dm_.ConnectInBackground(
            face_, [this](const TDM1::ConnectOutcome& outcome) { connectEnded(outcome); }, this);
    } catch (...) {
        connecting_ = false;  // no try runs: the next one may start
        throw;
    }
}

void ConsoleCore::tellLines(const std::vector<DatabaseWait::Line>& lines) {
    for (const DatabaseWait::Line& line : lines) face_.logLine(line.priority, line.text);
}

void ConsoleCore::connectEnded(const TDM1::ConnectOutcome& outcome) {
    connecting_ = false;
    // An outcome arriving after stop must neither restart retry_ nor begin serving.
    if (stopped_) return;
    const DatabaseWait::Clock::time_point now = DatabaseWait::Clock::now();
    if (outcome.error) {
        const DatabaseWait::Next next = wait_.failed(outcome.failure, outcome.reason, now);
        tellLines(next.lines);
        face_.status(next.status);
        retry_->start(next.pause);
        return;
    }
    tellLines(wait_.succeeded(now));
    startServing();
}

// The rest of the start-up, once the list is loaded.
void ConsoleCore::startServing() {
    // Cleared before initialize, because the change feed created there calls reload, which would
    // try the database again instead of loading while waiting_ is set.
    waiting_ = false;
    polling_ = true;
    initialize();
    face_.reloadEnded(nullptr);  // the first load's outcome
    startServer();
    startListRefresh();
    Timer3->start();
    service_.startupFinished();
    serving_ = true;
    face_.startupOver();
}

void ConsoleCore::stop() {
    if (stopped_) return;
    // repeats_ is not among the timers stopped below, so held-back repeat counts can still go out
    // while the event loop runs.
    stopped_ = true;
    Timer1->stop();
    Timer2->stop();
    Timer3->stop();
    if (retry_) retry_->stop();
    answerFirst_->stopWatchingQueues();
    tellLines(wait_.stopped(DatabaseWait::Clock::now()));
    face_.stopping();
}

bool ConsoleCore::stopChangeFeed(std::chrono::milliseconds within) {
    // A feed that was never created counts as stopped.
    return !changeFeed_ || changeFeed_->stopWithin(within);
}

void ConsoleCore::reload(Done done) {
    // After stop nothing is loaded and `done` is not called.
    if (stopped_) return;
    if (waiting_) {
        tryDatabase();  // waiting for the database: the next try now
        return;
    }
    dm_.AtualizaProdutos(
        [this, done = std::move(done)](std::exception_ptr error) {
            if (done) done(error);
            face_.reloadEnded(error);
        },
        this);
}

void ConsoleCore::Timer1Timer() {
    if (stopped_) return;
    // Where nobody can choose "Iniciar", a server that did not start is
    // tried again at each refresh (its failure line is held back by the
    // log's repeat filter).
    if (retryServer_ && !serverStarted_) startServer();
    face_.listRefreshing();
    // guardTick keeps the tick's error from leaving it, so listRefreshed follows a failed refresh
    // too.
    face_.guardTick([this] { service_.Timer1Timer(); });
    face_.listRefreshed();
}

void ConsoleCore::Timer2Timer() {
    if (stopped_) return;
    if (polling_) face_.guardTick([this] { service_.Timer2Timer(); });
    // Runs from answerFirst_ come here as well, so the face can hear this more often than every 10
    // ms.
    face_.pollTicked(polling_);
}

void ConsoleCore::Timer3Timer() {
    if (stopped_) return;
    face_.guardTick([this] {
        if (changeFeed_ && !waiting_) {
            changeFeed_->minuteTick();
        } else {
            reload();
        }
    });
}

}  // namespace tivalo
