// The main window's form: object names, classes, positions, sizes,
// captions, limits, tab order and the window's own properties.
#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <iterator>

#include "console/tlistbox.h"
#include "console/tshape.h"
#include "console_fixture.h"

namespace tivalo::test {
namespace {

// Every test here begins with the window created and already on screen: tab pages, keyboard focus
// and the frame around the window only take their real state once it is shown.
class LayoutTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // An ASSERT that fails in the base SetUp leaves only that function, so without this check
        // the window would be built on a fixture that is half set up.
        if (HasFatalFailure()) return;
        createWindow().show();
    }
};

TEST_F(LayoutTest, ControlsSitWhereTheFormPutsThem) {
    // The page's width is what the style's tab frame leaves of the 514 pixels of PageControl1, so
    // it is read from the live widget instead of being written down.
    const QWidget* pageArea = child<QWidget>("TabProdutos");
    ASSERT_NE(pageArea, nullptr);
    // The geometry is relative to the parent, so the parent's name is checked with it: the same
    // numbers inside another parent would be another place on screen.
    struct Place {
        const char* name;
        const char* parent;
        QRect geometry;
    };
    // The top of pnPrincipal is the menu bar's height, which varies with font and style. The rest
    // is fixed and leaves 3 pixels around the edges: pnTabs ends at 127 + 514 = 641 of 644 across
    // and at 3 + 415 = 418 of 421 down.
    const Place places[] = {
        {"pnPrincipal", "FPrincipal", {0, window_->menuBar()->height(), 644, 421}},
        {"ListBConec", "pnPrincipal", {3, 3, 121, 415}},
        {"pnTabs", "pnPrincipal", {127, 3, 514, 415}},
        {"PageControl1", "pnTabs", {0, 0, 514, 415}},
        {"MemoRecv", "TabSheet4", {8, 8, 457, 361}},
        {"BtnClearMemo", "TabSheet4", {8, 376, 49, 17}},
        {"dgListaProduto", "TabProdutos", {0, 0, pageArea->width(), 329}},
        {"BitBtn1", "TabProdutos", {0, 335, 75, 25}},
        {"GrpEthernet", "TabConfiguracao", {8, 8, 217, 265}},
        {"Edit16", "GrpEthernet", {80, 24, 121, 21}},
        {"Edit17", "GrpEthernet", {80, 48, 121, 21}},
        {"Edit18", "GrpEthernet", {80, 72, 121, 21}},
        {"Edit19", "GrpEthernet", {80, 96, 121, 21}},
        {"Edit20", "GrpEthernet", {80, 120, 121, 21}},
        {"Edit22", "GrpEthernet", {80, 144, 121, 21}},
        {"Edit23", "GrpEthernet", {80, 168, 121, 21}},
        {"Edit21", "GrpEthernet", {80, 192, 121, 21}},
        {"BtnGetCfg", "GrpEthernet", {16, 223, 75, 25}},
        {"Shape7", "GrpEthernet", {96, 223, 15, 15}},
        {"BtnSendCfg", "GrpEthernet", {128, 223, 75, 25}},
        {"GrpIMsg", "TabConfiguracao", {240, 8, 193, 145}},
        {"EdtLine1", "GrpIMsg", {72, 24, 113, 21}},
        {"EdtLine2", "GrpIMsg", {72, 48, 113, 21}},
        {"EdtTimeEx", "GrpIMsg", {72, 72, 25, 21}},
        {"BtnMsgSend", "GrpIMsg", {78, 104, 75, 25}},
    };
    for (const Place& place : places) {
        const QWidget* widget = child<QWidget>(place.name);
        // Fatal, because the next two checks dereference the widget; a wrong place only fails its
        // own row and the loop goes on.
        ASSERT_NE(widget, nullptr) << place.name;
        EXPECT_EQ(widget->parentWidget()->objectName(), place.parent) << place.name;
        EXPECT_EQ(widget->geometry(), place.geometry) << place.name;
    }
    // The grid's row above compares against this same width and would hold for any value, so this
    // bounds it: the frame may take less than 34 of the 514 pixels.
    EXPECT_GT(pageArea->width(), 480);
}

TEST_F(LayoutTest, LabelsStandBesideTheirBoxes) {
    struct Label {
        const char* name;
        const char* text;
        // Written out for each label, as the left edges differ: 16 in the first group, 12 and 11
        // in the second.
        int x;
        const char* box;
    };
    const Label labels[] = {
        {"LabServidor", "Servidor", 16, "Edit16"},     {"LabIPCliente", "IP Cliente", 16, "Edit17"},
        {"LabMascara", "Mascara", 16, "Edit18"},       {"LabTexto1", "Texto 1", 16, "Edit19"},
        {"LabTexto2", "Texto 2", 16, "Edit20"},        {"LabTexto3", "Texto 3", 16, "Edit22"},
        {"LabTexto4", "Texto 4", 16, "Edit23"},        {"LabTempoExib", "Tempo Exib", 16, "Edit21"},
        {"LabLine1", "Line 1", 12, "EdtLine1"},        {"LabLine2", "Line 2", 12, "EdtLine2"},
        {"LabTimeExib", "Time Exib", 11, "EdtTimeEx"},
    };
    for (const Label& label : labels) {
        const auto* widget = child<QLabel>(label.name);
        ASSERT_NE(widget, nullptr) << label.name;
        EXPECT_EQ(widget->text(), QString::fromUtf8(label.text)) << label.name;
        EXPECT_EQ(widget->x(), label.x) << label.name;
        const QWidget* box = child<QWidget>(label.box);
        // The buddy is the box that takes the focus for its label, compared here by pointer.
        EXPECT_EQ(widget->buddy(), box) << label.name;
        // QRect::bottom() is top + height - 1, so a box at y 24 with height 21 covers rows 24 to
        // 44 and its label has to lie within them. Both rectangles count from the parent's corner,
        // so the comparison relies on label and box sharing a parent.
        EXPECT_TRUE(widget->geometry().top() >= box->geometry().top() &&
                    widget->geometry().bottom() <= box->geometry().bottom())
            << label.name << " on its box's row";
    }
}

TEST_F(LayoutTest, CaptionsAreTheSystemsOwn) {
    struct Caption {
        const char* name;
        const char* text;
    };
    // Two buttons read "Enviar", so the object name tells them apart. text() keeps the ampersand
    // that marks the shortcut letter of "&Clear".
    const Caption buttons[] = {
        {"BtnClearMemo", "&Clear"}, {"BitBtn1", "Atualizar"}, {"BtnGetCfg", "Receber"},
        {"BtnSendCfg", "Enviar"},   {"BtnMsgSend", "Enviar"},
    };
    for (const Caption& c : buttons)
        EXPECT_EQ(child<QPushButton>(c.name)->text(), QString::fromUtf8(c.text)) << c.name;
    EXPECT_EQ(child<QGroupBox>("GrpEthernet")->title(), "Ethernet");
    EXPECT_EQ(child<QGroupBox>("GrpIMsg")->title(), "Instant Text");

    auto* pages = child<QTabWidget>("PageControl1");
    // The count includes the hidden log page. It is fatal because widget(i) is null past the end
    // and is dereferenced below.
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->widget(0)->objectName(), "TabSheet4");
    EXPECT_EQ(pages->tabText(0), "Received");
    EXPECT_EQ(pages->widget(1)->objectName(), "TabProdutos");
    EXPECT_EQ(pages->tabText(1), "Produtos");
    EXPECT_EQ(pages->widget(2)->objectName(), "TabConfiguracao");
    EXPECT_EQ(pages->tabText(2), QStringLiteral("Configuração"));

    const QList<QAction*> menu = window_->menuBar()->actions();
    ASSERT_EQ(menu.size(), 1);
    EXPECT_EQ(menu[0]->objectName(), "Start");
    EXPECT_EQ(menu[0]->text(), "Iniciar");
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Tivalo Busca Preço - V. 11"))
        << "FormShow's caption";
}

TEST_F(LayoutTest, TheLogPageIsHiddenAndProdutosIsShownAtStart) {
    // Hiding a tab leaves its page in the widget at its old index, so the pages are looked up by
    // widget and then asked for their visibility.
    auto* pages = child<QTabWidget>("PageControl1");
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(child<QWidget>("TabSheet4"))));
    EXPECT_TRUE(pages->isTabVisible(pages->indexOf(child<QWidget>("TabProdutos"))));
    EXPECT_TRUE(pages->isTabVisible(pages->indexOf(child<QWidget>("TabConfiguracao"))));
    EXPECT_EQ(pages->currentWidget(), child<QWidget>("TabProdutos"));

    // The log is an item view, so being read-only means that no action starts an editor.
    auto* memo = child<QListView>("MemoRecv");
    EXPECT_EQ(memo->editTriggers(), QAbstractItemView::NoEditTriggers) << "read-only";
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// Qt's Ctrl+Tab skips disabled tabs, not hidden ones: from an edit box of
// "Configuração" it would bring the hidden log page forward. No key of the
// tab bar's, from any page the operator can reach, shows that page.
TEST_F(LayoutTest, NoKeyBringsTheHiddenLogPageForward) {
    auto* pages = child<QTabWidget>("PageControl1");
    const QWidget* log = child<QWidget>("TabSheet4");
    // Keyboard focus belongs to the active window, so the setFocus calls below depend on this.
    window_->activateWindow();
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // With Shift held, Tab arrives as Key_Backtab, so the reverse turn is sent that way.
    const Key keys[] = {
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier},
        {"Ctrl+PageDown", Qt::Key_PageDown, Qt::ControlModifier},
        {"Ctrl+PageUp", Qt::Key_PageUp, Qt::ControlModifier},
        {"Left", Qt::Key_Left, Qt::NoModifier},
        {"Right", Qt::Key_Right, Qt::NoModifier},
        {"Home", Qt::Key_Home, Qt::NoModifier},
        {"End", Qt::Key_End, Qt::NoModifier},
    };
    // Where the operator's keyboard focus can be on each reachable page.
    const struct {
        const char* page;
        // ListBConec appears under both pages because it stands outside the page control and keeps
        // its focus whichever page is in front.
        const char* focus;
    } starts[] = {
        {"TabProdutos", "dgListaProduto"}, {"TabProdutos", "BitBtn1"},
        {"TabProdutos", "ListBConec"},     {"TabConfiguracao", "Edit16"},
        {"TabConfiguracao", "Edit21"},     {"TabConfiguracao", "EdtLine1"},
        {"TabConfiguracao", "BtnMsgSend"}, {"TabConfiguracao", "ListBConec"},
    };
    QWidget* tabBar = pages->tabBar();
    for (const auto& start : starts) {
        // 8 starting points, 8 keys, 2 targets and 3 presses make 384 checks.
        for (const Key& key : keys) {
            for (const bool onTheTabBar : {false, true}) {
                // Earlier presses may have turned the page, so each run sets it again, and before
                // the focus: a box on a page that is not in front cannot take it.
                pages->setCurrentWidget(child<QWidget>(start.page));
                QWidget* target = onTheTabBar ? tabBar : child<QWidget>(start.focus);
                target->setFocus();
                // Three presses: around every page and back.
                for (int press = 0; press < 3; ++press) {
                    QTest::keyClick(target, key.key, key.modifiers);
                    // Checked after each press, since a later one could move on from the log page.
                    // The pages are 0 (log), 1 and 2: if the log page were not skipped, Ctrl+Tab
                    // from 1 would reach it on the second press, Ctrl+Shift+Tab on the first.
                    EXPECT_NE(pages->currentWidget(), log)
                        << key.name << " from " << start.page << "/"
                        << (onTheTabBar ? "the tab bar" : start.focus) << ", press " << press + 1;
                }
            }
        }
    }
    // The mouse wheel over the tab bar turns the pages too.
    for (const char* page : {"TabProdutos", "TabConfiguracao"}) {
        // 120 is one notch of an ordinary wheel in Qt's eighths of a degree; the sign gives the
        // direction.
        for (const int delta : {120, -120}) {
            pages->setCurrentWidget(child<QWidget>(page));
            for (int turn = 0; turn < 3; ++turn) {
                QWheelEvent wheel(QPointF(5, 5), tabBar->mapToGlobal(QPointF(5, 5)), QPoint(),
                                  QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                                  false);
                // sendEvent delivers before it returns, so the event can live on the stack and the
                // page can be checked at once.
                QApplication::sendEvent(tabBar, &wheel);
                EXPECT_NE(pages->currentWidget(), log) << "wheel " << delta << " from " << page;
            }
        }
    }
}

TEST_F(LayoutTest, EditBoxesLimitWhatTheOperatorTypes) {
    struct Limit {
        const char* name;
        int maxLength;
    };
    const Limit limits[] = {
        {"Edit16", 15}, {"Edit17", 15}, {"Edit18", 15}, {"Edit19", 20},   {"Edit20", 20},
        {"Edit22", 20}, {"Edit23", 20}, {"Edit21", 2},  {"EdtLine1", 20}, {"EdtLine2", 20},
    };
    for (const Limit& limit : limits) {
        auto* edit = child<QLineEdit>(limit.name);
        EXPECT_EQ(edit->maxLength(), limit.maxLength) << limit.name;
        // The limit counts the whole text, so the box is emptied before the typing is measured.
        edit->clear();
        edit->setFocus();
        // Five characters more than fit, sent as key presses: Edit16 gets 20 and keeps 15, Edit21
        // gets 7 and keeps 2.
        QTest::keyClicks(edit, QString(limit.maxLength + 5, QLatin1Char('7')));
        EXPECT_EQ(edit->text().size(), limit.maxLength) << limit.name;
    }
    // 32767 is QLineEdit's default.
    EXPECT_EQ(child<QLineEdit>("EdtTimeEx")->maxLength(), 32767) << "no limit of its own";
}

TEST_F(LayoutTest, TabRunsDownTheBoxesInScreenOrderThenTheButtons) {
    // The order follows the positions, not the names: Edit22 (y 144) and Edit23 (y 168) come
    // before Edit21 (y 192).
    const char* const order[] = {"Edit16",   "Edit17",   "Edit18",    "Edit19",    "Edit20",
                                 "Edit22",   "Edit23",   "Edit21",    "BtnGetCfg", "BtnSendCfg",
                                 "EdtLine1", "EdtLine2", "EdtTimeEx", "BtnMsgSend"};
    QWidget* widget = child<QWidget>(order[0]);
    for (std::size_t i = 1; i < std::size(order); ++i) {
        // The focus chain also holds widgets that Tab passes over, such as labels, so those are
        // stepped across. The step comes before the test because the current widget accepts Tab
        // itself. The chain is a ring, so the search ends at the latest where it began.
        do {
            widget = widget->nextInFocusChain();
        } while (!(widget->focusPolicy() & Qt::TabFocus));
        // The walk goes on from the widget it reached, so one extra stop in the chain also fails
        // the names after it.
        EXPECT_EQ(widget->objectName(), order[i]) << "after " << order[i - 1];
    }
}

TEST_F(LayoutTest, TheWindowIsFixedInSizeWithAMinimiseButtonOnlyAndCentred) {
    // Measured on the central widget, as the window itself is taller by its menu bar.
    EXPECT_EQ(window_->centralWidget()->size(), QSize(644, 421)) << "the client area";
    EXPECT_EQ(window_->minimumSize(), window_->maximumSize()) << "not resizable";
    const Qt::WindowFlags flags = window_->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);

    EXPECT_EQ(window_->font().pointSize(), 8);
    // QFontInfo describes the font actually found on the system, while QFont only repeats what was
    // asked for.
    EXPECT_FALSE(QFontInfo(window_->font()).fixedPitch()) << "a sans-serif";

    const QRect work = window_->screen()->availableGeometry();
    // The frame with its title bar is what gets centred, within the screen area left free by
    // panels.
    const QPoint offset = window_->frameGeometry().center() - work.center();
    // One pixel is allowed because centres are whole numbers: a frame 644 wide at x 190 on an area
    // 1025 wide has its centre at 511, the area at 512.
    EXPECT_LE(std::abs(offset.x()), 1) << "centred on the work area";
    EXPECT_LE(std::abs(offset.y()), 1);

    EXPECT_EQ(child<TListBox>("ListBConec")->count(), 0);
    EXPECT_EQ(child<TShape>("Shape7")->brushColor(), QColor(Qt::green));
    EXPECT_FALSE(window_->trayIcon().isVisible()) << "hidden at load";
    // The tray icon's picture has to be there even while it is hidden, ready for when it is shown.
    EXPECT_FALSE(window_->trayIcon().icon().isNull()) << "an icon of its own";
    EXPECT_FALSE(window_->windowIcon().isNull());
}

}  // namespace
}  // namespace tivalo::test
