// What both windows of the console share: the form Ui::TFPrincipal as the
// operator knows it (caption, icon, size, pages, boxes, the status circle),
// the tray and its double click, minimising to the tray and back. The window
// over the engine (TFPrincipal) and the window attached to the service
// (AttachedWindow) each set their form up here.
#ifndef TIVALO_CONSOLE_CONSOLE_FORM_H
#define TIVALO_CONSOLE_CONSOLE_FORM_H

#include <QMainWindow>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "service/terminal_view.h"

class QEvent;
class QIcon;
class QLineEdit;
class QWidget;

namespace Ui {
class TFPrincipal;
}

namespace tivalo {

// The main window's caption: "Tivalo Busca Preço - V. 11".
QString consoleCaption();
// The program's icon, at each of its sizes.
QIcon consoleIcon();

// Loads the form into `window` and sets it up: fixed size, icon, window
// buttons, the white page frame, the hidden log page, the edit boxes'
// typing limits, the green status circle, the product page in front, the
// window centred on its screen.
void setUpConsoleForm(QMainWindow& window, Ui::TFPrincipal& ui);

// Centres `window` on its screen (or the primary one).
void centreOnScreen(QWidget& window);

// Sets an edit box's text whole: the box's typing limit is the operator's,
// a longer text from the settings file, a terminal or the service is shown
// and kept, the limit widened to its length.
void setBoxText(QLineEdit* edit, const QString& text);

// The edit box of a configuration box.
QLineEdit* configEdit(const Ui::TFPrincipal& ui, ConfigBox box);

// The status circle Shape7.
void setConfigStatus(const Ui::TFPrincipal& ui, ConfigStatus status);

// The tray icon TrayIcon1 and how the window goes into it and comes back.
// Minimising hides the window in the tray when a tray exists at that
// moment, else leaves it minimised (hidden, it could never be brought
// back); a double click on the icon, with any button, brings it back.
// GUI thread only; a child of the window.
class ConsoleTray : public QObject {
    Q_OBJECT
public:
    using TrayCheck = std::function<bool()>;

    // `trayAvailable` defaults to QSystemTrayIcon::isSystemTrayAvailable.
    ConsoleTray(QWidget& window, const QIcon& icon, TrayCheck trayAvailable = {});

    QSystemTrayIcon& icon() { return *icon_; }

    // The window's changeEvent: a minimise or a restore of the window
    // queues minimised() or restored(), which run once the state change
    // is over (hiding or showing the window inside it confuses window
    // managers).
    void windowStateChanged(QEvent* event);

    // To the tray (or only minimised), and back.
    void minimize();
    void restore();

signals:
    void minimised();
    void restored();
    void doubleClicked();

private:
    void activated(QSystemTrayIcon::ActivationReason reason);

    QWidget& window_;
    QSystemTrayIcon* icon_;
    TrayCheck trayAvailable_;
    // The last single click on the tray icon, which a second one of the same
    // kind soon after makes a double click.
    QSystemTrayIcon::ActivationReason click_ = QSystemTrayIcon::Unknown;
    std::optional<std::chrono::steady_clock::time_point> clickAt_;
};

// The window both faces show: the form set up (setUpConsoleForm), its
// controls wired to the handlers of the same names, the tray, the window
// centred on its screen when first shown and captioned each time it shows
// (shown()).
class ConsoleWindow : public QMainWindow {
    Q_OBJECT
public:
    ~ConsoleWindow() override;
    ConsoleWindow(const ConsoleWindow&) = delete;
    ConsoleWindow& operator=(const ConsoleWindow&) = delete;

    // The tray icon TrayIcon1.
    QSystemTrayIcon& trayIcon() { return tray_->icon(); }

    // The handlers of the form's controls, named after their component and
    // event: "Iniciar", the terminal list, "&Clear", "Atualizar",
    // "Receber", "Enviar" (configuration), "Enviar" (instant text).
    virtual void StartClick() = 0;
    virtual void ListBConecClick() = 0;
    virtual void BtnClearMemoClick() = 0;
    virtual void BitBtn1Click() = 0;
    virtual void BtnGetCfgClick() = 0;
    virtual void BtnSendCfgClick() = 0;
    virtual void BtnMsgSendClick() = 0;

protected:
    ConsoleWindow(ConsoleTray::TrayCheck trayAvailable, QWidget* parent);

    // Each time the window shows: the caption, also the tray icon's tip.
    virtual void shown();
    void showCaption();

    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    std::unique_ptr<Ui::TFPrincipal> ui_;
    ConsoleTray* tray_ = nullptr;

private:
    bool placed_ = false;
};

}  // namespace tivalo

#endif
