// The main window FPrincipal: the operator console's one window, a face over
// the console's engine (ConsoleCore). It wires the controls and window
// events to their handlers and shows what the engine, the data module and
// the terminal service report; the work itself is theirs.
#ifndef TIVALO_CONSOLE_UPRINCIPAL_H
#define TIVALO_CONSOLE_UPRINCIPAL_H

#include <QSystemTrayIcon>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "catalogue/uDM1.h"
#include "console/console_form.h"
#include "engine/console_core.h"
#include "service/terminal_service.h"
#include "service/terminal_view.h"

class QLineEdit;

namespace Ui {
class TFPrincipal;
}

namespace tivalo {

class BoxPresenter;
class BoxQueue;
class MessageLog;
class ProductGrid;
class StartupSplash;
class TFPrincipal;

// The one main window, set while it is being created and cleared when it is
// destroyed.
extern TFPrincipal* FPrincipal;

// GUI thread only. Every handler runs inside one guard: an exception ends
// the handler and opens the error box once the handler has returned, one box
// at a time, while the timers go on running. No handler waits for a product
// reload: its end comes later from the event loop (ConsoleCore::reload).
class TFPrincipal : public ConsoleWindow, public ConsoleFace {
    Q_OBJECT
public:
    // Whether a system tray exists at the moment of minimising.
    using TrayCheck = std::function<bool()>;

    // Loads the controls, starts the engine's Timer2 and Timer3, then runs
    // the start-up sequence FormCreate. `dm` and `presenter` outlive the window.
    // `trayAvailable` defaults to QSystemTrayIcon::isSystemTrayAvailable.
    // `pollClock`: the time the poll tick's budgets are measured with, the
    // steady clock when empty. `splash`, when given, shows the start-up's
    // steps (startingStep); it outlives the window.
    TFPrincipal(TDM1& dm, BoxPresenter& presenter, TrayCheck trayAvailable = {},
                QWidget* parent = nullptr, TerminalService::Now pollClock = {},
                StartupSplash* splash = nullptr);
    ~TFPrincipal() override;
    TFPrincipal(const TFPrincipal&) = delete;
    TFPrincipal& operator=(const TFPrincipal&) = delete;

    // True when the start-up could not connect the database: the close
    // handler has run, the library was never called, and the window is not
    // to be shown; the program ends.
    bool connectionFailed() const { return connectionFailed_; }

    // Opens the boxes still waiting, now; for the end of a failed start-up,
    // which has no event loop to open them.
    void showPendingBoxes();

    // Handlers, named after their component and event.
    void FormShow();
    bool FormClose();  // true when the settings were written: the window may close
    void StartClick() override;
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void ListBConecClick() override;
    void BtnClearMemoClick() override;
    void BitBtn1Click() override;
    void BtnGetCfgClick() override;
    void BtnSendCfgClick() override;
    void BtnMsgSendClick() override;
    void AppEvents1Minimize();
    void AppEvents1Restore();
    void TrayIcon1DblClick();

    // The price reply for one scanned barcode; errors reach the caller.
    void ConsultaPreco(std::int32_t sock, const QString& barcode);

    // DataModuleHost and TerminalView: the controls.
    void setInstantLine1(const QString& text) override;
    void setInstantLine2(const QString& text) override;
    void setInstantTimeEx(const QString& text) override;
    QString instantLine1() const override;
    QString instantLine2() const override;
    QString instantTimeEx() const override;
    // Opens the message box and returns when it is closed; asked for inside
    // a timer tick, the box is queued and opens once the tick has returned
    // (BoxQueue::request).
    // Each box's text also goes to standard error as it opens (BoxQueue).
    void showMessage(const QString& text) override;
    // The same box; `reason` follows its text on standard error.
    void showConnectionFailure(const QString& text, const QString& reason) override;
    // The same, the box showing reason.shown (the log keeps reason.logged).
    void explainConnectionFailure(const QString& text, const Wording& reason) override;
    // Shows `text` on the start-up's splash, painted before the step holds
    // the thread.
    void startingStep(const QString& text) override;
    void appendLog(const QStringList& lines) override;
    void appendLog(const QString& line);
    void setConfigStatus(ConfigStatus status) override;
    QString configBox(ConfigBox box) const override;
    void setConfigBox(ConfigBox box, const QString& text) override;
    void setTerminalList(const QStringList& entries, int highlighted) override;
    int highlightedTerminal() const override;

    // ConsoleFace: an error ends a tick and opens its box; what the engine
    // tells opens a box; its notes go to the message log.
    void guardTick(const std::function<void()>& tick) override;
    void tell(LogPriority priority, const QString& text, const QString& reason) override;
    void explain(LogPriority priority, const QString& text, const Wording& reason) override;
    void note(const QString& line) override;
    void serverStarted() override;
    void reloadEnded(std::exception_ptr error) override;

    // The terminal service: the terminal list, the selected terminal.
    const TerminalService& service() const { return core_->service(); }
    // The engine under the window.
    ConsoleCore& core() { return *core_; }

signals:
    // The close handler completed and the window closed: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void shown() override;  // FormShow

private:
    void loadControls();
    void wireHandlers();
    void FormCreate();
    void showMessageBox(const QString& text, const Wording& reason);

    TDM1& dm_;
    BoxPresenter& presenter_;
    StartupSplash* splash_ = nullptr;
    BoxQueue* boxes_ = nullptr;
    std::unique_ptr<MessageLog> log_;  // MemoRecv
    ProductGrid* grid_ = nullptr;
    ConsoleCore* core_ = nullptr;  // the timers, the terminals, the reloads

    bool connectionFailed_ = false;
};

}  // namespace tivalo

#endif
