// The small window the operator sees while the console starts: the
// application's icon and title and what the start-up waits for (the
// database connection, the first product load), until the main window
// shows or a box opens.
#ifndef TIVALO_CONSOLE_STARTUP_SPLASH_H
#define TIVALO_CONSOLE_STARTUP_SPLASH_H

#include <QSplashScreen>
#include <QString>
#include <mutex>
#include <optional>

#include "console/box_presenter.h"

namespace tivalo {

// A top-level splash screen of its own, apart from the main window. The
// connection and the first load hold the GUI thread, so each step is painted
// before the call returns: showStep() shows the splash (waiting a moment for
// the window system to map it the first time), paints the text and lets the
// event loop run once.
//
// GUI thread only, but onScreen().
class StartupSplash : public QSplashScreen {
public:
    // `title`: the caption and the line under the icon.
    explicit StartupSplash(const QString& title);
    ~StartupSplash() override;

    // Shows `text` under the title, now; shows the splash again when a box
    // had put it aside. Nothing once finished.
    void showStep(const QString& text);
    // Hides the splash until the next step: a box is about to open.
    void stepAside();
    // Hides the splash for good: the start-up is over. Runs no event loop,
    // so nothing the main window's showing set going (a close, the end of
    // the program) is handled before the program's own loop runs.
    void finishStart();
    bool finished() const { return finished_; }

    // The text last painted while the splash is shown ("" before any step);
    // nullopt while it is hidden. Any thread: for whoever watches the start
    // while the GUI thread is held.
    std::optional<QString> onScreen() const;

protected:
    void drawContents(QPainter* painter) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool finished_ = false;
    mutable std::mutex paintedMutex_;
    std::optional<QString> painted_;
};

// The boxes of the start-up open over no splash: each box puts the splash
// aside before `boxes` opens it.
class SplashClearingPresenter final : public BoxPresenter {
public:
    SplashClearingPresenter(BoxPresenter& boxes, StartupSplash& splash)
        : boxes_(boxes), splash_(splash) {}

    void showMessage(QWidget* parent, const QString& text, const QString& reason) override;
    void showError(QWidget* parent, const QString& text, const QString& reason) override;

private:
    BoxPresenter& boxes_;
    StartupSplash& splash_;
};

}  // namespace tivalo

#endif
