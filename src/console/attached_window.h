// The operator's window attached to the terminal service running on this
// PC: the same window as ever, over the service's state on the system bus
// (ServiceLink) instead of an engine of its own.
#ifndef TIVALO_CONSOLE_ATTACHED_WINDOW_H
#define TIVALO_CONSOLE_ATTACHED_WINDOW_H

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "common/qt/wording.h"
#include "console/console_form.h"

class QLabel;

namespace tivalo {

class BoxPresenter;
class BoxQueue;
class MessageLog;
class RemoteProductModel;
class ServiceLink;
struct AttachState;
struct ServiceError;

// The form, caption, icon, size and tray of the window over the engine.
// The terminal list is the service's, live; the window keeps a selection of
// its own on it by the same rules (so one window's click never moves
// another's). The log shows the service's lines ("&Clear" empties this
// window's view only); the grid pages through the service's product list
// and follows the rows its scans find; the instant text, "Receber" and
// "Enviar" with the status circle, "Atualizar" and "Iniciar" are calls to
// the service, whose error replies open the error box with their text and
// reason. The status line (beside the menu, the form has no status bar)
// says that the window is attached to the service on this PC, or that it
// waits for it.
//
// When the service stops the status line and a box say so at once, and the
// controls that need it are disabled; once it is back the window attaches
// again and shows its state anew. Closing the window ends it alone: the
// service goes on serving and keeps the settings file.
//
// GUI thread only. `presenter` outlives the window.
class AttachedWindow : public ConsoleWindow {
    Q_OBJECT
public:
    // `link` becomes the window's; it is started here. `waitingText`: the
    // status line's text until the first attach.
    AttachedWindow(BoxPresenter& presenter, std::unique_ptr<ServiceLink> link,
                   ConsoleTray::TrayCheck trayAvailable = {}, QWidget* parent = nullptr);
    ~AttachedWindow() override;
    AttachedWindow(const AttachedWindow&) = delete;
    AttachedWindow& operator=(const AttachedWindow&) = delete;

    // The status line's texts.
    static QString attachedText();
    static QString waitingText();
    static QString goneText();
    // The box that says the service stopped, and what the operator can do.
    static Wording goneBoxText();

    QString statusText() const;
    // The terminal this window's configuration commands address, -1: none.
    std::int32_t selectedTerminal() const { return selected_; }
    ServiceLink& link() { return *link_; }
    RemoteProductModel& products() { return *products_; }

    // Handlers, named as the window's over the engine.
    void StartClick() override;
    void ListBConecClick() override;
    void BtnClearMemoClick() override;
    void BitBtn1Click() override;
    void BtnGetCfgClick() override;
    void BtnSendCfgClick() override;
    void BtnMsgSendClick() override;

signals:
    // The window closed: the program ends.
    void closed();
    // The state of an attach is shown.
    void attachedShown();
    // The service refused to attach the window; its box is on its way.
    void attachRefused();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void attached(const AttachState& state);
    void gone();
    void showTerminals(const QStringList& entries, const QList<int>& sockets);
    void showInstantText(const QString& line1, const QString& line2, const QString& timeEx);
    void configReceived(int socket, const QStringList& texts);
    void rowFound(quint64 generation, int row);
    void serverState(bool running);
    void reloadEnded(const QString& time, const QString& errorText, const QString& errorReason);
    void setServing(bool serving);
    void setStatus(const QString& text);
    void failed(const ServiceError& error);
    Wording reloadReason(const QString& reason) const;

    BoxPresenter& presenter_;
    std::unique_ptr<ServiceLink> link_;
    BoxQueue* boxes_ = nullptr;
    std::unique_ptr<MessageLog> log_;
    RemoteProductModel* products_ = nullptr;
    QLabel* status_ = nullptr;
    QList<int> sockets_;         // the terminal of each listed entry
    std::int32_t selected_ = -1;  // SockSelecionado of this window
    std::int32_t asked_ = -1;     // the terminal "Receber" asked last
    bool serverRunning_ = false;
    bool reloading_ = false;
    bool away_ = false;  // the service left since the last attach
    QDateTime loadedAt_;  // when the service's list in use was loaded; null: not known
};

}  // namespace tivalo

#endif
