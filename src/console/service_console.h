// The terminal service without a window: `buscapreco --service`. The same
// timers, poll, price replies, terminal list and product reload as the
// window, for a PC where nobody logs in; its start-up never holds the
// thread on the database, and waits for a database that is away. What the
// window would show in a box becomes one line of the program's log, and
// nothing waits for anyone. It never writes the settings file.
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
    // The message log has no place here: the poll's lines are not kept.
    void appendLog(const QStringList&) override {}
    void setConfigStatus(ConfigStatus) override {}
    QString configBox(ConfigBox) const override { return {}; }
    void setConfigBox(ConfigBox, const QString&) override {}
    // Nobody sees the terminal list: its entries are never made.
    bool showsTerminalList() const override { return false; }
    void setTerminalList(const QStringList&, int highlighted) override {
        highlighted_ = highlighted;
    }
    int highlightedTerminal() const override { return highlighted_; }

    // ConsoleFace: journal lines and the service manager's status.
    void guardTick(const std::function<void()>& tick) override;
    void tell(LogPriority priority, const QString& text, const QString& reason) override;
    void note(const QString& line) override;
    void status(const QString& text) override;
    void pollTicked(bool polled) override;
    void listRefreshing() override;
    void listRefreshed() override;
    void reloadEnded(std::exception_ptr error) override;
    void startupOver() override;
    void stopping() override;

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
