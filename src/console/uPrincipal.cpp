#include "console/uPrincipal.h"

#include <QCloseEvent>
#include <QDateTime>
#include <exception>
#include <utility>

#include "common/qt/number_text.h"
#include "console/box_presenter.h"
#include "console/box_queue.h"
#include "console/console_form.h"
#include "console/error_guard.h"
#include "console/message_log.h"
#include "console/product_grid.h"
#include "console/operator_texts.h"
#include "console/startup_splash.h"
#include "ui_uPrincipal.h"

namespace tivalo {

TFPrincipal* FPrincipal = nullptr;

namespace {

const QString kProductsReloaded = QStringLiteral("Lista de Produtos Atualizada");

}  // namespace

TFPrincipal::TFPrincipal(TDM1& dm, BoxPresenter& presenter, TrayCheck trayAvailable,
                         QWidget* parent, TerminalService::Now pollClock, StartupSplash* splash)
    : ConsoleWindow(std::move(trayAvailable), parent),
      dm_(dm),
      presenter_(presenter),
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
    log_ = std::make_unique<MessageLog>(*ui_->MemoRecv);
    boxes_ = new BoxQueue(presenter_, this);
    grid_ = new ProductGrid(*ui_->dgListaProduto, dm_.QProduto(), localeDecimalSeparator());
}

void TFPrincipal::wireHandlers() {
    connect(tray_, &ConsoleTray::doubleClicked, this, &TFPrincipal::TrayIcon1DblClick);
    connect(tray_, &ConsoleTray::minimised, this, &TFPrincipal::AppEvents1Minimize);
    connect(tray_, &ConsoleTray::restored, this, &TFPrincipal::AppEvents1Restore);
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
    guarded(*boxes_, [this] { showCaption(); });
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
    guarded(*boxes_, [this] { tray_->minimize(); });
}

// From the tray, and back from a plain minimise.
void TFPrincipal::AppEvents1Restore() {
    guarded(*boxes_, [this] { tray_->restore(); });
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

void TFPrincipal::shown() { FormShow(); }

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

void TFPrincipal::setConfigStatus(ConfigStatus status) { tivalo::setConfigStatus(*ui_, status); }

QString TFPrincipal::configBox(ConfigBox box) const { return configEdit(*ui_, box)->text(); }

void TFPrincipal::setConfigBox(ConfigBox box, const QString& text) {
    setBoxText(configEdit(*ui_, box), text);
}

void TFPrincipal::setTerminalList(const QStringList& entries, int highlighted) {
    ui_->ListBConec->setEntries(entries, highlighted);
}

int TFPrincipal::highlightedTerminal() const { return ui_->ListBConec->currentRow(); }

}  // namespace tivalo
