#include "console/service_console.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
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
        writeLogLine(LogPriority::kError, errorBoxText(currentErrorMessage()));
    }
}

bool ServiceConsole::start() {
    Timer2->start();
    Timer3->start();
    if (!dm_.ConectaBanco(*this)) {
        stop();
        return false;
    }
    changeFeed_ = new ChangeFeed(
        dm_, [this] { reloadProductsNow(); }, this);
    vInitialize();
    writeLogLine(LogPriority::kNotice,
                 QStringLiteral("DLL Version: ") + versionText(dll_version()));
    startServer();
    Timer1->start();
    // The first load holds the thread: its end comes before the service
    // says it is ready.
    reload([this](std::exception_ptr error) {
        if (!error) service_.startupFinished();
    });
    notifier_.ready(statusText());
    return true;
}

void ServiceConsole::stop() {
    if (stopped_) return;
    stopped_ = true;
    Timer1->stop();
    Timer2->stop();
    Timer3->stop();
    if (terminalQueues_) terminalQueues_->setEnabled(false);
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
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            lastReloadError_ = errorBoxText(currentErrorMessage());
        }
        writeLogLine(LogPriority::kError, lastReloadError_);
    }
    lastReload_ = QDateTime::currentDateTime();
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
    guardedTick([this] { service_.Timer1Timer(); });
    notifier_.status(statusText());
}

void ServiceConsole::Timer2Timer() {
    if (stopped_) return;
    guardedTick([this] { service_.Timer2Timer(); });
    notifier_.alive();
}

void ServiceConsole::Timer3Timer() {
    if (stopped_) return;
    if (changeFeed_) {
        changeFeed_->minuteTick();
        return;
    }
    reloadProductsNow();
}

void ServiceConsole::reloadProductsNow() {
    if (stopped_) return;
    reload([this](std::exception_ptr) { notifier_.status(statusText()); });
}

void ServiceConsole::showMessage(const QString& text) { writeLogLine(LogPriority::kNotice, text); }

void ServiceConsole::showConnectionFailure(const QString& text, const QString& reason) {
    writeLogLine(LogPriority::kError, text);
    writeLogLine(LogPriority::kError, kReasonPrefix + reason);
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
            writeLogLine(LogPriority::kNotice, QStringLiteral("reloading the products on SIGHUP"));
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
    QTimer repeats;
    repeats.setInterval(10000);
    QObject::connect(&repeats, &QTimer::timeout, [] { programLog().flushRepeats(); });
    repeats.start();

    writeLogLine(LogPriority::kNotice,
                 QStringLiteral("starting as a service with %1").arg(settingsPath));
    // A stop asked for during the start-up (the first load holds the
    // thread) is taken once it has ended.
    if (!service.start()) return 1;
    const int status = QCoreApplication::exec();
    service.stop();
    writeLogLine(LogPriority::kNotice, QStringLiteral("stopped"));
    programLog().flushRepeats();
    return status;
}

}  // namespace tivalo
