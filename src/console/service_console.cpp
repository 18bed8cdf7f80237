/*
 * Runs the terminal service without a window: the engine calls back into ServiceConsole, which
 * turns each call into log lines, a status text for the service manager or a Qt signal for the bus
 * side. runService builds the notifier, the data module, the console and its bus object in that
 * order, since each later one refers to earlier ones, then runs the event loop. Signals arrive
 * through a descriptor read in that loop, so stopping and reloading run as ordinary code on its
 * thread. After the loop the workers get a bounded wait, and the process ends either through the
 * destructors or around them.
 */
#include "console/service_console.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "bus/console_bus.h"
#include "catalogue/change_feed.h"
#include "common/qt/error.h"
#include "common/qt/log_output.h"
#include "common/qt/number_text.h"
#include "console/error_output.h"
#include "console/system_notify.h"
#include "engine/server_start.h"
#include "termlink/uFuncoesDLL.h"

namespace tivalo {

// core_ gets *this as its face and is the last member, so the fields its callbacks use are already
// built.
ServiceConsole::ServiceConsole(TDM1& dm, SystemNotifier& notifier, QObject* parent)
    : QObject(parent), dm_(dm), notifier_(notifier), core_(dm, *this) {}

ServiceConsole::~ServiceConsole() = default;

bool ServiceConsole::start() {
    core_.startWaitingForDatabase();
    return true;
}

void ServiceConsole::stop() { core_.stop(); }

// The message is taken inside the handler, because currentErrorMessage has no argument and depends
// on the exception being in flight.
void ServiceConsole::guardTick(const std::function<void()>& tick) {
    try {
        tick();
    } catch (...) {
        writeLogLine(LogPriority::kError, errorLineText(currentErrorMessage()));
    }
}

void ServiceConsole::tell(LogPriority priority, const QString& text, const QString& reason) {
    writeLogLine(priority, text);
    if (!reason.isEmpty()) writeLogLine(priority, kReasonPrefix + reason);
}

// Goes both to the ring that attached windows read and to the program's log; appendLog feeds the
// ring alone.
void ServiceConsole::note(const QString& line) {
    log_.append(QStringList{line});
    writeLogLine(LogPriority::kNotice, line);
}

void ServiceConsole::configReceived(std::int32_t socket, const ConfigTexts& texts) {
    emit configArrived(socket, QStringList(texts.begin(), texts.end()));
}

void ServiceConsole::status(const QString& text) { notifier_.status(text); }

void ServiceConsole::pollTicked(bool polled) {
    // The notice of a start still under way goes out before the sign of life, which is sent
    // whether or not the tick polled.
    if (!polled) notifier_.stillStarting();
    notifier_.alive();
    // The parameter hides the signal of the same name, hence this->.
    emit this->polled();
}

void ServiceConsole::startupOver() {
    notifier_.ready(statusText());
    emit startedServing();
}

void ServiceConsole::stopping() {
    notifier_.stopping();
    emit stopped();
}

// The outcome of every reload, kept for the status; the first load's too.
void ServiceConsole::reloadEnded(std::exception_ptr error) {
    // Cleared before the outcome is known: statusText reads an empty lastReloadError_ as "ok", so
    // an old error must not outlive a good reload.
    lastReloadError_.clear();
    lastReloadBox_.clear();
    lastReloadReason_.clear();
    lastReload_ = QDateTime::currentDateTime();
    if (error) {
        try {
            // Thrown again so that the helpers below, which read the current exception, can see
            // it.
            std::rethrow_exception(error);
        } catch (...) {
            const QString message = currentErrorMessage();
            lastReloadError_ = errorLineText(message);
            lastReloadBox_ = errorBoxText(message);
            lastReloadReason_ = currentErrorReason();
        }
        writeLogLine(LogPriority::kError,
                     QStringLiteral("the product reload failed: ") + lastReloadError_);
    } else {
        // The first load, and a reload that changes the number of products.
        const std::shared_ptr<const ProductRows> rows = dm_.QProduto().rows();
        const std::size_t products = rows ? rows->size() : 0;
        // Equal counts are not logged again: 1200 then 1200 is silent, 1200 then 1201 gives
        // "QProduto: 1201 products loaded (1200 before)". A failed reload leaves the count alone,
        // so the comparison is with the last good one.
        if (!lastReloadCount_ || *lastReloadCount_ != products) {
            QString line =
                QStringLiteral("QProduto: %1 %2 loaded")
                    .arg(products)
                    .arg(products == 1 ? QStringLiteral("product") : QStringLiteral("products"));
            if (lastReloadCount_) line += QStringLiteral(" (%1 before)").arg(*lastReloadCount_);
            writeLogLine(LogPriority::kNotice, line);
            lastReloadCount_ = products;
        }
    }
    // The first load's status comes with the manager's ready.
    if (core_.isServing()) notifier_.status(statusText());
    emit reloadFinished();
}

// Joins three parts, as in "serving 3 terminals; 1200 products loaded; no reload yet". An inactive
// query or missing rows both read as a list not loaded.
QString ServiceConsole::statusText() const {
    const std::shared_ptr<const ProductRows> rows = dm_.QProduto().rows();
    const QString products = dm_.QProduto().active() && rows
                                 ? QStringLiteral("%1 products loaded").arg(rows->size())
                                 : QStringLiteral("product list not loaded");
    const QString server =
        core_.serverRunning()
            ? QStringLiteral("serving %1 terminals").arg(core_.service().listedSockets().size())
            : QStringLiteral("terminal server not started");
    QString reload = QStringLiteral("no reload yet");
    if (lastReload_.isValid()) {
        // The error may span several lines, so singleLine flattens it for the status.
        reload = QStringLiteral("last reload %1: %2")
                     .arg(lastReload_.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                          lastReloadError_.isEmpty()
                              ? QStringLiteral("ok")
                              : QStringLiteral("failed: ") + singleLine(lastReloadError_));
    }
    return server + QStringLiteral("; ") + products + QStringLiteral("; ") + reload;
}

void ServiceConsole::listRefreshing() { logTerminalEvents(); }

void ServiceConsole::listRefreshed() {
    notifier_.status(statusText());
    emit terminalsRefreshed();
}

// What happened to the terminals' connections since the last refresh.
void ServiceConsole::logTerminalEvents() {
    // One time serves the whole batch, so events drained together are judged against the same
    // moment.
    const TerminalEventLines::Clock::time_point now = TerminalEventLines::Clock::now();
    const auto write = [](const std::vector<RepeatFilter::Line>& lines) {
        for (const RepeatFilter::Line& line : lines) writeLogLine(line.priority, line.text);
    };
    TTERMEVENT record{};
    while (tc_next_event(&record)) {
        using Kind = TerminalEventLines::Event::Kind;
        TerminalEventLines::Event event;
        // Any kind other than connected or gone is taken as a flood.
        event.kind = record.Kind == TERMLINK_EVENT_CONNECTED ? Kind::kConnected
                     : record.Kind == TERMLINK_EVENT_GONE    ? Kind::kGone
                                                             : Kind::kFlood;
        char address[TERMLINK_ADDR_BUFFER] = {};
        TCinet_ntoa(record.Addr, address);
        event.address = QString::fromLatin1(address);
        event.slot = record.Slot;
        event.socket = record.Socket;
        // Ends the text by force before it is read as a C string; a reason filling the whole
        // buffer loses its last byte.
        record.Reason[sizeof record.Reason - 1] = '\0';
        event.reason = QString::fromLatin1(record.Reason);
        event.lost = record.Lost;
        write(terminalEvents_.take(event, now));
    }
    // Asked even when no event came, so that held lines are not left waiting for the next one.
    write(terminalEvents_.due(now));
}

void ServiceConsole::showMessage(const QString& text) { writeLogLine(LogPriority::kNotice, text); }

void ServiceConsole::showConnectionFailure(const QString& text, const QString& reason) {
    writeLogLine(LogPriority::kError, text);
    writeLogLine(LogPriority::kError, kReasonPrefix + reason);
}

// Compares with the last text told only: A, A, B, A is told three times.
void ServiceConsole::settingsFileUnread(const QString& text) {
    if (text == unreadTold_) return;
    unreadTold_ = text;
    DataModuleHost::settingsFileUnread(text);
}

namespace {

// SIGTERM and SIGINT stop the service; SIGHUP reloads the product list.
sigset_t serviceSignals() {
    // One set serves both the mask and the descriptor; a signal left out of the mask would take
    // its default action instead of waiting to be read.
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
    // Non-blocking, so a read with nothing pending returns at once instead of holding the event
    // loop.
    const int stopFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (stopFd < 0)
        throw Error(QStringLiteral("cannot watch SIGTERM: %1").arg(qt_error_string(errno)));
    // Declared outside the inner block, so the descriptor closes after the socket notifier
    // watching it is gone.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeSignals{stopFd};

    int status = 0;
    {
        SystemNotifier notifier;
        TDM1 dataModule(settingsPath);
        DM1 = &dataModule;
        // Declared after dataModule and before service: DM1 still points at the module while the
        // service and bus are destroyed, and is null before the module itself goes.
        struct Clear {
            ~Clear() { DM1 = nullptr; }
        } clearGlobal;
        ServiceConsole service(dataModule, notifier);
        // On the system bus once the first load has ended.
        ConsoleBus bus(service);

        QSocketNotifier stopRequests(stopFd, QSocketNotifier::Read);
        QObject::connect(&stopRequests, &QSocketNotifier::activated, [stopFd, &service] {
            signalfd_siginfo info{};
            // Takes one signal per activation; others still pending keep the descriptor readable
            // and bring another.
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
        // The loop can also end by a quit that did not come from the handler; after a signal this
        // is the second call.
        service.stop();
        bus.stop();
        // The change log's thread is asked to stop first, so that it ends
        // while the reload is waited for.
        service.stopChangeFeed(std::chrono::milliseconds(0));
        // Both waits draw on one deadline: a reload that takes 700 ms leaves the feed 300, while
        // one that takes 950 leaves 50, raised to the floor of 200.
        const auto deadline = std::chrono::steady_clock::now() + kStopBound;
        const bool reloadEnded = dataModule.stopReload(kStopBound);
        const auto left = std::max<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                  std::chrono::steady_clock::now()),
            kFeedStopFloor);
        // The feed is asked first, so it gets its wait even when the reload is already known not
        // to have ended.
        if (!service.stopChangeFeed(left) || !reloadEnded) {
            // A worker waits on a database that does not answer (its
            // timeouts are the network's): what it holds goes with the
            // process, whose destructors would wait for it.
            writeLogLine(LogPriority::kNotice,
                         QStringLiteral("stopped; a database request still in flight was "
                                        "abandoned"));
            // std::_Exit runs no destructors or exit handlers, so held repeats must be flushed by
            // hand before it.
            programLog().flushRepeats();
            std::_Exit(status);
        }
    }
    writeLogLine(LogPriority::kNotice, QStringLiteral("stopped"));
    programLog().flushRepeats();
    return status;
}

}  // namespace tivalo
