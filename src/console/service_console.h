// The terminal service without a window: `buscapreco --service`. The same
// timers, poll, price replies, terminal list and product reload as the
// window, for a PC where nobody logs in; its start-up never holds the
// thread on the database, and waits for a database that is away. What the
// window would show in a box becomes one line of the program's log, and
// nothing waits for anyone. It keeps the message log's last lines for the
// windows that attach to it over the system bus (ConsoleBus), and writes
// the settings file only when one of them changes the instant text.
#ifndef TIVALO_CONSOLE_SERVICE_CONSOLE_H
#define TIVALO_CONSOLE_SERVICE_CONSOLE_H

#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "catalogue/uDM1.h"
#include "console/log_ring.h"
#include "console/terminal_event_lines.h"
#include "engine/console_core.h"

namespace tivalo {

class SystemNotifier;

// The service's face over the console's engine. GUI thread only. Every
// tick runs inside one guard: an exception ends the tick, becomes an error
// line in the log (the error box's text), and the timers go on.
class ServiceConsole : public QObject, public KeepsInstantText<ConsoleFace> {
    Q_OBJECT
public:
    // `dm` and `notifier` outlive the service. Starts nothing yet.
    ServiceConsole(TDM1& dm, SystemNotifier& notifier, QObject* parent = nullptr);
    ~ServiceConsole() override;
    ServiceConsole(const ServiceConsole&) = delete;
    ServiceConsole& operator=(const ServiceConsole&) = delete;

    // The start-up sequence, with the thread never held
    // (ConsoleCore::startWaitingForDatabase): the watchdog's notices come
    // from Timer2 from its first step; while the database is away the
    // service serves nothing and waits for it (DatabaseWait gives the log's
    // lines and the status). Once the list is loaded and the terminals
    // served it tells the service manager it is ready. A failed server
    // start is logged and tried again at each terminal-list refresh. Always
    // true.
    bool start();
    // Stops the timers and the poll; tells the manager the service stops.
    void stop();
    // The list is loaded and the terminals served (the start is over).
    bool serving() const { return core_.isServing(); }

    // The status the service manager shows: the terminals served, the rows
    // loaded, the last reload's time and outcome.
    QString statusText() const;

    // The ticks, as the timers run them.
    void Timer1Timer() { core_.Timer1Timer(); }
    void Timer2Timer() { core_.Timer2Timer(); }
    void Timer3Timer() { core_.Timer3Timer(); }
    // Stops following the change log, waiting for its thread at most
    // `within` (ChangeFeed::stopWithin); true when none runs any more.
    bool stopChangeFeed(std::chrono::milliseconds within) {
        return core_.stopChangeFeed(within);
    }
    // The full product reload (SIGHUP, and what the change feed asks for);
    // while the service waits for the database, the next try at once.
    void reloadProductsNow() { core_.reload(); }

    // The engine under the service.
    ConsoleCore& core() { return core_; }

    // DataModuleHost and TerminalView (the instant text kept as given).
    void showMessage(const QString& text) override;
    void showConnectionFailure(const QString& text, const QString& reason) override;
    // Told once for the same text, however many tries read the file.
    void settingsFileUnread(const QString& text) override;
    // The message log's lines are kept (log()), as the window's log shows
    // them.
    void appendLog(const QStringList& lines) override { log_.append(lines); }
    void setConfigStatus(ConfigStatus) override {}
    QString configBox(ConfigBox) const override { return {}; }
    void setConfigBox(ConfigBox, const QString&) override {}
    void configReceived(std::int32_t socket, const ConfigTexts& texts) override;
    // The terminal list's entries are made only while a window shows them
    // (setShowsTerminalList).
    bool showsTerminalList() const override { return showsList_; }
    void setTerminalList(const QStringList& entries, int highlighted) override {
        entries_ = entries;
        highlighted_ = highlighted;
    }
    int highlightedTerminal() const override { return highlighted_; }

    // ConsoleFace: journal lines and the service manager's status.
    void guardTick(const std::function<void()>& tick) override;
    void tell(LogPriority priority, const QString& text, const QString& reason) override;
    void note(const QString& line) override;
    void status(const QString& text) override;
    void serverStarted() override { emit serverRunning(); }
    void pollTicked(bool polled) override;
    void listRefreshing() override;
    void listRefreshed() override;
    void reloadEnded(std::exception_ptr error) override;
    void startupOver() override;
    void stopping() override;

    // The message log's last lines.
    const LogRing& log() const { return log_; }
    void setShowsTerminalList(bool shown) { showsList_ = shown; }
    // The entries of the last refresh (empty while none shows them).
    const QStringList& terminalEntries() const { return entries_; }
    // The last reload's end (invalid: none yet), and the box's text and the
    // reason of its error (empty when it completed).
    const QDateTime& lastReload() const { return lastReload_; }
    const QString& lastReloadBoxText() const { return lastReloadBox_; }
    const QString& lastReloadReason() const { return lastReloadReason_; }

signals:
    // After each poll tick.
    void polled();
    // After each refresh of the terminal list.
    void terminalsRefreshed();
    // A reload ended (lastReload() and the rest already tell its outcome).
    void reloadFinished();
    // The terminal server started.
    void serverRunning();
    // Terminal `socket` sent its configuration (texts in ConfigBox order).
    void configArrived(int socket, const QStringList& texts);
    // The start-up is over; the engine stops.
    void startedServing();
    void stopped();

private:
    void logTerminalEvents();

    TDM1& dm_;
    SystemNotifier& notifier_;
    TerminalEventLines terminalEvents_;
    QString unreadTold_;
    std::optional<std::size_t> lastReloadCount_;  // products of the last good reload
    int highlighted_ = -1;
    QDateTime lastReload_;  // invalid: none yet
    QString lastReloadError_;
    QString lastReloadBox_;
    QString lastReloadReason_;
    LogRing log_;
    bool showsList_ = false;
    QStringList entries_;
    ConsoleCore core_;  // last: its timers stop before the rest goes
};

// Runs the service on `settingsPath` until SIGTERM or SIGINT, then 0. SIGHUP
// runs the product reload at once (systemctl reload), in full; while the service waits for the database, the next try at once.
// A stop ends the process within kStopBound of the signal whatever the
// network does: a reload still waiting on the database then is left to
// the system, the process ending without the destructors. "stopped" is
// logged last. Needs a QCoreApplication and those signals blocked in every
// thread (blockStopSignals, before any thread starts).
inline constexpr std::chrono::milliseconds kStopBound{1000};
// The change log's thread is given at least this, after the reload's wait.
inline constexpr std::chrono::milliseconds kFeedStopFloor{200};
int runService(const QString& settingsPath);

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, so in every
// thread it starts; runService then takes them from a signal descriptor.
void blockStopSignals();

}  // namespace tivalo

#endif
