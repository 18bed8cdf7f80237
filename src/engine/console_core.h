// The console's engine, with no widget and no display: the three timers, the
// terminal service, the product list's reloads, the change feed and the
// start-up's steps. The window and the service are two faces over it; each
// shows what the engine tells it (ConsoleFace) in its own way.
#ifndef TIVALO_ENGINE_CONSOLE_CORE_H
#define TIVALO_ENGINE_CONSOLE_CORE_H

#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>

#include "catalogue/data_module_host.h"
#include "catalogue/uDM1.h"
#include "engine/answer_first.h"
#include "common/qt/log_output.h"
#include "common/qt/wording.h"
#include "engine/database_wait.h"
#include "engine/server_start.h"
#include "service/terminal_service.h"
#include "service/terminal_view.h"

class QTimer;

namespace tivalo {

class ChangeFeed;

// What a face shows of the engine: the boxes the data module and the
// terminal service ask for (DataModuleHost, TerminalView) and the engine's
// own events. The window opens boxes and fills its controls; the service
// writes journal lines and tells the service manager.
class ConsoleFace : public DataModuleHost, public TerminalView {
public:
    // Runs one of the engine's timer ticks: an error it raises ends the
    // tick and is told (the window's error box, the service's error line);
    // the timers go on.
    virtual void guardTick(const std::function<void()>& tick) = 0;
    // Something went wrong that the operator is to see: the window's box
    // with `reason` beside it, the service's lines.
    virtual void tell(LogPriority priority, const QString& text, const QString& reason) = 0;
    // The same, the reason in two forms (Wording): the logged one as
    // `reason` above, the shown one for a box. By default tell() with the
    // logged form.
    virtual void explain(LogPriority priority, const QString& text, const Wording& reason) {
        tell(priority, text, reason.logged);
    }
    // A line of the console's own: the window's message log, the service's
    // journal.
    virtual void note(const QString& line) = 0;
    // A line of the program's log.
    virtual void logLine(LogPriority priority, const QString& text) {
        writeLogLine(priority, text);
    }
    // The start-up's and the service's state, for the service manager.
    virtual void status(const QString& text) { (void)text; }

    // The terminal server started.
    virtual void serverStarted() {}
    // Every poll tick, `polled` false while the start waits for the database.
    virtual void pollTicked(bool polled) { (void)polled; }
    // Just before and after each refresh of the terminal list (3 s).
    virtual void listRefreshing() {}
    virtual void listRefreshed() {}
    // A reload of the products ended, `error` null when it completed: every
    // reload's end, the first load's included (for the start that waits for
    // the database, once it is loaded: null). Called after the `done` of
    // the caller that asked for it.
    virtual void reloadEnded(std::exception_ptr error) = 0;
    // The start-up is over: the list loaded, the terminals served.
    virtual void startupOver() {}
    // The engine stops (the service's stop).
    virtual void stopping() {}
};

// GUI thread only. `dm` and `face` outlive the engine; its timers and
// notifiers are its children, so a face that is its parent finds them by
// name (Timer1, Timer2, Timer3, terminalQueues).
class ConsoleCore : public QObject {
    Q_OBJECT
public:
    // The reload's outcome: null when it completed, else its error.
    using Done = std::function<void(std::exception_ptr error)>;

    static constexpr std::chrono::milliseconds kListInterval{3000};    // Timer1
    static constexpr std::chrono::milliseconds kPollInterval{10};      // Timer2
    static constexpr std::chrono::milliseconds kMinuteInterval{60000};  // Timer3
    // The counts of the log's repeated lines go out at least this often.
    static constexpr std::chrono::milliseconds kRepeatFlushInterval{10000};

    // Creates the three timers (stopped), starts the flush of the log's
    // repeat counts and watches the terminal library's queues. `pollClock`: the time the poll tick's budgets are measured
    // with, the steady clock when empty.
    ConsoleCore(TDM1& dm, ConsoleFace& face, QObject* parent = nullptr,
                TerminalService::Now pollClock = {});
    // A reload or connection still running tells nobody of its end.
    ~ConsoleCore() override;
    ConsoleCore(const ConsoleCore&) = delete;
    ConsoleCore& operator=(const ConsoleCore&) = delete;

    // The start-up's steps, in the order the window runs them; each is one
    // step of the sequence, and the service runs the same ones.
    // Timer2 (the poll) and Timer3 (the minute's tick) run.
    void startTimers();
    // ConectaBanco, holding the thread: false when it failed (its box told).
    bool connectHoldingThread();
    // Follows the catalogue's changes, initialises the terminal library and
    // notes its version.
    void initialize();
    // Starts the terminal server: noted, or told with the library's reason;
    // what the start gave.
    ServerStart startServer();
    // Timer1: the terminal list every 3 s.
    void startListRefresh();
    // The first product load, holding the thread; once it completed the
    // start-up is over (no terminal selected: SockSelecionado -1). Its
    // error is told as a reload's (ConsoleFace::reloadEnded).
    void firstLoad();

    // The start-up that never holds the thread: the poll timer runs (it
    // polls nothing yet); the connection and the first load run on the data
    // module's worker, tried again with a growing pause while they fail
    // (DatabaseWait, its lines and status told). Once the list is loaded:
    // initialize, startServer, startListRefresh, the minute's tick, and the
    // start-up is over (ConsoleFace::startupOver). A server that did not
    // start is tried again at each refresh of the terminal list.
    void startWaitingForDatabase();
    // Stops the timers and the poll (ConsoleFace::stopping).
    void stop();
    // Stops following the change log, waiting for its thread at most
    // `within` (ChangeFeed::stopWithin); true when none runs any more.
    bool stopChangeFeed(std::chrono::milliseconds within);

    // A reload of the products: the GUI thread goes on meanwhile, and
    // `done` gets its outcome once, from the event loop (at once when it
    // could not start), then the face (reloadEnded). A call while one runs
    // joins it. While the list was never loaded, the reload is its first
    // load and holds the thread as at start-up (TDM1::AtualizaProdutos).
    // While the start waits for the database, the next try at once
    // instead, and `done` is not called.
    void reload(Done done = {});

    // The ticks, as the timers run them.
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();

    // The start-up is over (the first load completed).
    bool isServing() const { return serving_; }
    // The terminal server runs.
    bool serverRunning() const { return serverStarted_; }
    bool stopped() const { return stopped_; }

    TerminalService& service() { return service_; }
    const TerminalService& service() const { return service_; }
    TDM1& dataModule() { return dm_; }
    // What runs the poll ahead of the face's other work.
    AnswerFirst& answerFirst() { return *answerFirst_; }

private:
    void tryDatabase();
    void connectEnded(const TDM1::ConnectOutcome& outcome);
    void startServing();
    void tellLines(const std::vector<DatabaseWait::Line>& lines);

    TDM1& dm_;
    ConsoleFace& face_;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    QTimer* Timer3 = nullptr;
    QTimer* repeats_ = nullptr;  // flushes the log's repeat counts
    // The poll run ahead of other work, besides Timer2's.
    AnswerFirst* answerFirst_ = nullptr;
    // Changes in the catalogue, applied as they are committed; Timer3
    // reloads in full only where they cannot be followed.
    ChangeFeed* changeFeed_ = nullptr;
    TerminalService service_;

    bool polling_ = false;   // Timer2 polls the terminals
    bool waiting_ = false;   // the start waits for the database
    bool connecting_ = false;  // a try of the database runs
    bool retryServer_ = false;
    bool serverStarted_ = false;
    bool serving_ = false;
    bool stopped_ = false;
    QTimer* retry_ = nullptr;  // the next try of the database, while waiting
    DatabaseWait wait_;
};

}  // namespace tivalo

#endif
