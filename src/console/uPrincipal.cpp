#include "console/uPrincipal.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QStyle>
#include <QStyleHints>
#include <QTabBar>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "common/qt/number_text.h"
#include "console/box_presenter.h"
#include "console/box_queue.h"
#include "console/error_guard.h"
#include "console/message_log.h"
#include "console/product_grid.h"
#include "console/operator_texts.h"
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
      splash_(splash) {
    FPrincipal = this;
    core_ = new ConsoleCore(dm, *this, this, std::move(pollClock));
    loadControls();
    wireHandlers();
    // A barcode that arrives while the window repaints is answered first,
    // before the repaint and between two of the grid's rows.
    core_->answerFirst().beforeRepaintsOf(*this);
    grid_->pollWhilePainting(core_->answerFirst());
    core_->startTimers();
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

    trayIcon_ = new QSystemTrayIcon(icon, this);
    trayIcon_->setObjectName(QStringLiteral("TrayIcon1"));

    // Placed before the start-up, whose boxes open over the hidden window.
    centreOnScreen();
    boxes_ = new BoxQueue(presenter_, this);
    grid_ = new ProductGrid(*ui_->dgListaProduto, dm_.QProduto(), localeDecimalSeparator());
}

void TFPrincipal::wireHandlers() {
    connect(ui_->Start, &QAction::triggered, this, &TFPrincipal::StartClick);
    connect(ui_->ListBConec, &TListBox::Click, this, &TFPrincipal::ListBConecClick);
    connect(ui_->BtnClearMemo, &QPushButton::clicked, this, &TFPrincipal::BtnClearMemoClick);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TFPrincipal::BitBtn1Click);
    connect(ui_->BtnGetCfg, &QPushButton::clicked, this, &TFPrincipal::BtnGetCfgClick);
    connect(ui_->BtnSendCfg, &QPushButton::clicked, this, &TFPrincipal::BtnSendCfgClick);
    connect(ui_->BtnMsgSend, &QPushButton::clicked, this, &TFPrincipal::BtnMsgSendClick);
    connect(trayIcon_, &QSystemTrayIcon::activated, this, &TFPrincipal::trayActivated);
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
        (reason == trayClick_ && trayClickAt_ &&
         std::chrono::steady_clock::now() - *trayClickAt_ <=
             std::chrono::milliseconds(
                 QGuiApplication::styleHints()->mouseDoubleClickInterval()));
    if (!second) {
        trayClick_ = reason;
        trayClickAt_ = std::chrono::steady_clock::now();
        return;
    }
    trayClick_ = QSystemTrayIcon::Unknown;
    trayClickAt_.reset();
    TrayIcon1DblClick();
}

// Start-up sequence.
void TFPrincipal::FormCreate() {
    if (!core_->connectHoldingThread()) {  // ConectaBanco
        connectionFailed_ = true;
        FormClose();
        return;
    }
    core_->initialize();  // the change feed, vInitialize, the DLL's version
    core_->startServer();
    core_->startListRefresh();  // Timer1
    // The first load holds the thread: the sequence ends in order, with no
    // terminal selected (SockSelecionado -1).
    core_->firstLoad();
}

void TFPrincipal::showPendingBoxes() { boxes_->flush(); }

void TFPrincipal::FormShow() {
    guarded(*boxes_, [this] {
        setWindowTitle(kCaption);
        trayIcon_->setToolTip(windowTitle());
    });
}

bool TFPrincipal::FormClose() {
    // After a failed start-up the program ends whatever the write does, so
    // the box does not tell the operator to close the window again.
    if (connectionFailed_) return guarded(*boxes_, [this] { dm_.GravaConfiguracao(*this); });
    return guardedExplained(
        *boxes_, [this] { dm_.GravaConfiguracao(*this); }, settingsWriteFailureShown);
}

void TFPrincipal::StartClick() {
    guarded(*boxes_, [this] { core_->startServer(); });
}

void TFPrincipal::Timer1Timer() { core_->Timer1Timer(); }

void TFPrincipal::Timer2Timer() { core_->Timer2Timer(); }

void TFPrincipal::Timer3Timer() { core_->Timer3Timer(); }

void TFPrincipal::ListBConecClick() {
    guarded(*boxes_, [this] { core_->service().ListBConecClick(); });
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
    // Its end comes once, also when it could not start; an error then
    // opens its box (reloadEnded).
    core_->reload([this](std::exception_ptr error) {
        unsetCursor();
        ui_->BitBtn1->setEnabled(true);
        if (!error) guarded(*boxes_, [this] { showMessage(kProductsReloaded); });
    });
}

void TFPrincipal::BtnGetCfgClick() {
    guarded(*boxes_, [this] { core_->service().BtnGetCfgClick(); });
}

void TFPrincipal::BtnSendCfgClick() {
    guarded(*boxes_, [this] { core_->service().BtnSendCfgClick(); });
}

void TFPrincipal::BtnMsgSendClick() {
    guarded(*boxes_, [this] { core_->service().BtnMsgSendClick(); });
}

void TFPrincipal::ConsultaPreco(std::int32_t sock, const QString& barcode) {
    core_->service().ConsultaPreco(sock, barcode);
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

void TFPrincipal::guardTick(const std::function<void()>& tick) { guardedTick(*boxes_, tick); }

void TFPrincipal::tell(LogPriority, const QString& text, const QString& reason) {
    showMessageBox(text, reason);
}

void TFPrincipal::explain(LogPriority, const QString& text, const Wording& reason) {
    showMessageBox(text, reason);
}

void TFPrincipal::note(const QString& line) { appendLog(line); }

void TFPrincipal::serverStarted() { ui_->Start->setEnabled(false); }

// The error box of a reload that failed; the one place that takes the
// outcome of the window's reloads. The box says, besides the database's
// words, what the terminals are answered from meanwhile and what to check.
void TFPrincipal::reloadEnded(std::exception_ptr error) {
    if (!error) return;
    const QDateTime loadedAt = dm_.productsLoadedAt();
    guardedExplained(
        *boxes_, [&] { std::rethrow_exception(error); },
        [&](const QString& reason) { return reloadFailureShown(reason, loadedAt); });
}

void TFPrincipal::showMessage(const QString& text) { showMessageBox(text, QString()); }

void TFPrincipal::showConnectionFailure(const QString& text, const QString& reason) {
    showMessageBox(text, reason);
}

void TFPrincipal::explainConnectionFailure(const QString& text, const Wording& reason) {
    showMessageBox(text, reason);
}

void TFPrincipal::startingStep(const QString& text) {
    if (splash_) splash_->showStep(text);
}

void TFPrincipal::showMessageBox(const QString& text, const Wording& reason) {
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
