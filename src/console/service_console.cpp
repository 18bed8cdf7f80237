#include "console/service_console.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "catalogue/change_feed.h"
#include "common/qt/error.h"
#include "common/qt/log_output.h"
#include "common/qt/number_text.h"
#include "console/error_output.h"
#include "console/server_start.h"
#include "console/system_notify.h"

namespace tivalo {

ServiceConsole::ServiceConsole(TDM1& dm, SystemNotifier& notifier, QObject* parent)
    : QObject(parent),
      dm_(dm),
      notifier_(notifier),
      service_(*this, dm.QProduto(), dm.TabConfiguracao(), localeDecimalSeparator()) {
    Timer1 = new QTimer(this);
    Timer1->setInterval(3000);
    Timer2 = new QTimer(this);
    Timer2->setInterval(10);
    Timer2->setTimerType(Qt::PreciseTimer);
    Timer3 = new QTimer(this);
    Timer3->setInterval(60000);
    connect(Timer1, &QTimer::timeout, this, &ServiceConsole::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &ServiceConsole::Timer2Timer);
    connect(Timer3, &QTimer::timeout, this, &ServiceConsole::Timer3Timer);
    // As in the window: the poll also runs as soon as the library holds
    // anything queued.
    const int descriptor = tc_eventfd();
    if (descriptor >= 0) {
        terminalQueues_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(terminalQueues_, &QSocketNotifier::activated, this, &ServiceConsole::Timer2Timer);
    }
}

ServiceConsole::~ServiceConsole() = default;

template <class Tick>
void ServiceConsole::guardedTick(Tick&& tick) {
    try {
        std::forward<Tick>(tick)();
    } catch (...) {
        writeLogLine(LogPriority::kError, errorLineText(currentErrorMessage()));
    }
}

bool ServiceConsole::start() {
    Timer2->start();
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, &ServiceConsole::tryDatabase);
    notifier_.status(QStringLiteral("connecting to the database"));
    tryDatabase();
    return true;
}

void ServiceConsole::tryDatabase() {
    if (stopped_ || serving_ || dm_.reloading()) return;
    retry_->stop();
    dm_.ConnectInBackground(
        *this, [service = QPointer<ServiceConsole>(this)](const TDM1::ConnectOutcome& outcome) {
            if (service) service->connectEnded(outcome);
        });
}

void ServiceConsole::connectEnded(const TDM1::ConnectOutcome& outcome) {
    if (stopped_) return;
    const DatabaseWait::Clock::time_point now = DatabaseWait::Clock::now();
    if (outcome.error) {
        const DatabaseWait::Next next = wait_.failed(outcome.failure, outcome.reason, now);
        for (const DatabaseWait::Line& line : next.lines) writeLogLine(line.priority, line.text);
        notifier_.status(next.status);
        retry_->start(next.pause);
        return;
    }
    for (const DatabaseWait::Line& line : wait_.succeeded(now))
        writeLogLine(line.priority, line.text);
    startServing();
}

// The rest of the start-up, once the list is loaded.
void ServiceConsole::startServing() {
    serving_ = true;
    changeFeed_ = new ChangeFeed(
        dm_, [this] { reloadProductsNow(); }, this);
    vInitialize();
    writeLogLine(LogPriority::kNotice,
                 QStringLiteral("DLL Version: ") + versionText(dll_version()));
    reloadEnded(nullptr);  // the first load's outcome
    startServer();
    Timer1->start();
    Timer3->start();
    service_.startupFinished();
    notifier_.ready(statusText());
}

void ServiceConsole::stop() {
    if (stopped_) return;
    stopped_ = true;
    Timer1->stop();
    Timer2->stop();
    Timer3->stop();
    if (retry_) retry_->stop();
    if (terminalQueues_) terminalQueues_->setEnabled(false);
    for (const DatabaseWait::Line& line : wait_.stopped(DatabaseWait::Clock::now()))
        writeLogLine(line.priority, line.text);
    notifier_.stopping();
}

void ServiceConsole::startServer() {
    const ServerStart start = startTerminalServer();
    serverStarted_ = start.started;
    if (start.started) {
        writeLogLine(LogPriority::kNotice, kServerStarted);
    } else {
        writeLogLine(LogPriority::kError, kServerStartFailed);
        writeLogLine(LogPriority::kError, kReasonPrefix + start.reason);
    }
}

void ServiceConsole::reload(std::function<void(std::exception_ptr)> then) {
    dm_.AtualizaProdutos([service = QPointer<ServiceConsole>(this),
                          then = std::move(then)](std::exception_ptr error) {
        if (!service) return;
        service->reloadEnded(error);
        if (then) then(error);
    });
}

void ServiceConsole::reloadEnded(std::exception_ptr error) {
    lastReloadError_.clear();
    lastReload_ = QDateTime::currentDateTime();
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            lastReloadError_ = errorLineText(currentErrorMessage());
        }
        writeLogLine(LogPriority::kError,
                     QStringLiteral("the product reload failed: ") + lastReloadError_);
        return;
    }
    // The first load, and a reload that changes the number of products.
    const std::shared_ptr<const ProductRows> rows = dm_.QProduto().rows();
    const std::size_t products = rows ? rows->size() : 0;
    if (lastReloadCount_ && *lastReloadCount_ == products) return;
    QString line = QStringLiteral("QProduto: %1 %2 loaded")
                       .arg(products)
                       .arg(products == 1 ? QStringLiteral("product") : QStringLiteral("products"));
    if (lastReloadCount_) line += QStringLiteral(" (%1 before)").arg(*lastReloadCount_);
    writeLogLine(LogPriority::kNotice, line);
    lastReloadCount_ = products;
}

QString ServiceConsole::statusText() const {
    const std::shared_ptr<const ProductRows> rows = dm_.QProduto().rows();
    const QString products = dm_.QProduto().active() && rows
                                 ? QStringLiteral("%1 products loaded").arg(rows->size())
                                 : QStringLiteral("product list not loaded");
    const QString server =
        serverStarted_ ? QStringLiteral("serving %1 terminals").arg(service_.listedSockets().size())
                       : QStringLiteral("terminal server not started");
    QString reload = QStringLiteral("no reload yet");
    if (lastReload_.isValid()) {
        reload = QStringLiteral("last reload %1: %2")
                     .arg(lastReload_.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                          lastReloadError_.isEmpty()
                              ? QStringLiteral("ok")
                              : QStringLiteral("failed: ") + singleLine(lastReloadError_));
    }
    return server + QStringLiteral("; ") + products + QStringLiteral("; ") + reload;
}

void ServiceConsole::Timer1Timer() {
    if (stopped_) return;
    // Nobody can choose "Iniciar" here: a server that did not start is
    // tried again at each refresh (its failure line is held back by the
    // log's repeat filter).
    if (!serverStarted_) startServer();
    logTerminalEvents();
    guardedTick([this] { service_.Timer1Timer(); });
    notifier_.status(statusText());
}

// What happened to the terminals' connections since the last refresh.
void ServiceConsole::logTerminalEvents() {
    const TerminalEventLines::Clock::time_point now = TerminalEventLines::Clock::now();
    const auto write = [](const std::vector<RepeatFilter::Line>& lines) {
        for (const RepeatFilter::Line& line : lines) writeLogLine(line.priority, line.text);
    };
    TTERMEVENT record{};
    while (tc_next_event(&record)) {
        using Kind = TerminalEventLines::Event::Kind;
        TerminalEventLines::Event event;
        event.kind = record.Kind == TERMLINK_EVENT_CONNECTED ? Kind::kConnected
                     : record.Kind == TERMLINK_EVENT_GONE    ? Kind::kGone
                                                             : Kind::kFlood;
        char address[TERMLINK_ADDR_BUFFER] = {};
        TCinet_ntoa(record.Addr, address);
        event.address = QString::fromLatin1(address);
        event.slot = record.Slot;
        event.socket = record.Socket;
        record.Reason[sizeof record.Reason - 1] = '\0';
        event.reason = QString::fromLatin1(record.Reason);
        event.lost = record.Lost;
        write(terminalEvents_.take(event, now));
    }
    write(terminalEvents_.due(now));
}

void ServiceConsole::Timer2Timer() {
    if (stopped_) return;
    if (serving_) {
        guardedTick([this] { service_.Timer2Timer(); });
    } else {
        notifier_.stillStarting();
    }
    notifier_.alive();
}

void ServiceConsole::Timer3Timer() {
    if (stopped_) return;
    if (!serving_) {
        tryDatabase();  // waiting for the database: the next try now
        return;
    }
    if (changeFeed_) {
        changeFeed_->minuteTick();
        return;
    }
    reloadProductsNow();
}

bool ServiceConsole::stopChangeFeed(std::chrono::milliseconds within) {
    return !changeFeed_ || changeFeed_->stopWithin(within);
}

void ServiceConsole::reloadProductsNow() {
    if (stopped_) return;
    if (!serving_) {
        tryDatabase();  // waiting for the database: the next try now
        return;
    }
    reload([this](std::exception_ptr) { notifier_.status(statusText()); });
}

void ServiceConsole::showMessage(const QString& text) { writeLogLine(LogPriority::kNotice, text); }

void ServiceConsole::showConnectionFailure(const QString& text, const QString& reason) {
    writeLogLine(LogPriority::kError, text);
    writeLogLine(LogPriority::kError, kReasonPrefix + reason);
}

void ServiceConsole::settingsFileUnread(const QString& text) {
    if (text == unreadTold_) return;
    unreadTold_ = text;
    DataModuleHost::settingsFileUnread(text);
}

namespace {

// SIGTERM and SIGINT stop the service; SIGHUP reloads the product list.
sigset_t serviceSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void blockStopSignals() {
    const sigset_t set = serviceSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int runService(const QString& settingsPath) {
    const sigset_t stopSignals = serviceSignals();
    const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (stopFd < 0)
        throw Error(QStringLiteral("cannot watch SIGTERM: %1").arg(qt_error_string(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeSignals{stopFd};

    QTimer repeats;
    repeats.setInterval(10000);
    QObject::connect(&repeats, &QTimer::timeout, [] { programLog().flushRepeats(); });
    repeats.start();

    int status = 0;
    {
        SystemNotifier notifier;
        TDM1 dataModule(settingsPath);
        DM1 = &dataModule;
        struct Clear {
            ~Clear() { DM1 = nullptr; }
        } clearGlobal;
        ServiceConsole service(dataModule, notifier);

        QSocketNotifier stopRequests(stopFd, QSocketNotifier::Read);
        QObject::connect(&stopRequests, &QSocketNotifier::activated, [stopFd, &service] {
            signalfd_siginfo info{};
            if (::read(stopFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
            if (info.ssi_signo == SIGHUP) {
                writeLogLine(LogPriority::kNotice,
                             service.serving()
                                 ? QStringLiteral("reloading the products on SIGHUP")
                                 : QStringLiteral("trying the database again on SIGHUP"));
                service.reloadProductsNow();
                return;
            }
            writeLogLine(LogPriority::kNotice,
                         QStringLiteral("stopping on %1")
                             .arg(info.ssi_signo == SIGINT ? QStringLiteral("SIGINT")
                                                           : QStringLiteral("SIGTERM")));
            service.stop();
            QCoreApplication::quit();
        });

        writeLogLine(LogPriority::kNotice,
                     QStringLiteral("starting as a service with %1").arg(settingsPath));
        service.start();
        status = QCoreApplication::exec();
        service.stop();
        // The change log's thread is asked to stop first, so that it ends
        // while the reload is waited for.
        service.stopChangeFeed(std::chrono::milliseconds(0));
        const auto deadline = std::chrono::steady_clock::now() + kStopBound;
        const bool reloadEnded = dataModule.stopReload(kStopBound);
        const auto left = std::max<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                  std::chrono::steady_clock::now()),
            kFeedStopFloor);
        if (!service.stopChangeFeed(left) || !reloadEnded) {
            // A worker waits on a database that does not answer (its
            // timeouts are the network's): what it holds goes with the
            // process, whose destructors would wait for it.
            writeLogLine(LogPriority::kNotice,
                         QStringLiteral("stopped; a database request still in flight was "
                                        "abandoned"));
            programLog().flushRepeats();
            std::_Exit(status);
        }
    }
    writeLogLine(LogPriority::kNotice, QStringLiteral("stopped"));
    programLog().flushRepeats();
    return status;
}

}  // namespace tivalo
