/*
 * Shows the state of the service on this PC in the console form and turns the operator's clicks
 * into calls on the ServiceLink. The constructor builds the log, the box queue, the product model
 * and the status line, connects the link's signals to them, and starts the link last. State then
 * comes in through attached() and the change signals, and the calls to the service carry a
 * callback for their errors. attached() and gone() switch the window between serving and not
 * serving through setServing(), which reads serverRunning_ and reloading_, so both must be up to
 * date before it runs.
 */
#include "console/attached_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <utility>

#include "common/qt/number_text.h"
#include "console/box_queue.h"
#include "console/message_log.h"
#include "console/operator_texts.h"
#include "console/product_grid.h"
#include "console/remote_product_model.h"
#include "console/service_link.h"
#include "service/terminal_selection.h"
#include "ui_uPrincipal.h"

namespace tivalo {

namespace {

const QString kProductsReloaded = QStringLiteral("Lista de Produtos Atualizada");
const QString kChooseTerminal = QStringLiteral("Escolha o Terminal.");

}  // namespace

QString AttachedWindow::attachedText() { return tr("Attached to the service on this PC"); }

QString AttachedWindow::waitingText() { return tr("Waiting for the service on this PC"); }

QString AttachedWindow::goneText() { return tr("The service on this PC has stopped"); }

Wording AttachedWindow::goneBoxText() {
    // QT_TR_NOOP marks the literal for the translation tools, since tr(english) below sees only a
    // variable. The English text goes to the error output and the translated one on screen;
    // BoxQueue compares the English one, so a second stop while this box is still open only writes
    // a line ending in " (again)".
    const char* const english = QT_TR_NOOP(
        "The service on this PC has stopped: the terminals get no price until it runs again. "
        "The window attaches again once it does (systemctl start tivalo-buscapreco).");
    return Wording(QString::fromUtf8(english), tr(english));
}

AttachedWindow::AttachedWindow(BoxPresenter& presenter, std::unique_ptr<ServiceLink> link,
                               ConsoleTray::TrayCheck trayAvailable, QWidget* parent)
    : ConsoleWindow(std::move(trayAvailable), parent),
      presenter_(presenter),
      link_(std::move(link)) {
    log_ = std::make_unique<MessageLog>(*ui_->MemoRecv);
    boxes_ = new BoxQueue(presenter_, this);
    products_ = new RemoteProductModel(*link_, localeDecimalSeparator(), this);
    setUpProductView(*ui_->dgListaProduto, *products_);
    connect(products_, &RemoteProductModel::columnsArrived, this, [this] {
        fitProductColumns(*ui_->dgListaProduto,
                          [this](int column) { return products_->displayWidthAt(column); });
    });

    // The form has no status bar, and one would change the window's size:
    // the status line sits at the menu bar's end, beside "Iniciar".
    status_ = new QLabel(menuBar());
    status_->setObjectName(QStringLiteral("StatusLine"));
    status_->setContentsMargins(0, 0, 6, 0);
    menuBar()->setCornerWidget(status_, Qt::TopRightCorner);

    connect(tray_, &ConsoleTray::doubleClicked, tray_, &ConsoleTray::restore);
    connect(tray_, &ConsoleTray::minimised, tray_, &ConsoleTray::minimize);
    connect(tray_, &ConsoleTray::restored, tray_, &ConsoleTray::restore);

    ServiceLink* service = link_.get();
    connect(service, &ServiceLink::attached, this, &AttachedWindow::attached);
    connect(service, &ServiceLink::gone, this, &AttachedWindow::gone);
    // The box is posted, not requested, so it opens from the event loop and attachRefused() is
    // emitted before the operator has to close anything.
    connect(service, &ServiceLink::attachFailed, this, [this](const ServiceError& error) {
        boxes_->post(BoxQueue::Kind::kError, error.text, error.reason);
        emit attachRefused();
    });
    connect(service, &ServiceLink::logLines, this,
            [this](const QStringList& lines) { log_->append(lines); });
    connect(service, &ServiceLink::terminalsChanged, this, &AttachedWindow::showTerminals);
    connect(service, &ServiceLink::instantTextChanged, this, &AttachedWindow::showInstantText);
    connect(service, &ServiceLink::configReceived, this, &AttachedWindow::configReceived);
    connect(service, &ServiceLink::rowFound, this, &AttachedWindow::rowFound);
    connect(service, &ServiceLink::productsReplaced, products_, &RemoteProductModel::replace);
    connect(service, &ServiceLink::serverState, this, &AttachedWindow::serverState);
    connect(service, &ServiceLink::reloadEnded, this, &AttachedWindow::reloadEnded);

    // The waiting state is set before start(): done afterwards, it could overwrite the state of an
    // attach reported from within start().
    setServing(false);
    setStatus(waitingText());
    link_->start();
}

// Defined here because the header only declares ServiceLink and MessageLog, and unique_ptr needs
// the complete types to delete them.
AttachedWindow::~AttachedWindow() = default;

QString AttachedWindow::statusText() const { return status_->text(); }

void AttachedWindow::setStatus(const QString& text) {
    status_->setText(text);
    status_->setToolTip(text);
}

// Brings the whole window in line with one snapshot. The product list is replaced only when it may
// differ, so a repeated attach with the same generation and row count, with no gone() in between,
// leaves the grid's rows as they are.
void AttachedWindow::attached(const AttachState& state) {
    showTerminals(state.terminals, state.sockets);
    showInstantText(state.instantLine1, state.instantLine2, state.instantTimeEx);
    log_->append(state.newLog);
    // After the service was away its list may be another with the same
    // numbers: the grid asks for it anew.
    if (away_ || state.generation != products_->generation() ||
        state.rows != static_cast<quint32>(products_->rowCount()) ||
        products_->columnCount() == 0)
        products_->replace(state.generation, state.rows);
    // Cleared only now, because the test above needs to know whether the service had been away.
    away_ = false;
    // Stored before setServing(), which decides from it whether "Iniciar" is enabled.
    serverRunning_ = state.serverRunning;
    loadedAt_ = state.loadedAt;
    setServing(true);
    setStatus(attachedText());
    emit attachedShown();
}

void AttachedWindow::gone() {
    away_ = true;
    // No terminal has the number -1, so a configuration reply that still arrives from before the
    // stop is dropped by configReceived().
    asked_ = -1;
    setServing(false);
    setStatus(goneText());
    boxes_->post(BoxQueue::Kind::kMessage, goneBoxText());
}

// The controls that call the service, and "Iniciar" while its server runs.
void AttachedWindow::setServing(bool serving) {
    for (QWidget* control : {static_cast<QWidget*>(ui_->BtnGetCfg),
                             static_cast<QWidget*>(ui_->BtnSendCfg),
                             static_cast<QWidget*>(ui_->BtnMsgSend)})
        control->setEnabled(serving);
    // A reload of this window that is still running keeps its button disabled even when serving
    // turns true; the reload's own end enables it.
    ui_->BitBtn1->setEnabled(serving && !reloading_);
    ui_->Start->setEnabled(serving && !serverRunning_);
    // A yellow circle stands for a configuration still awaited, and without the service that wait
    // is over.
    if (!serving) setConfigStatus(*ui_, ConfigStatus::kGreen);
}

// Entries and sockets must come in the same order, since a click is resolved by its row: with
// sockets {5, 9}, row 1 selects terminal 9. The sockets are stored before the entries are set, so
// a click handler run by the new list already finds the matching ones.
void AttachedWindow::showTerminals(const QStringList& entries, const QList<int>& sockets) {
    sockets_ = sockets;
    const std::vector<std::int32_t> listed(sockets.cbegin(), sockets.cend());
    const int highlighted = keepSelection(listed, selected_);
    ui_->ListBConec->setEntries(entries, highlighted);
}

void AttachedWindow::showInstantText(const QString& line1, const QString& line2,
                                     const QString& timeEx) {
    setBoxText(ui_->EdtLine1, line1);
    setBoxText(ui_->EdtLine2, line2);
    setBoxText(ui_->EdtTimeEx, timeEx);
}

void AttachedWindow::configReceived(int socket, const QStringList& texts) {
    // Only the terminal asked last may fill the boxes. If 5 was asked and then 9, the reply of 5
    // is ignored and the circle stays yellow until that of 9 comes.
    if (socket != asked_) return;
    // Bounded by both counts: a shorter reply leaves the remaining boxes as they were, and surplus
    // texts are ignored.
    for (int box = 0; box < kConfigBoxCount && box < texts.size(); ++box)
        setBoxText(configEdit(*ui_, static_cast<ConfigBox>(box)), texts.at(box));
    setConfigStatus(*ui_, ConfigStatus::kGreen);
}

void AttachedWindow::rowFound(quint64 generation, int row) {
    if (products_->indicate(generation, row)) showProductRow(*ui_->dgListaProduto, row);
}

// A reload that failed, the minute's or another window's, opens the error
// box as it does in the window over the engine; this window's own
// "Atualizar" shows its outcome from its reply.
void AttachedWindow::reloadEnded(const QString& time, const QString& errorText,
                                 const QString& errorReason) {
    // An empty error text means success; the new load time is kept for the wording of a later
    // failure.
    if (errorText.isEmpty()) {
        loadedAt_ = QDateTime::fromString(time, Qt::ISODate);
        return;
    }
    if (reloading_) return;
    boxes_->request(BoxQueue::Kind::kError, errorText, reloadReason(errorReason));
}

// Besides the database's words, what the terminals are answered from
// meanwhile and what to check, as the window over the engine says it; the
// reason alone from a service that did not say when its list was loaded.
Wording AttachedWindow::reloadReason(const QString& reason) const {
    // A plain reason serves as both the logged and the shown text; below, the log keeps the
    // database's words and only the screen gets the longer form.
    if (loadedAt_.isNull()) return reason;
    return Wording(reason, reloadFailureShown(reason, loadedAt_));
}

void AttachedWindow::serverState(bool running) {
    serverRunning_ = running;
    ui_->Start->setEnabled(link_->isAttached() && !running);
}

void AttachedWindow::failed(const ServiceError& error) {
    // A call cut short because the service went: its leaving has said so.
    if (!link_->isAttached() && !error.name.startsWith(QLatin1String(kBusName))) return;
    // A missing terminal is something for the operator to choose, so it gets the message box
    // without the error icon. The kind also sets the log priority: a message without a reason is
    // written as a notice.
    const bool choose = error.name == QLatin1String(bus_error::kNoTerminal);
    boxes_->request(choose ? BoxQueue::Kind::kMessage : BoxQueue::Kind::kError, error.text,
                    error.reason);
}

void AttachedWindow::ListBConecClick() {
    const int position = ui_->ListBConec->currentRow();
    // With no current row the position is -1, and the earlier selection then stays.
    if (position < 0 || position >= sockets_.size()) return;
    selected_ = sockets_.at(position);
}

void AttachedWindow::BtnClearMemoClick() { log_->clear(); }

void AttachedWindow::BitBtn1Click() {
    // While the reload runs the button is disabled and the window shows the
    // wait: a second click starts nothing.
    if (!ui_->BitBtn1->isEnabled()) return;
    reloading_ = true;
    ui_->BitBtn1->setEnabled(false);
    setCursor(Qt::WaitCursor);
    // Both outcomes run this before they request a box. Nothing here calls the queue's tick(), so
    // request() returns only when the box is closed, and until then the wait cursor and reloading_
    // would remain.
    auto ended = [this] {
        reloading_ = false;
        unsetCursor();
        // If the service went away during the reload the button stays disabled, and the next
        // attached() enables it.
        ui_->BitBtn1->setEnabled(link_->isAttached());
    };
    link_->reload(
        [this, ended](const QString& time, quint32) {
            ended();
            loadedAt_ = QDateTime::fromString(time, Qt::ISODate);
            boxes_->request(BoxQueue::Kind::kMessage, kProductsReloaded);
        },
        [this, ended](const ServiceError& error) {
            ended();
            // Only a failed reload gets the added words about the list in use; other errors, such
            // as a lost service, follow the common path.
            if (error.name != QLatin1String(bus_error::kReloadFailed)) return failed(error);
            boxes_->request(BoxQueue::Kind::kError, error.text, reloadReason(error.reason));
        });
}

void AttachedWindow::BtnGetCfgClick() {
    if (selected_ <= 0) {
        boxes_->request(BoxQueue::Kind::kMessage, kChooseTerminal);
        return;
    }
    // Set before the call, so that configReceived() recognises the reply however soon it comes.
    asked_ = selected_;
    setConfigStatus(*ui_, ConfigStatus::kYellow);
    link_->requestConfig(selected_, [this](const ServiceError& error) { failed(error); });
}

void AttachedWindow::BtnSendCfgClick() {
    if (selected_ <= 0) {
        boxes_->request(BoxQueue::Kind::kMessage, kChooseTerminal);
        return;
    }
    // The texts go in ConfigBox order, the same order in which configReceived() reads them back.
    QStringList texts;
    for (int box = 0; box < kConfigBoxCount; ++box)
        texts << configEdit(*ui_, static_cast<ConfigBox>(box))->text();
    link_->writeConfig(selected_, texts, [this](const ServiceError& error) { failed(error); });
}

void AttachedWindow::BtnMsgSendClick() {
    link_->sendInstantText(ui_->EdtLine1->text(), ui_->EdtLine2->text(), ui_->EdtTimeEx->text(),
                           [this](const ServiceError& error) { failed(error); });
}

void AttachedWindow::StartClick() {
    // The button's state stands for "attached and server not running", so a call that does not
    // come from a click obeys it too. The button is not disabled here: serverState() does that
    // once the service reports its server running.
    if (!ui_->Start->isEnabled()) return;
    link_->startServer([this](const ServiceError& error) { failed(error); });
}

void AttachedWindow::closeEvent(QCloseEvent* event) {
    // The service owns the settings file: nothing is written here.
    link_->detach();
    event->accept();
    emit closed();
}

}  // namespace tivalo
