#include "console/startup_splash.h"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <chrono>

// The console's resources (the icon) belong to a static library and are
// registered by name, outside any namespace; the window registers them too,
// but the splash comes first.
static void registerSplashResources() {
    if (!QFile::exists(QStringLiteral(":/tivalo/buscapreco-128.png"))) Q_INIT_RESOURCE(console);
}

namespace tivalo {
namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 168;
constexpr int kIconSize = 64;
constexpr int kMargin = 16;
// How long a window is waited for to be mapped: a window system that takes
// longer is not waited for (the text then shows as soon as it maps).
constexpr std::chrono::milliseconds kExposeWait{500};

// The icon on the left, the title beside it, a frame; the step's text is
// drawn below them (drawContents).
QPixmap background(const QString& title) {
    QPixmap pixmap(kWidth, kHeight);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawRect(0, 0, kWidth - 1, kHeight - 1);
    registerSplashResources();
    const QPixmap icon(QStringLiteral(":/tivalo/buscapreco-128.png"));
    if (!icon.isNull()) painter.drawPixmap(QRect(kMargin, kMargin, kIconSize, kIconSize), icon);
    QFont font = painter.font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.5);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(
        QRect(kMargin * 2 + kIconSize, kMargin, kWidth - kIconSize - kMargin * 3, kIconSize),
        Qt::AlignVCenter | Qt::AlignLeft, title);
    return pixmap;
}

// Lets the event loop run until `widget`'s window is mapped (its first
// paint comes then), for at most kExposeWait. Only while the start-up
// runs, before the program's own event loop.
void waitUntilExposed(QWidget* widget) {
    QWindow* window = widget->windowHandle();
    if (!window) return;
    const auto deadline = std::chrono::steady_clock::now() + kExposeWait;
    while (!window->isExposed() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!window->isExposed()) QThread::msleep(5);
    }
}

}  // namespace

StartupSplash::StartupSplash(const QString& title) : QSplashScreen(background(title)) {
    setObjectName(QStringLiteral("startupSplash"));
    setWindowTitle(title);
    if (const QScreen* where = QGuiApplication::primaryScreen())
        move(where->availableGeometry().center() - rect().center());
}

StartupSplash::~StartupSplash() = default;

void StartupSplash::showStep(const QString& text) {
    if (finished_) return;
    showMessage(text, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, Qt::black);
    if (!isVisible()) {
        show();
        raise();
        waitUntilExposed(this);
    }
    repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void StartupSplash::stepAside() {
    if (isVisible()) hide();
}

void StartupSplash::finishStart() {
    if (finished_) return;
    finished_ = true;
    // Hidden, not closed: a close could end an application that quits when
    // its last window closes.
    hide();
}

std::optional<QString> StartupSplash::onScreen() const {
    const std::lock_guard<std::mutex> lock(paintedMutex_);
    return painted_;
}

void StartupSplash::drawContents(QPainter* painter) {
    const QRect below(kMargin, kMargin * 2 + kIconSize, kWidth - kMargin * 2,
                      kHeight - kMargin * 3 - kIconSize);
    painter->setPen(Qt::black);
    painter->drawText(below, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, message());
    const std::lock_guard<std::mutex> lock(paintedMutex_);
    painted_ = message();
}

void StartupSplash::hideEvent(QHideEvent* event) {
    QSplashScreen::hideEvent(event);
    const std::lock_guard<std::mutex> lock(paintedMutex_);
    painted_.reset();
}

// A click does not put the splash away: the start-up it tells of goes on.
void StartupSplash::mousePressEvent(QMouseEvent*) {}

void SplashClearingPresenter::showMessage(QWidget* parent, const QString& text,
                                          const QString& reason) {
    splash_.stepAside();
    boxes_.showMessage(parent, text, reason);
}

void SplashClearingPresenter::showError(QWidget* parent, const QString& text,
                                        const QString& reason) {
    splash_.stepAside();
    boxes_.showError(parent, text, reason);
}

}  // namespace tivalo
