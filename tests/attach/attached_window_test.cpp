// The window attached to a stand-in service on a private system bus,
// offscreen.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>

#include "console/attached_window.h"
#include "console/operator_texts.h"
#include "console/remote_product_model.h"
#include "console/service_link.h"
#include "console/tshape.h"
#include "private_bus.h"
#include "pump_until.h"
#include "recording_presenter.h"
#include "stand_in_service.h"

namespace tivalo {
namespace {

using test::pumpFor;
using test::pumpUntil;
using test::StandInService;

class Attached : public ::testing::Test {
protected:
    void SetUp() override {
        // start() returns the error text, so an empty string means the bus runs. The bus has to be
        // up and set as the system bus before the service or the window's link connects to it.
        ASSERT_EQ(bus_.start(), QString());
        bus_.useAsSystemBus();
        service_.terminals = {QStringLiteral("10.0.0.5 - 7"), QStringLiteral("10.0.0.6 - 8"),
                              QStringLiteral("10.0.0.7 - 9")};
        // Runs parallel to `terminals`: entry i of both describes one terminal, so the first list
        // line stands for socket 7. Tests that change one change the other with it.
        service_.sockets = {7, 8, 9};
        service_.line1 = QStringLiteral("Bem-vindo");
        service_.line2 = QStringLiteral("Ofertas");
        service_.timeEx = QStringLiteral("5");
        service_.columns = {{QStringLiteral("codigo"), QStringLiteral("Código"), 13, 0},
                            {QStringLiteral("descricao"), QStringLiteral("Descrição"), 40, 0},
                            {QStringLiteral("preco"), QStringLiteral("Preço"), 10, 2}};
        // More rows than one page holds, so the paging test can tell a single page from the whole
        // list.
        service_.rows = 1000;
        // Row 3 gives "r3" in columns 0 and 1 and "3.5" in column 2. The decimal point matters:
        // the grid test expects the window to show it as a comma.
        service_.cell = [](int row, int column) {
            return column == 2 ? QStringLiteral("%1.5").arg(row) : QStringLiteral("r%1").arg(row);
        };
        service_.log = {QStringLiteral("line 0"), QStringLiteral("line 1")};
        ASSERT_TRUE(service_.serve());
    }

    // Opens the window and waits until it shows the service's state.
    void open() {
        // The window is created here and not in SetUp, so that a test can first change the state
        // the window will find when it attaches.
        window_ = std::make_unique<AttachedWindow>(presenter_, std::make_unique<ServiceLink>(),
                                                   [] { return false; });
        window_->show();
        ASSERT_TRUE(pumpUntil([&] { return window_->link().isAttached(); }));
        // Past the calls the attach starts (the grid's columns and pages).
        ASSERT_TRUE(pumpUntil([&] { return window_->products().columnCount() > 0; }));
    }

    template <class T>
    T* child(const char* name) {
        // Widgets are found by object name, so renaming one in the window breaks these tests at
        // run time and not at compile time.
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        // An EXPECT, because gtest's ASSERT macros return without a value and can't be used in a
        // function that returns one.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QStringList listed() {
        QStringList out;
        auto* list = child<QListWidget>("ListBConec");
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }
    // Qt gives -1 when no row is current, which is what the empty list in the selection test
    // expects.
    int highlighted() { return child<QListWidget>("ListBConec")->currentRow(); }
    void click(int row) {
        auto* list = child<QListWidget>("ListBConec");
        // setCurrentRow emits no click signal, so the window's click handler is called by hand
        // afterwards, once the row it concerns is current.
        list->setCurrentRow(row);
        window_->ListBConecClick();
    }
    QStringList logShown() {
        QStringList out;
        // Reads the view's model and not what is painted, so lines scrolled out of sight count
        // too.
        auto* view = child<QAbstractItemView>("MemoRecv");
        for (int row = 0; row < view->model()->rowCount(); ++row)
            out << view->model()->index(row, 0).data().toString();
        return out;
    }
    QColor circle() { return child<TShape>("Shape7")->brushColor(); }
    bool called(const QString& method, int times = 1) {
        // Counts accumulate over the whole test, so waiting for a second call needs times = 2. The
        // test is "at least"; where an exact number matters, the tests compare count() themselves.
        return pumpUntil([&] { return service_.count(method) >= times; });
    }

    // Members are destroyed in reverse order: the window goes first, while the presenter it
    // reports to, the service and the bus still exist.
    PrivateBus bus_{test::standInPolicy()};
    StandInService service_;
    test::RecordingPresenter presenter_;
    std::unique_ptr<AttachedWindow> window_;
};

TEST_F(Attached, ShowsTheServiceStateInTheSameWindow) {
    open();
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Tivalo Busca Preço - V. 11"));
    EXPECT_EQ(child<QLabel>("StatusLine")->text(), AttachedWindow::attachedText());
    EXPECT_EQ(listed(), service_.terminals);
    EXPECT_EQ(child<QLineEdit>("EdtLine1")->text(), QStringLiteral("Bem-vindo"));
    EXPECT_EQ(child<QLineEdit>("EdtTimeEx")->text(), QStringLiteral("5"));
    EXPECT_EQ(logShown(), service_.log);
    // The row count is known in full at once, although the cells arrive page by page.
    EXPECT_EQ(window_->products().rowCount(), 1000);
    EXPECT_TRUE(child<QAction>("Start")->isEnabled()) << "the service's server is not running";
    EXPECT_TRUE(presenter_.boxes.empty());
}

// The standalone rules, on the list the service sends: the selected
// terminal stays while listed, else the first entry; none when empty; a
// click selects.
TEST_F(Attached, KeepsItsOwnSelectionAcrossRefreshedLists) {
    open();
    // Nothing has been clicked yet, so the first entry, socket 7, is selected by default.
    EXPECT_EQ(window_->selectedTerminal(), 7);
    EXPECT_EQ(highlighted(), 0);
    click(2);
    EXPECT_EQ(window_->selectedTerminal(), 9);

    // The steps build on each other: each starts from the selection the one before left. Socket 9
    // is at row 2 after the click, moves to row 0 in {9, 7} and returns to row 2 in {5, 6, 9}. In
    // the last step 9 is listed again but 8 is selected: a choice once lost is not restored.
    const struct {
        const char* what;
        QList<int> sockets;
        int selected;
        int highlighted;
    } steps[] = {
        {"moved up the list", {9, 7}, 9, 0},
        {"a terminal joins before it", {5, 6, 9}, 9, 2},
        {"it leaves: the first entry", {5, 6}, 5, 0},
        {"none listed", {}, -1, -1},
        {"listed again: the first", {8, 9}, 8, 0},
    };
    for (const auto& step : steps) {
        service_.sockets = step.sockets;
        service_.terminals.clear();
        for (const int sock : step.sockets) service_.terminals << QStringLiteral("t %1").arg(sock);
        service_.sendTerminals();
        // Each step's texts differ from those of the step before, so the wait can't be met by the
        // old list.
        ASSERT_TRUE(pumpUntil([&] { return listed() == service_.terminals; })) << step.what;
        EXPECT_EQ(window_->selectedTerminal(), step.selected) << step.what;
        EXPECT_EQ(highlighted(), step.highlighted) << step.what;
    }
}

TEST_F(Attached, SendsTheInstantTextAndShowsTheService) {
    open();
    // The accented letters also check that text crosses the bus unharmed.
    child<QLineEdit>("EdtLine1")->setText(QStringLiteral("Promoção"));
    child<QLineEdit>("EdtLine2")->setText(QStringLiteral("Leve 3"));
    child<QLineEdit>("EdtTimeEx")->setText(QStringLiteral("9"));
    child<QPushButton>("BtnMsgSend")->click();
    ASSERT_TRUE(called(QStringLiteral("SendInstantText")));
    // The time travels as the text typed in the box, not as a number.
    EXPECT_EQ(service_.callsOf(QStringLiteral("SendInstantText")).front().arguments,
              (QList<QVariant>{QStringLiteral("Promoção"), QStringLiteral("Leve 3"),
                               QStringLiteral("9")}));

    // Another window's text, longer than the boxes' typing limit: shown whole.
    service_.line1 = QString(30, QLatin1Char('x'));
    service_.line2 = QStringLiteral("b");
    service_.timeEx = QStringLiteral("3");
    service_.sendInstantText();
    // "b" differs from the "Leve 3" typed above, so seeing it proves the new text arrived; the
    // other two boxes are compared only after that.
    ASSERT_TRUE(pumpUntil([&] { return child<QLineEdit>("EdtLine2")->text() == "b"; }));
    EXPECT_EQ(child<QLineEdit>("EdtLine1")->text(), service_.line1);
    EXPECT_EQ(child<QLineEdit>("EdtTimeEx")->text(), QStringLiteral("3"));
}

TEST_F(Attached, ReceivesAndSendsTheSelectedTerminalsConfiguration) {
    open();
    // Row 1 is socket 8, the number expected in both calls below.
    click(1);
    child<QPushButton>("BtnGetCfg")->click();
    ASSERT_TRUE(called(QStringLiteral("RequestConfig")));
    EXPECT_EQ(service_.callsOf(QStringLiteral("RequestConfig")).front().arguments.value(0), 8);
    // Yellow stands for a request still waiting for its reply; the matching reply turns the circle
    // green.
    EXPECT_EQ(circle(), QColor(Qt::yellow));

    // The order is that of the bus call, and the boxes' numbers don't follow it: Edit16 shows
    // entry 0, Edit19 entry 3, Edit22 entry 5 and Edit21 entry 7.
    const QStringList texts = {"10.0.0.1", "10.0.0.6",  "255.255.255.0", "T1",
                               "T2",       "T3",        "T4",            "12"};
    service_.sendConfig(9, texts);  // not the terminal asked for
    service_.sendConfig(8, texts);
    ASSERT_TRUE(pumpUntil([&] { return circle() == QColor(Qt::green); }));
    EXPECT_EQ(child<QLineEdit>("Edit16")->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(child<QLineEdit>("Edit22")->text(), QStringLiteral("T3"));
    EXPECT_EQ(child<QLineEdit>("Edit21")->text(), QStringLiteral("12"));

    child<QLineEdit>("Edit19")->setText(QStringLiteral("Novo"));
    child<QPushButton>("BtnSendCfg")->click();
    ASSERT_TRUE(called(QStringLiteral("WriteConfig")));
    const auto write = service_.callsOf(QStringLiteral("WriteConfig")).front().arguments;
    EXPECT_EQ(write.value(0), 8);
    // Only entry 3 was edited, so the other seven must go back exactly as they were received.
    QStringList sent = texts;
    sent[3] = QStringLiteral("Novo");
    EXPECT_EQ(write.value(1).toStringList(), sent);
}

TEST_F(Attached, AsksToChooseATerminalAndShowsTheServicesRefusal) {
    // Emptied before open(), so the window attaches with no terminal to select.
    service_.terminals.clear();
    service_.sockets.clear();
    open();
    child<QPushButton>("BtnGetCfg")->click();
    child<QPushButton>("BtnSendCfg")->click();
    ASSERT_TRUE(pumpUntil([&] { return presenter_.boxes.size() >= 2; }));
    EXPECT_EQ(presenter_.messages(),
              (QStringList{"Escolha o Terminal.", "Escolha o Terminal."}));
    // The window refuses by itself when nothing is selected; the request never reaches the bus.
    EXPECT_EQ(service_.count(QStringLiteral("RequestConfig")), 0);

    // The terminal went from the service's list before the window heard.
    service_.terminals = {QStringLiteral("t 4")};
    service_.sockets = {4};
    service_.sendTerminals();
    ASSERT_TRUE(pumpUntil([&] { return window_->selectedTerminal() == 4; }));
    service_.failures[QStringLiteral("WriteConfig")] = {
        QString::fromLatin1(bus_error::kNoTerminal), QStringLiteral("Escolha o Terminal."), {}};
    child<QPushButton>("BtnSendCfg")->click();
    ASSERT_TRUE(pumpUntil([&] { return presenter_.boxes.size() >= 3; }));
    EXPECT_EQ(presenter_.boxes.back().kind, test::ShownBox::Message);
    EXPECT_EQ(presenter_.boxes.back().text, QStringLiteral("Escolha o Terminal."));
}

TEST_F(Attached, ReloadsWithTheOutcome) {
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    service_.loadedAt = today + QStringLiteral("T11:04:00");
    open();
    // The reply is held until answerReload, which leaves time to see the busy state: the button
    // disabled and the wait cursor shown.
    service_.holdReload = true;
    auto* button = child<QPushButton>("BitBtn1");
    button->click();
    ASSERT_TRUE(called(QStringLiteral("Reload")));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(window_->cursor().shape(), Qt::WaitCursor);
    button->click();  // disabled: nothing more
    // That something does not happen can't be waited for as a condition, so events run for a while
    // to let a stray second call arrive.
    pumpFor(50);
    EXPECT_EQ(service_.count(QStringLiteral("Reload")), 1);

    // Failing: the service's words first, then what the terminals are
    // answered from (the list the service loaded at 11:04, as it said when
    // the window attached) and what to check.
    service_.answerReload(StandInService::Failure{QString::fromLatin1(bus_error::kReloadFailed),
                                                  QStringLiteral("Erro ao carregar produtos."),
                                                  QStringLiteral("connection refused")});
    // The button and the box are awaited separately, so the test doesn't depend on which comes
    // first.
    ASSERT_TRUE(pumpUntil([&] { return button->isEnabled(); }));
    EXPECT_NE(window_->cursor().shape(), Qt::WaitCursor);
    ASSERT_TRUE(pumpUntil([&] { return !presenter_.boxes.empty(); }));
    EXPECT_EQ(presenter_.boxes.back().kind, test::ShownBox::Error);
    EXPECT_EQ(presenter_.boxes.back().text, QStringLiteral("Erro ao carregar produtos."));
    EXPECT_EQ(presenter_.boxes.back().reason,
              reloadFailureShown(QStringLiteral("connection refused"),
                                 QDateTime::fromString(service_.loadedAt, Qt::ISODate)));
    EXPECT_TRUE(presenter_.boxes.back().reason.startsWith(QStringLiteral("connection refused")));
    EXPECT_TRUE(presenter_.boxes.back().reason.contains(QStringLiteral("11:04")));

    button->click();
    // The count includes the failed reload, hence 2. Replies are still held, and answerReload
    // without a failure completes this one.
    ASSERT_TRUE(called(QStringLiteral("Reload"), 2));
    service_.answerReload();
    ASSERT_TRUE(pumpUntil([&] { return presenter_.boxes.size() >= 2; }));
    EXPECT_EQ(presenter_.boxes.back().kind, test::ShownBox::Message);
    EXPECT_EQ(presenter_.boxes.back().text, QStringLiteral("Lista de Produtos Atualizada"));
    EXPECT_TRUE(button->isEnabled());

    // The minute's reload, failing: the box, as the window over the engine
    // shows it; one that completed opens none.
    const std::size_t before = presenter_.boxes.size();
    // The first signal has no error and carries the time 11:30; the second is a failure without a
    // time. Their order matters: the failure's box must name 11:30, no longer the 11:04 known
    // since attaching.
    service_.sendReloadEnded({}, {}, today + QStringLiteral("T11:30:00"));
    service_.sendReloadEnded(QStringLiteral("Erro ao carregar produtos."),
                             QStringLiteral("timeout"));
    ASSERT_TRUE(pumpUntil([&] { return presenter_.boxes.size() > before; }));
    pumpFor(50);
    // Exactly one more box: the completed reload opened none, and the short pump before this would
    // have let a late one appear.
    ASSERT_EQ(presenter_.boxes.size(), before + 1);
    EXPECT_EQ(presenter_.boxes.back().kind, test::ShownBox::Error);
    // A reload that completed since moves the time the list is from.
    EXPECT_TRUE(presenter_.boxes.back().reason.startsWith(QStringLiteral("timeout")));
    EXPECT_TRUE(presenter_.boxes.back().reason.contains(QStringLiteral("11:30")));
}

TEST_F(Attached, StartsTheServersWhileItIsNotRunning) {
    open();
    auto* start = child<QAction>("Start");
    // The start fails, so the action stays enabled until the service reports that its server runs.
    service_.failures[QStringLiteral("StartServer")] = {
        QString::fromLatin1(bus_error::kServerStart), QStringLiteral("Falha ao Iniciar Servidor"),
        QStringLiteral("address in use")};
    start->trigger();
    ASSERT_TRUE(pumpUntil([&] { return !presenter_.boxes.empty(); }));
    EXPECT_EQ(presenter_.boxes.back().kind, test::ShownBox::Error);
    EXPECT_EQ(presenter_.boxes.back().reason, QStringLiteral("address in use"));

    service_.sendServerState(true);
    ASSERT_TRUE(pumpUntil([&] { return !start->isEnabled(); }));
    // Triggering a disabled action does nothing, so the single call counted below is the failed
    // one from before.
    start->trigger();
    pumpFor(50);
    EXPECT_EQ(service_.count(QStringLiteral("StartServer")), 1);
}

TEST_F(Attached, PagesTheGridAroundWhatItShowsAndFollowsFoundRows) {
    open();
    auto* view = child<QTableView>("dgListaProduto");
    RemoteProductModel& model = window_->products();
    ASSERT_TRUE(pumpUntil([&] { return model.index(0, 0).data().toString() == "r0"; }));
    // Collects the first row of every page requested so far. In a Rows call argument 0 is the
    // list's generation, 1 the first row and 2 the number of rows, which must be a full page each
    // time.
    const auto pagesAsked = [&] {
        std::vector<quint32> firsts;
        for (const auto& call : service_.callsOf(QStringLiteral("Rows"))) {
            EXPECT_EQ(call.arguments.value(2).toUInt(), RemoteProductModel::kPageRows);
            firsts.push_back(call.arguments.value(1).toUInt());
        }
        return firsts;
    };
    EXPECT_EQ(pagesAsked(), std::vector<quint32>{0}) << "one page for the rows shown";
    EXPECT_EQ(model.index(3, 2).data().toString(), QStringLiteral("3,5"))
        << "the window's decimal separator in floating-point cells";
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Descrição"));

    service_.sendRowFound(550);
    ASSERT_TRUE(pumpUntil([&] { return view->currentIndex().row() == 550; }));
    EXPECT_EQ(model.indicatedRow(), 550);
    ASSERT_TRUE(pumpUntil([&] { return model.index(550, 0).data().toString() == "r550"; }));
    // Row 550 lies in the page that starts at 500. The request goes straight there, without asking
    // for the rows between.
    EXPECT_EQ(pagesAsked().back(), 500u);
    // Pages already here are not asked for again.
    const std::size_t asked = pagesAsked().size();
    // Going back to row 0 needs the first page again, which the model must still hold.
    view->scrollTo(model.index(0, 0));
    pumpFor(50);
    (void)model.index(0, 0).data();
    EXPECT_EQ(pagesAsked().size(), asked);

    // A new list: the old pages go, the new generation is asked for.
    service_.cell = [](int row, int) { return QStringLiteral("n%1").arg(row); };
    // Generation 2 with 40 rows. The cells now begin with "n", so an old page left in the model
    // would show up as "r0".
    service_.sendProductsReplaced(2, 40);
    ASSERT_TRUE(pumpUntil([&] { return model.rowCount() == 40; }));
    ASSERT_TRUE(pumpUntil([&] { return model.index(0, 0).data().toString() == "n0"; }));
    EXPECT_EQ(service_.callsOf(QStringLiteral("Rows")).back().arguments.value(0).toULongLong(),
              2u);
    // Row 55 doesn't exist among 40 rows and must be passed over. Row 12 is sent after it, so
    // reaching 12 shows that the bad row did not stop the window from following.
    service_.sendRowFound(55);  // beyond the new list's end
    service_.sendRowFound(12);
    ASSERT_TRUE(pumpUntil([&] { return view->currentIndex().row() == 12; }));
}

TEST_F(Attached, AttachesAgainAfterAMissedEvent) {
    open();
    ASSERT_EQ(service_.count(QStringLiteral("Attach")), 1);
    service_.terminals = {QStringLiteral("t 11")};
    service_.sockets = {11};
    // The number skips one, so the window sees a gap and can't rely on what it has. It attaches
    // again and takes the whole state anew.
    service_.sendTerminals(service_.event + 2);  // one event lost on the way
    ASSERT_TRUE(called(QStringLiteral("Attach"), 2));
    ASSERT_TRUE(pumpUntil([&] { return listed() == QStringList{"t 11"}; }));
    EXPECT_EQ(logShown(), service_.log) << "no line twice after attaching again";

    // In order again from the new state on.
    service_.line1 = QStringLiteral("depois");
    // This event follows on from the number in the new state, so it must be applied without a
    // third Attach.
    service_.sendInstantText();
    ASSERT_TRUE(pumpUntil([&] { return child<QLineEdit>("EdtLine1")->text() == "depois"; }));
    EXPECT_EQ(service_.count(QStringLiteral("Attach")), 2);
}

TEST_F(Attached, AsksForLogLinesItMissed) {
    open();
    service_.addLog({QStringLiteral("line 2")});
    service_.addLog({QStringLiteral("line 3"), QStringLiteral("line 4")}, true);  // lost
    service_.addLog({QStringLiteral("line 5")});
    ASSERT_TRUE(called(QStringLiteral("LogSince")));
    EXPECT_EQ(service_.callsOf(QStringLiteral("LogSince")).front().arguments.value(0), 3u);
    ASSERT_TRUE(pumpUntil([&] { return logShown().size() == 6; }));
    service_.addLog({QStringLiteral("line 6")});
    ASSERT_TRUE(pumpUntil([&] { return logShown().size() == 7; }));
    EXPECT_EQ(logShown(), service_.log);

    child<QPushButton>("BtnClearMemo")->click();
    EXPECT_TRUE(logShown().isEmpty());
    service_.addLog({QStringLiteral("line 7")});
    ASSERT_TRUE(pumpUntil([&] { return logShown() == QStringList{"line 7"}; }));
}

TEST_F(Attached, SaysAtOnceWhenTheServiceStopsAndAttachesWhenItIsBack) {
    open();
    RemoteProductModel& model = window_->products();
    ASSERT_TRUE(pumpUntil([&] { return model.index(0, 0).data().toString() == "r0"; }));
    service_.leave();
    ASSERT_TRUE(pumpUntil([&] { return !window_->link().isAttached(); }));
    EXPECT_EQ(window_->statusText(), AttachedWindow::goneText());
    // These four all need the service, so none may be left usable while it is away.
    for (const char* name : {"BtnGetCfg", "BtnSendCfg", "BtnMsgSend", "BitBtn1"})
        EXPECT_FALSE(child<QPushButton>(name)->isEnabled()) << name;
    EXPECT_FALSE(child<QAction>("Start")->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return !presenter_.boxes.empty(); }));
    // The whole list is compared, so losing the service must open one box and no more.
    EXPECT_EQ(presenter_.messages(), QStringList{AttachedWindow::goneBoxText().shown});

    // Back, restarted: a new state, its numbering from the start.
    service_.calls.clear();
    // The numbering starts over, as in a new process. The window has to take the count from the
    // new state and not wait for numbers above the old ones.
    service_.event = 0;
    service_.terminals = {QStringLiteral("t 21")};
    service_.sockets = {21};
    service_.log = {QStringLiteral("new 0")};
    service_.serverRunning = true;
    service_.cell = [](int row, int) { return QStringLiteral("new%1").arg(row); };
    ASSERT_TRUE(service_.serve());
    ASSERT_TRUE(pumpUntil([&] { return window_->link().isAttached(); }));
    EXPECT_EQ(window_->statusText(), AttachedWindow::attachedText());
    EXPECT_EQ(listed(), QStringList{"t 21"});
    EXPECT_EQ(window_->selectedTerminal(), 21);
    // The lines already shown stay, and the new service's log is added after them.
    EXPECT_EQ(logShown(), (QStringList{"line 0", "line 1", "new 0"}));
    EXPECT_TRUE(child<QPushButton>("BtnGetCfg")->isEnabled());
    EXPECT_FALSE(child<QAction>("Start")->isEnabled()) << "its server runs";
    // The same generation and size, but another service's list.
    EXPECT_TRUE(pumpUntil([&] { return model.index(0, 0).data().toString() == "new0"; }));

    service_.terminals = {QStringLiteral("t 22")};
    service_.sockets = {22};
    // One more event after the restart checks that the window follows the new numbering.
    service_.sendTerminals();
    ASSERT_TRUE(pumpUntil([&] { return listed() == QStringList{"t 22"}; }));
}

TEST_F(Attached, AttachesAgainAfterTheBusRestarts) {
    open();
    bus_.stop();
    ASSERT_TRUE(pumpUntil([&] { return !window_->link().isAttached(); }));
    EXPECT_EQ(window_->statusText(), AttachedWindow::goneText());
    service_.leave();
    ASSERT_EQ(bus_.start(), QString());
    service_.terminals = {QStringLiteral("t 31")};
    service_.sockets = {31};
    ASSERT_TRUE(service_.serve());
    ASSERT_TRUE(pumpUntil([&] { return window_->link().isAttached(); }));
    EXPECT_EQ(listed(), QStringList{"t 31"});
    EXPECT_EQ(window_->statusText(), AttachedWindow::attachedText());
}

TEST_F(Attached, ClosingEndsTheWindowAlone) {
    open();
    bool closed = false;
    QObject::connect(window_.get(), &AttachedWindow::closed, [&] { closed = true; });
    window_->close();
    // No events are pumped before this check, so the signal has to be emitted within close()
    // itself. Detach crosses the bus and therefore has to be waited for.
    EXPECT_TRUE(closed);
    ASSERT_TRUE(called(QStringLiteral("Detach")));
}

TEST(AttachedWaiting, WaitsForTheServiceAndAttachesOnceItIsOnTheBus) {
    // The fixture isn't used, because its SetUp already puts the service on the bus; here the
    // window must come first.
    PrivateBus bus(test::standInPolicy());
    ASSERT_EQ(bus.start(), QString());
    bus.useAsSystemBus();
    test::RecordingPresenter presenter;
    AttachedWindow window(presenter, std::make_unique<ServiceLink>(), [] { return false; });
    bool shown = false;
    QObject::connect(&window, &AttachedWindow::attachedShown, [&] { shown = true; });
    pumpFor(100);
    EXPECT_EQ(window.statusText(), AttachedWindow::waitingText());
    EXPECT_FALSE(window.link().isAttached());

    StandInService service;
    service.terminals = {QStringLiteral("t 1")};
    service.sockets = {1};
    ASSERT_TRUE(service.serve());
    // Waits for the window's own signal and not for isAttached, so the status text is read once
    // the attached state is shown.
    ASSERT_TRUE(pumpUntil([&] { return shown; }));
    EXPECT_EQ(window.statusText(), AttachedWindow::attachedText());
    EXPECT_TRUE(presenter.boxes.empty());
}

}  // namespace
}  // namespace tivalo
