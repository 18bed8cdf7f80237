#include "console/uPrincipal.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleHints>
#include <QTabBar>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <exception>
#include <utility>

#include "catalogue/change_feed.h"
#include "catalogue/startup_texts.h"
#include "common/qt/number_text.h"
#include "console/box_presenter.h"
#include "console/box_queue.h"
#include "console/error_guard.h"
#include "console/message_log.h"
#include "console/product_grid.h"
#include "console/server_start.h"
#include "console/startup_splash.h"
#include "ui_uPrincipal.h"

// Resources of a static library are registered by name, outside any
// namespace.
static void registerConsoleResources() { Q_INIT_RESOURCE(console); }

namespace tivalo {

TFPrincipal* FPrincipal = nullptr;

namespace {

const QString kCaption = QStringLiteral("Tivalo Busca Preço - V. 11");
const QString kProductsReloaded = QStringLiteral("Lista de Produtos Atualizada");

constexpr int kClientWidth = 644;
constexpr int kClientHeight = 421;

// The typing limit of an edit box as the form gives it; the program's own
// texts are not held to it.
const char* const kTypingLimit = "typingLimit";

// QLineEdit cuts any text to its maxLength, also text set by the program.
// The limit is the operator's: a longer text from the settings file or a
// terminal is shown and kept whole, the limit widened to its length.
void setBoxText(QLineEdit* edit, const QString& text) {
    const int limit = edit->property(kTypingLimit).toInt();
    edit->setMaxLength(std::max(limit, static_cast<int>(text.size())));
    edit->setText(text);
}

}  // namespace

TFPrincipal::TFPrincipal(TDM1& dm, BoxPresenter& presenter, TrayCheck trayAvailable,
                         QWidget* parent, TerminalService::Now pollClock, StartupSplash* splash)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::TFPrincipal>()),
      dm_(dm),
      presenter_(presenter),
      trayAvailable_(trayAvailable ? std::move(trayAvailable)
                                   : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      splash_(splash),
      service_(*this, dm.QProduto(), dm.TabConfiguracao(), localeDecimalSeparator(),
               std::move(pollClock)) {
    FPrincipal = this;
    loadControls();
    wireHandlers();
    watchTerminalQueues();
    Timer2->start();
    Timer3->start();
    guarded(*boxes_, [this] { FormCreate(); });
}

TFPrincipal::~TFPrincipal() {
    if (FPrincipal == this) FPrincipal = nullptr;
}

void TFPrincipal::loadControls() {
    registerConsoleResources();
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    centralWidget()->setFixedSize(kClientWidth, kClientHeight);
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());

    QIcon icon;
    for (const int size : {16, 32, 48, 128})
        icon.addFile(QStringLiteral(":/tivalo/buscapreco-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);

    QPalette white = ui_->pnTabs->palette();
    white.setColor(QPalette::Window, Qt::white);
    ui_->pnTabs->setPalette(white);

    log_ = std::make_unique<MessageLog>(*ui_->MemoRecv);

    // The log page is hidden so that the operator cannot bring it forward.
    // Hiding its tab is not enough: Ctrl+Tab, the arrow keys on the tab bar
    // and its mouse wheel skip disabled tabs only, so the tab is disabled
    // too (in the tab bar alone: the page and its controls stay enabled).
    QTabWidget* pages = ui_->PageControl1;
    const int logPage = pages->indexOf(ui_->TabSheet4);
    pages->setTabVisible(logPage, false);
    pages->tabBar()->setTabEnabled(logPage, false);
    pages->setCurrentWidget(ui_->TabProdutos);

    for (QLineEdit* edit :
         {ui_->Edit16, ui_->Edit17, ui_->Edit18, ui_->Edit19, ui_->Edit20, ui_->Edit21, ui_->Edit22,
          ui_->Edit23, ui_->EdtLine1, ui_->EdtLine2, ui_->EdtTimeEx})
        edit->setProperty(kTypingLimit, edit->maxLength());
    setConfigStatus(ConfigStatus::kGreen);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(3000);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(10);
    // A coarse timer (Qt's default) may fire up to 5 % late; a barcode waits
    // for the next tick.
    Timer2->setTimerType(Qt::PreciseTimer);
    Timer3 = new QTimer(this);
    Timer3->setObjectName(QStringLiteral("Timer3"));
    Timer3->setInterval(60000);

    trayIcon_ = new QSystemTrayIcon(icon, this);
    trayIcon_->setObjectName(QStringLiteral("TrayIcon1"));

    // Placed before the start-up, whose boxes open over the hidden window.
    centreOnScreen();
    boxes_ = new BoxQueue(presenter_, this);
    grid_ = new ProductGrid(*ui_->dgListaProduto, dm_.QProduto(), localeDecimalSeparator());
}

void TFPrincipal::wireHandlers() {
    connect(Timer1, &QTimer::timeout, this, &TFPrincipal::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TFPrincipal::Timer2Timer);
    connect(Timer3, &QTimer::timeout, this, &TFPrincipal::Timer3Timer);
    connect(ui_->Start, &QAction::triggered, this, &TFPrincipal::StartClick);
    connect(ui_->ListBConec, &TListBox::Click, this, &TFPrincipal::ListBConecClick);
    connect(ui_->BtnClearMemo, &QPushButton::clicked, this, &TFPrincipal::BtnClearMemoClick);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TFPrincipal::BitBtn1Click);
    connect(ui_->BtnGetCfg, &QPushButton::clicked, this, &TFPrincipal::BtnGetCfgClick);
    connect(ui_->BtnSendCfg, &QPushButton::clicked, this, &TFPrincipal::BtnSendCfgClick);
    connect(ui_->BtnMsgSend, &QPushButton::clicked, this, &TFPrincipal::BtnMsgSendClick);
    connect(trayIcon_, &QSystemTrayIcon::activated, this, &TFPrincipal::trayActivated);
}

// The poll tick runs every 10 ms, and at once whenever the terminal library
// has something queued: its descriptor is readable until the queues are
// empty, so a tick that leaves work for the next (its budget spent) is
// followed by another as soon as the event loop has handled what else is
// waiting (the operator's clicks and typing, the repaints). Without the
// descriptor the 10 ms tick alone drains the queues.
void TFPrincipal::watchTerminalQueues() {
    const int descriptor = tc_eventfd();
    if (descriptor < 0) return;
    terminalQueues_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    terminalQueues_->setObjectName(QStringLiteral("terminalQueues"));
    connect(terminalQueues_, &QSocketNotifier::activated, this, &TFPrincipal::Timer2Timer);
    // A barcode that arrives while the grid repaints is answered between
    // two of its rows.
    grid_->pollWhilePainting([this] { Timer2Timer(); });
}

// A double click on the tray icon, with any button. Qt reports DoubleClick
// only for the left button of an XEmbed tray (after the first click's
// Trigger); a D-Bus (StatusNotifierItem) tray, and the other buttons,
// report each click on its own. So a click of the same kind as the one
// before, within the double-click interval, is a double click too.
void TFPrincipal::trayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Unknown) return;
    const bool second =
        reason == QSystemTrayIcon::DoubleClick ||
        (reason == trayClick_ && trayClickClock_.isValid() &&
         trayClickClock_.elapsed() <= QGuiApplication::styleHints()->mouseDoubleClickInterval());
    if (!second) {
        trayClick_ = reason;
        trayClickClock_.start();
        return;
    }
    trayClick_ = QSystemTrayIcon::Unknown;
    trayClickClock_.invalidate();
    TrayIcon1DblClick();
}

// Start-up sequence.
void TFPrincipal::FormCreate() {
    if (!dm_.ConectaBanco(*this)) {
        connectionFailed_ = true;
        FormClose();
        return;
    }
    changeFeed_ = new ChangeFeed(
        dm_, [this] { reloadProducts(); }, this);
    vInitialize();
    appendLog(QStringLiteral("DLL Version: ") + versionText(dll_version()));
    startServer();
    Timer1->start();
    // The first load holds the thread: the sequence ends in order.
    startingStep(loadingProductsStepText());
    reloadProducts([this] { service_.startupFinished(); });
}

void TFPrincipal::reloadProducts(std::function<void()> completed,
                                 std::function<void(std::exception_ptr)> ended) {
    dm_.AtualizaProdutos([window = QPointer<TFPrincipal>(this), completed = std::move(completed),
                          ended = std::move(ended)](std::exception_ptr error) {
        if (!window) return;
        if (ended) ended(error);
        guarded(*window->boxes_, [&] {
            if (error) std::rethrow_exception(error);
            if (completed) completed();
        });
    });
}

void TFPrincipal::startServer() {
    const ServerStart start = startTerminalServer();
    if (start.started) {
        appendLog(kServerStarted);
        writeLogLine(LogPriority::kNotice, kServerStarted);
        ui_->Start->setEnabled(false);
    } else {
        appendLog(kServerStartFailed);
        showMessageBox(kServerStartFailed, start.reason);
    }
}

void TFPrincipal::showPendingBoxes() { boxes_->flush(); }

void TFPrincipal::FormShow() {
    guarded(*boxes_, [this] {
        setWindowTitle(kCaption);
        trayIcon_->setToolTip(windowTitle());
    });
}

bool TFPrincipal::FormClose() {
    return guarded(*boxes_, [this] { dm_.GravaConfiguracao(*this); });
}

void TFPrincipal::StartClick() {
    guarded(*boxes_, [this] { startServer(); });
}

void TFPrincipal::Timer1Timer() {
    guardedTick(*boxes_, [this] { service_.Timer1Timer(); });
}

void TFPrincipal::Timer2Timer() {
    guardedTick(*boxes_, [this] { service_.Timer2Timer(); });
}

void TFPrincipal::Timer3Timer() {
    guardedTick(*boxes_, [this] {
        if (changeFeed_) {
            changeFeed_->minuteTick();
        } else {
            reloadProducts();
        }
    });
}

void TFPrincipal::ListBConecClick() {
    guarded(*boxes_, [this] { service_.ListBConecClick(); });
}

void TFPrincipal::BtnClearMemoClick() {
    guarded(*boxes_, [this] { log_->clear(); });
}

void TFPrincipal::BitBtn1Click() {
    // While its reload runs the button is disabled and the window shows the
    // wait: a second click starts nothing; the poll and the timers go on.
    if (!ui_->BitBtn1->isEnabled()) return;
    ui_->BitBtn1->setEnabled(false);
    setCursor(Qt::WaitCursor);
    guarded(*boxes_, [this] {
        reloadProducts([this] { showMessage(kProductsReloaded); },
                       [this](std::exception_ptr) {
                           unsetCursor();
                           ui_->BitBtn1->setEnabled(true);
                       });
    });
    if (!dm_.reloading()) {  // it ended at once, or could not start
        unsetCursor();
        ui_->BitBtn1->setEnabled(true);
    }
}

void TFPrincipal::BtnGetCfgClick() {
    guarded(*boxes_, [this] { service_.BtnGetCfgClick(); });
}

void TFPrincipal::BtnSendCfgClick() {
    guarded(*boxes_, [this] { service_.BtnSendCfgClick(); });
}

void TFPrincipal::BtnMsgSendClick() {
    guarded(*boxes_, [this] { service_.BtnMsgSendClick(); });
}

void TFPrincipal::ConsultaPreco(std::int32_t sock, const QString& barcode) {
    service_.ConsultaPreco(sock, barcode);
}

// To the tray. With no system tray the window is only minimised: hidden, it
// could never be brought back.
void TFPrincipal::AppEvents1Minimize() {
    guarded(*boxes_, [this] {
        setWindowState(windowState() | Qt::WindowMinimized);
        if (!trayAvailable_()) return;
        hide();
        trayIcon_->show();
        // The tray's balloon hint has no text set, so none is asked for.
    });
}

// From the tray, and back from a plain minimise.
void TFPrincipal::AppEvents1Restore() {
    guarded(*boxes_, [this] {
        trayIcon_->hide();
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
    });
}

void TFPrincipal::TrayIcon1DblClick() { AppEvents1Restore(); }

// The window's repaint (the grid following a lookup, the terminal list's
// refresh) takes some milliseconds; a barcode queued by then is answered
// first, so that its reply never waits for the repaint. An empty poll
// costs a fraction of a microsecond.
bool TFPrincipal::event(QEvent* event) {
    if (event->type() == QEvent::UpdateRequest && terminalQueues_) Timer2Timer();
    return QMainWindow::event(event);
}

void TFPrincipal::closeEvent(QCloseEvent* event) {
    if (!FormClose()) {
        event->ignore();  // the error box follows; the operator may correct and close again
        return;
    }
    event->accept();
    emit closed();
}

void TFPrincipal::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
    const bool minimized = windowState() & Qt::WindowMinimized;
    // Hiding or showing the window inside its own state change confuses
    // window managers; the handlers run right after it.
    if (!wasMinimized && minimized) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isMinimized()) AppEvents1Minimize();
            },
            Qt::QueuedConnection);
    } else if (wasMinimized && !minimized) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!isMinimized()) AppEvents1Restore();
            },
            Qt::QueuedConnection);
    }
}

void TFPrincipal::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!placed_) {
        placed_ = true;
        centreOnScreen();
    }
    FormShow();
}

void TFPrincipal::centreOnScreen() {
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!where) return;
    move(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, frameGeometry().size(),
                             where->availableGeometry())
             .topLeft());
}

// The controls as the data module and the terminal service see them.

void TFPrincipal::setInstantLine1(const QString& text) { setBoxText(ui_->EdtLine1, text); }
void TFPrincipal::setInstantLine2(const QString& text) { setBoxText(ui_->EdtLine2, text); }
void TFPrincipal::setInstantTimeEx(const QString& text) { setBoxText(ui_->EdtTimeEx, text); }
QString TFPrincipal::instantLine1() const { return ui_->EdtLine1->text(); }
QString TFPrincipal::instantLine2() const { return ui_->EdtLine2->text(); }
QString TFPrincipal::instantTimeEx() const { return ui_->EdtTimeEx->text(); }

void TFPrincipal::showMessage(const QString& text) { showMessageBox(text, QString()); }

void TFPrincipal::showConnectionFailure(const QString& text, const QString& reason) {
    showMessageBox(text, reason);
}

void TFPrincipal::startingStep(const QString& text) {
    if (splash_) splash_->showStep(text);
}

void TFPrincipal::showMessageBox(const QString& text, const QString& reason) {
    boxes_->request(BoxQueue::Kind::kMessage, text, reason);
}

void TFPrincipal::appendLog(const QString& line) { log_->append(line); }

void TFPrincipal::appendLog(const QStringList& lines) { log_->append(lines); }

void TFPrincipal::setConfigStatus(ConfigStatus status) {
    ui_->Shape7->setBrushColor(status == ConfigStatus::kGreen ? QColor(Qt::green)
                                                              : QColor(Qt::yellow));
}

QLineEdit* TFPrincipal::editOf(ConfigBox box) const {
    switch (box) {
        case kServidor:
            return ui_->Edit16;
        case kIPCliente:
            return ui_->Edit17;
        case kMascara:
            return ui_->Edit18;
        case kTexto1:
            return ui_->Edit19;
        case kTexto2:
            return ui_->Edit20;
        case kTexto3:
            return ui_->Edit22;
        case kTexto4:
            return ui_->Edit23;
        case kTempoExib:
            return ui_->Edit21;
        case kConfigBoxCount:
            break;
    }
    throw Error(QStringLiteral("No configuration box %1").arg(static_cast<int>(box)));
}

QString TFPrincipal::configBox(ConfigBox box) const { return editOf(box)->text(); }

void TFPrincipal::setConfigBox(ConfigBox box, const QString& text) {
    setBoxText(editOf(box), text);
}

void TFPrincipal::setTerminalList(const QStringList& entries, int highlighted) {
    ui_->ListBConec->setEntries(entries, highlighted);
}

int TFPrincipal::highlightedTerminal() const { return ui_->ListBConec->currentRow(); }

}  // namespace tivalo
