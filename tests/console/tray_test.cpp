// Minimising to the tray and coming back, with and without a system tray.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QThread>
#include <vector>

#include "console/tlistbox.h"
#include "console_fixture.h"
#include "fake_termlink.h"

namespace tivalo::test {
namespace {

const QString kCaption = QStringLiteral("Tivalo Busca Preço - V. 11");

// Everything the operator sees in the boxes, the list and the log.
struct Screen {
    QStringList boxes;
    QStringList entries;
    int highlighted;
    QString log;
    bool operator==(const Screen&) const = default;
};

// Sets the double-click interval for a test, and puts it back.
class DoubleClickInterval {
public:
    explicit DoubleClickInterval(int ms)
        : old_(QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(ms);
    }
    ~DoubleClickInterval() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(old_); }
    DoubleClickInterval(const DoubleClickInterval&) = delete;
    DoubleClickInterval& operator=(const DoubleClickInterval&) = delete;

private:
    int old_;
};

class TrayTest : public ConsoleTest {
protected:
    void start(bool trayAvailable) {
        fake_termlink::state().table = fake_termlink::makeTable({{0, 11}, {3, 12}});
        TFPrincipal& window = createWindow([trayAvailable] { return trayAvailable; });
        window.show();
        window.Timer1Timer();
        window.ListBConecClick();
        int n = 0;
        for (QLineEdit* edit : window.findChildren<QLineEdit*>())
            edit->setText(QStringLiteral("%1").arg(++n));
        window.appendLog(QStringLiteral("#789"));
        before_ = screen();
    }
    Screen screen() const {
        Screen s;
        for (const QLineEdit* edit : window_->findChildren<QLineEdit*>())
            s.boxes << edit->objectName() + "=" + edit->text();
        const auto* list = child<TListBox>("ListBConec");
        for (int i = 0; i < list->count(); ++i) s.entries << list->item(i)->text();
        s.highlighted = list->currentRow();
        s.log = logLines().join(u'\n');
        return s;
    }
    // The state change as the window system reports it, then what it queued.
    void setState(Qt::WindowStates state) {
        window_->setWindowState(state);
        processEvents();
    }

    Screen before_;
};

TEST_F(TrayTest, WithATrayMinimisingHidesTheWindowAndADoubleClickBringsItBack) {
    start(true);
    window_->setWindowTitle(QStringLiteral("x"));  // FormShow sets it again on the way back
    setState(Qt::WindowMinimized);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(window_->trayIcon().isVisible());
    EXPECT_EQ(window_->trayIcon().toolTip(), kCaption) << "the hint, set at the first show";

    // The timers and the terminal service go on in the tray.
    window_->Timer1Timer();
    EXPECT_EQ(screen(), before_);

    emit window_->trayIcon().activated(QSystemTrayIcon::Trigger);
    processEvents();
    EXPECT_FALSE(window_->isVisible()) << "a single click does nothing";

    emit window_->trayIcon().activated(QSystemTrayIcon::DoubleClick);
    processEvents();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->isMinimized());
    EXPECT_FALSE(window_->trayIcon().isVisible());
    EXPECT_EQ(window_->windowTitle(), kCaption);
    EXPECT_EQ(window_->trayIcon().toolTip(), kCaption);
    EXPECT_EQ(screen(), before_);
    EXPECT_TRUE(presenter_.boxes.empty());
}

TEST_F(TrayTest, WithATrayTheWindowKeepsItsPlaceWhenItComesBack) {
    start(true);
    window_->move(window_->pos() + QPoint(-40, 25));
    const QPoint place = window_->pos();
    window_->AppEvents1Minimize();
    processEvents();
    EXPECT_FALSE(window_->isVisible());
    window_->TrayIcon1DblClick();
    processEvents();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->pos(), place);
}

// Mended: with no system tray at the moment of minimising, a hidden window
// could never come back, so it is only minimised.
TEST_F(TrayTest, WithoutATrayMinimisingOnlyMinimises) {
    start(false);
    setState(Qt::WindowMinimized);
    EXPECT_TRUE(window_->isVisible()) << "not hidden";
    EXPECT_TRUE(window_->isMinimized());
    EXPECT_FALSE(window_->trayIcon().isVisible());

    setState(Qt::WindowNoState);  // back through the taskbar
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->isMinimized());
    EXPECT_FALSE(window_->trayIcon().isVisible());
    EXPECT_EQ(screen(), before_);
    EXPECT_TRUE(presenter_.boxes.empty());
}

// Mended: Qt reports a double click on the tray icon only for the left
// button of an XEmbed tray (a click, then DoubleClick); a D-Bus
// (StatusNotifierItem) tray, as most desktops have, reports every click on
// its own, so the hidden window could never come back. A second click of
// the same button within the double-click interval is the double click.
TEST_F(TrayTest, ADoubleClickOfAnyButtonBringsTheWindowBackWhateverTheTrayReports) {
    using Reason = QSystemTrayIcon::ActivationReason;
    struct Case {
        const char* what;
        std::vector<Reason> clicks;
        bool back;
    };
    const Case cases[] = {
        {"left, on an XEmbed tray", {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}, true},
        {"left, on a D-Bus tray", {QSystemTrayIcon::Trigger, QSystemTrayIcon::Trigger}, true},
        {"right", {QSystemTrayIcon::Context, QSystemTrayIcon::Context}, true},
        {"middle", {QSystemTrayIcon::MiddleClick, QSystemTrayIcon::MiddleClick}, true},
        {"a double click alone", {QSystemTrayIcon::DoubleClick}, true},
        {"one click", {QSystemTrayIcon::Trigger}, false},
        {"two buttons", {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick}, false},
    };
    const DoubleClickInterval generous(600000);  // no machine is that slow between two calls
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window_.reset();
        start(true);
        window_->AppEvents1Minimize();
        processEvents();
        ASSERT_FALSE(window_->isVisible());
        for (const Reason click : c.clicks) emit window_->trayIcon().activated(click);
        processEvents();
        EXPECT_EQ(window_->isVisible(), c.back);
        EXPECT_EQ(window_->trayIcon().isVisible(), !c.back);
        if (c.back) {
            EXPECT_EQ(screen(), before_);
        }
    }
}

TEST_F(TrayTest, TwoClicksFurtherApartThanTheDoubleClickIntervalAreNoDoubleClick) {
    const DoubleClickInterval brief(1);
    start(true);
    window_->AppEvents1Minimize();
    processEvents();
    emit window_->trayIcon().activated(QSystemTrayIcon::Trigger);
    QElapsedTimer apart;
    apart.start();
    while (apart.elapsed() < 20) QThread::msleep(5);
    emit window_->trayIcon().activated(QSystemTrayIcon::Trigger);
    processEvents();
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(TrayTest, TheTrayIsLookedForAtTheMomentOfMinimising) {
    bool tray = false;
    fake_termlink::state().table = fake_termlink::makeTable({{0, 11}});
    createWindow([&tray] { return tray; }).show();
    tray = true;  // a tray appeared after the start
    setState(Qt::WindowMinimized);
    EXPECT_FALSE(window_->isVisible());
    window_->TrayIcon1DblClick();
    processEvents();
    tray = false;  // and went away again
    setState(Qt::WindowMinimized);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(window_->isMinimized());
}

}  // namespace
}  // namespace tivalo::test
