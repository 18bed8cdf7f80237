#include "console/console_form.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QAction>
#include <QMainWindow>
#include <QPushButton>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QStyleHints>
#include <QTabBar>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <utility>

#include "common/qt/error.h"
#include "ui_uPrincipal.h"

// Resources of a static library are registered by name, outside any
// namespace.
static void registerConsoleResources() { Q_INIT_RESOURCE(console); }

namespace tivalo {

namespace {

constexpr int kClientWidth = 644;
constexpr int kClientHeight = 421;

// The typing limit of an edit box as the form gives it; the program's own
// texts are not held to it.
const char* const kTypingLimit = "typingLimit";

}  // namespace

QString consoleCaption() { return QStringLiteral("Tivalo Busca Preço - V. 11"); }

QIcon consoleIcon() {
    registerConsoleResources();
    QIcon icon;
    for (const int size : {16, 32, 48, 128})
        icon.addFile(QStringLiteral(":/tivalo/buscapreco-%1.png").arg(size), QSize(size, size));
    return icon;
}

void setUpConsoleForm(QMainWindow& window, Ui::TFPrincipal& ui) {
    ui.setupUi(&window);
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
    window.centralWidget()->setFixedSize(kClientWidth, kClientHeight);
    window.setFixedSize(kClientWidth, kClientHeight + window.menuBar()->sizeHint().height());
    window.setWindowIcon(consoleIcon());

    QPalette white = ui.pnTabs->palette();
    white.setColor(QPalette::Window, Qt::white);
    ui.pnTabs->setPalette(white);

    // The log page is hidden so that the operator cannot bring it forward.
    // Hiding its tab is not enough: Ctrl+Tab, the arrow keys on the tab bar
    // and its mouse wheel skip disabled tabs only, so the tab is disabled
    // too (in the tab bar alone: the page and its controls stay enabled).
    QTabWidget* pages = ui.PageControl1;
    const int logPage = pages->indexOf(ui.TabSheet4);
    pages->setTabVisible(logPage, false);
    pages->tabBar()->setTabEnabled(logPage, false);
    pages->setCurrentWidget(ui.TabProdutos);

    for (QLineEdit* edit : {ui.Edit16, ui.Edit17, ui.Edit18, ui.Edit19, ui.Edit20, ui.Edit21,
                            ui.Edit22, ui.Edit23, ui.EdtLine1, ui.EdtLine2, ui.EdtTimeEx})
        edit->setProperty(kTypingLimit, edit->maxLength());
    setConfigStatus(ui, ConfigStatus::kGreen);

    // Placed before anything opens a box over the hidden window.
    centreOnScreen(window);
}

void centreOnScreen(QWidget& window) {
    const QScreen* where = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!where) return;
    window.move(QStyle::alignedRect(window.layoutDirection(), Qt::AlignCenter,
                                    window.frameGeometry().size(), where->availableGeometry())
                    .topLeft());
}

// QLineEdit cuts any text to its maxLength, also text set by the program.
void setBoxText(QLineEdit* edit, const QString& text) {
    const int limit = edit->property(kTypingLimit).toInt();
    edit->setMaxLength(std::max(limit, static_cast<int>(text.size())));
    edit->setText(text);
}

QLineEdit* configEdit(const Ui::TFPrincipal& ui, ConfigBox box) {
    switch (box) {
        case kServidor:
            return ui.Edit16;
        case kIPCliente:
            return ui.Edit17;
        case kMascara:
            return ui.Edit18;
        case kTexto1:
            return ui.Edit19;
        case kTexto2:
            return ui.Edit20;
        case kTexto3:
            return ui.Edit22;
        case kTexto4:
            return ui.Edit23;
        case kTempoExib:
            return ui.Edit21;
        case kConfigBoxCount:
            break;
    }
    throw Error(QStringLiteral("No configuration box %1").arg(static_cast<int>(box)));
}

void setConfigStatus(const Ui::TFPrincipal& ui, ConfigStatus status) {
    ui.Shape7->setBrushColor(status == ConfigStatus::kGreen ? QColor(Qt::green)
                                                            : QColor(Qt::yellow));
}

ConsoleTray::ConsoleTray(QWidget& window, const QIcon& icon, TrayCheck trayAvailable)
    : QObject(&window),
      window_(window),
      icon_(new QSystemTrayIcon(icon, this)),
      trayAvailable_(trayAvailable ? std::move(trayAvailable)
                                   : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    icon_->setObjectName(QStringLiteral("TrayIcon1"));
    connect(icon_, &QSystemTrayIcon::activated, this, &ConsoleTray::activated);
}

void ConsoleTray::windowStateChanged(QEvent* event) {
    if (event->type() != QEvent::WindowStateChange) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
    const bool minimized = window_.windowState() & Qt::WindowMinimized;
    if (!wasMinimized && minimized) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (window_.isMinimized()) emit minimised();
            },
            Qt::QueuedConnection);
    } else if (wasMinimized && !minimized) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!window_.isMinimized()) emit restored();
            },
            Qt::QueuedConnection);
    }
}

void ConsoleTray::minimize() {
    window_.setWindowState(window_.windowState() | Qt::WindowMinimized);
    if (!trayAvailable_()) return;
    window_.hide();
    icon_->show();
    // The tray's balloon hint has no text set, so none is asked for.
}

void ConsoleTray::restore() {
    icon_->hide();
    window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
    window_.show();
    window_.raise();
    window_.activateWindow();
}

// A double click on the tray icon, with any button. Qt reports DoubleClick
// only for the left button of an XEmbed tray (after the first click's
// Trigger); a D-Bus (StatusNotifierItem) tray, and the other buttons,
// report each click on its own. So a click of the same kind as the one
// before, within the double-click interval, is a double click too.
void ConsoleTray::activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Unknown) return;
    const bool second =
        reason == QSystemTrayIcon::DoubleClick ||
        (reason == click_ && clickAt_ &&
         std::chrono::steady_clock::now() - *clickAt_ <=
             std::chrono::milliseconds(
                 QGuiApplication::styleHints()->mouseDoubleClickInterval()));
    if (!second) {
        click_ = reason;
        clickAt_ = std::chrono::steady_clock::now();
        return;
    }
    click_ = QSystemTrayIcon::Unknown;
    clickAt_.reset();
    emit doubleClicked();
}

ConsoleWindow::ConsoleWindow(ConsoleTray::TrayCheck trayAvailable, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TFPrincipal>()) {
    setUpConsoleForm(*this, *ui_);
    tray_ = new ConsoleTray(*this, windowIcon(), std::move(trayAvailable));
    // Through the virtual handlers, so each window's own run.
    connect(ui_->Start, &QAction::triggered, this, [this] { StartClick(); });
    connect(ui_->ListBConec, &TListBox::Click, this, [this] { ListBConecClick(); });
    connect(ui_->BtnClearMemo, &QPushButton::clicked, this, [this] { BtnClearMemoClick(); });
    connect(ui_->BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(ui_->BtnGetCfg, &QPushButton::clicked, this, [this] { BtnGetCfgClick(); });
    connect(ui_->BtnSendCfg, &QPushButton::clicked, this, [this] { BtnSendCfgClick(); });
    connect(ui_->BtnMsgSend, &QPushButton::clicked, this, [this] { BtnMsgSendClick(); });
}

ConsoleWindow::~ConsoleWindow() = default;

void ConsoleWindow::shown() { showCaption(); }

void ConsoleWindow::showCaption() {
    setWindowTitle(consoleCaption());
    tray_->icon().setToolTip(windowTitle());
}

void ConsoleWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The form's loading changes the window before the tray is made.
    if (tray_) tray_->windowStateChanged(event);
}

void ConsoleWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!placed_) {
        placed_ = true;
        centreOnScreen(*this);
    }
    shown();
}

}  // namespace tivalo
