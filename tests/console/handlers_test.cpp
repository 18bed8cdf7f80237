// The main window's handlers: closing, "Atualizar", "&Clear", the product
// grid following the price lookups, the terminal list, the configuration
// and instant-text buttons, and a failing poll tick.
#include <sys/eventfd.h>
#include <pthread.h>
#include <unistd.h>

#include <QAction>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/message_log.h"
#include "console/product_grid.h"
#include "console/tlistbox.h"
#include "console/tshape.h"
#include "console_fixture.h"
#include "fake_termlink.h"
#include "pump_until.h"

namespace tivalo::test {
namespace {

const QString kClosedDataset =
    QStringLiteral("QProduto: Cannot perform this operation on a closed dataset.");

using HandlersTest = ConsoleTest;

using test::pumpFor;

// The grid row that shows `barcode`, -1 when none.
int gridRowOf(QTableView* grid, const QString& barcode) {
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        if (grid->model()->index(row, 0).data().toString() == barcode) return row;
    return -1;
}

TEST_F(HandlersTest, ClosingWithAnEmptyDisplayTimeShowsTheErrorAndKeepsTheWindowOpen) {
    TFPrincipal& window = createWindow();
    window.show();
    QSignalSpy ended(&window, &TFPrincipal::closed);
    child<QLineEdit>("EdtLine1")->setText(QStringLiteral("Nova oferta"));
    child<QLineEdit>("EdtLine2")->setText(QStringLiteral("Só hoje"));
    child<QLineEdit>("EdtTimeEx")->clear();

    EXPECT_FALSE(window.close());
    processEvents();
    EXPECT_EQ(presenter_.errors(), QStringList{"'' is not a valid integer value."});
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(ended.count(), 0);
    EXPECT_EQ(bp("line1"), "Nova oferta") << "written before the failing conversion";
    EXPECT_EQ(bp("line2"), QStringLiteral("Só hoje"));
    EXPECT_EQ(bp("timeex"), "6");

    // The operator corrects the field and closes again.
    child<QLineEdit>("EdtTimeEx")->setText(QStringLiteral("$10"));
    const std::size_t libraryCalls = fake_termlink::state().calls.size();
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(bp("timeex"), "16");
    EXPECT_EQ(fake_termlink::state().calls.size(), libraryCalls) << "no library call at exit";
}

TEST_F(HandlersTest, InstantTextLongerThanItsBoxLimitIsKeptWhole) {
    writeSettings(QStringLiteral("[BP]\nline1=Promoção de inverno em toda a loja\nline2=x\n"));
    TFPrincipal& window = createWindow();
    EXPECT_EQ(child<QLineEdit>("EdtLine1")->text(),
              QStringLiteral("Promoção de inverno em toda a loja"));
    EXPECT_TRUE(window.close());
    EXPECT_EQ(bp("line1"), QStringLiteral("Promoção de inverno em toda a loja"));
    EXPECT_EQ(bp("timeex"), "4");
}

TEST_F(HandlersTest, AtualizarReloadsTheProductsAndThenShowsItsBox) {
    createWindow();
    auto* grid = child<QTableView>("dgListaProduto");
    ASSERT_EQ(grid->model()->rowCount(), 3);
    db_->query(
        "insert into produto (codproduto, descricao, preco) values (4, 'Leite integral 1L', 4.99);"
        "insert into codigobarra (codproduto, codigobarra) values (4, '7891025101234');");

    int rowsAtTheBox = -1;
    presenter_.whileOpen = [&](const ShownBox&) { rowsAtTheBox = grid->model()->rowCount(); };
    child<QPushButton>("BitBtn1")->click();
    EXPECT_TRUE(pumpUntil([&] { return !presenter_.boxes.empty(); }));
    EXPECT_EQ(presenter_.messages(), QStringList{"Lista de Produtos Atualizada"});
    EXPECT_EQ(rowsAtTheBox, 4) << "the box follows the reload";
    EXPECT_EQ(grid->model()->rowCount(), 4);
    EXPECT_GE(gridRowOf(grid, QStringLiteral("7891025101234")), 0);
    processEvents();
    EXPECT_TRUE(presenter_.errors().isEmpty());
}

TEST_F(HandlersTest, AtualizarFailingShowsTheErrorBoxInsteadOfItsMessage) {
    createWindow();
    db_->query("alter table codigobarra rename to codigobarra_gone");

    child<QPushButton>("BitBtn1")->click();
    EXPECT_TRUE(pumpUntil([&] { return !presenter_.boxes.empty(); }));
    EXPECT_TRUE(presenter_.messages().isEmpty());
    ASSERT_EQ(presenter_.errors().size(), 1);
    EXPECT_TRUE(presenter_.errors()[0].contains("codigobarra"))
        << presenter_.errors()[0].toStdString();
    EXPECT_EQ(child<QTableView>("dgListaProduto")->model()->rowCount(), 3)
        << "the last good list stays";
    EXPECT_TRUE(child<QPushButton>("BitBtn1")->isEnabled()) << "ready for another try";
}

// Every thread started from now on asks for a stack larger than the
// address space: none can start. Restored at the end.
class NoRoomForAThread {
public:
    NoRoomForAThread() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        holds_ = pthread_attr_setstacksize(&huge, std::size_t{1} << 50) == 0 &&
                 pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
    }
    ~NoRoomForAThread() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    NoRoomForAThread(const NoRoomForAThread&) = delete;
    NoRoomForAThread& operator=(const NoRoomForAThread&) = delete;
    bool holds() const { return holds_; }

private:
    pthread_attr_t saved_{};
    bool holds_ = false;
};

// "Atualizar" whose reload cannot start (no thread for it): the error box,
// and the button and the cursor come back at once.
TEST_F(HandlersTest, AtualizarThatCannotStartItsReloadLeavesNeitherTheWaitNorTheButtonOff) {
    TFPrincipal& window = createWindow();
    auto* button = child<QPushButton>("BitBtn1");
    {
        NoRoomForAThread noRoom;
        ASSERT_TRUE(noRoom.holds());
        button->click();
    }
    EXPECT_FALSE(dm_->reloading()) << "no reload started";
    EXPECT_NE(window.cursor().shape(), Qt::WaitCursor);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(pumpUntil([&] { return !presenter_.boxes.empty(); }));
    EXPECT_TRUE(presenter_.messages().isEmpty());
    EXPECT_EQ(presenter_.errors().size(), 1) << presenter_.errors().join(u'|').toStdString();
    EXPECT_EQ(child<QTableView>("dgListaProduto")->model()->rowCount(), 3)
        << "the last good list stays";
}

// A session of the test's own holds the lock on the barcode table: the
// console's reloads wait in the server at their product query until it is
// released.
class HeldReloads {
public:
    explicit HeldReloads(TestDatabase& db) : db_(db) {
        db_.query("begin; lock table codigobarra in access exclusive mode");
    }
    ~HeldReloads() { release(); }
    HeldReloads(const HeldReloads&) = delete;
    HeldReloads& operator=(const HeldReloads&) = delete;

    void release() {
        if (!held_) return;
        held_ = false;
        db_.query("commit");
    }
    // The console's sessions that wait for the lock.
    int waiting() const {
        const auto rows = db_.query(
            "select count(*) from pg_stat_activity where datname = $1 and application_name = "
            "'buscapreco' and wait_event_type = 'Lock'",
            {db_.name().toStdString()});
        return std::stoi(rows.at(0).at(0).value_or("0"));
    }

private:
    TestDatabase& db_;
    bool held_ = true;
};

// While "Atualizar" reloads, its button is disabled and the window shows the
// wait cursor; a second click (through the button, or the handler reached
// otherwise) starts nothing and gets nothing; the poll goes on. At the
// reload's end the button and the cursor come back, then the one message box.
TEST_F(HandlersTest, AtualizarIsBusyWhileItsReloadRunsAndASecondClickStartsNothing) {
    TFPrincipal& window = createWindow();
    db_->query("update produto set preco = 13.75 where codproduto = 1");
    QSignalSpy replaced(&dm_->QProduto(), &ProductList::rowsReplaced);
    HeldReloads held(*db_);
    auto* button = child<QPushButton>("BitBtn1");
    const auto polls = [] { return fake_termlink::countCalls("bReceiveBarcode"); };
    bool busyAtTheBox = true;
    presenter_.whileOpen = [&](const ShownBox&) {
        busyAtTheBox = !button->isEnabled() || window.cursor().shape() == Qt::WaitCursor;
    };

    button->click();
    ASSERT_TRUE(pumpUntil([&] { return held.waiting() == 1; }));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(window.cursor().shape(), Qt::WaitCursor);
    button->click();
    window.BitBtn1Click();
    const int pollsAtTheLock = polls();
    EXPECT_TRUE(pumpUntil([&] { return polls() >= pollsAtTheLock + 5; })) << "the poll goes on";
    EXPECT_TRUE(presenter_.boxes.empty()) << "no outcome while the reload waits";
    EXPECT_EQ(held.waiting(), 1) << "one reload in the server";
    EXPECT_EQ(replaced.count(), 0);

    held.release();
    EXPECT_TRUE(pumpUntil([&] { return !presenter_.boxes.empty() && !dm_->reloading(); }));
    processEvents();
    EXPECT_EQ(presenter_.messages(), QStringList{"Lista de Produtos Atualizada"});
    EXPECT_TRUE(presenter_.errors().isEmpty());
    EXPECT_FALSE(busyAtTheBox) << "the button and the cursor are back before the box";
    EXPECT_TRUE(button->isEnabled());
    EXPECT_NE(window.cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(replaced.count(), 1) << "the list swapped in once";
    auto* grid = child<QTableView>("dgListaProduto");
    EXPECT_EQ(grid->model()->index(gridRowOf(grid, kCafeBarcode), 2).data().toString(),
              QStringLiteral("13,75"));
}

// The window closed while the reload of "Atualizar" waits in the server:
// its end later tells the window nothing (it is gone) and opens no box.
TEST_F(HandlersTest, AReloadThatEndsAfterTheWindowWentTellsNobody) {
    createWindow();
    HeldReloads held(*db_);
    child<QPushButton>("BitBtn1")->click();
    ASSERT_TRUE(pumpUntil([&] { return held.waiting() == 1; }));
    window_.reset();
    held.release();
    EXPECT_TRUE(pumpUntil([&] { return !dm_->reloading(); }));
    processEvents();
    EXPECT_TRUE(presenter_.boxes.empty());
}

// The reload's tick returns at once: the poll runs beside the reload while
// it waits in the server, never inside the reload's tick.
TEST_F(HandlersTest, AReloadTickReturnsAtOnceAndThePollRunsBesideIt) {
    TFPrincipal& window = createWindow();
    const auto polls = [] { return fake_termlink::countCalls("bReceiveBarcode"); };
    HeldReloads held(*db_);

    const int pollsBefore = polls();
    window.Timer3Timer();
    EXPECT_EQ(polls(), pollsBefore) << "no poll inside the reload's tick";
    EXPECT_TRUE(dm_->reloading());
    ASSERT_TRUE(pumpUntil([&] { return held.waiting() == 1; }));
    const int pollsAtTheLock = polls();
    EXPECT_TRUE(pumpUntil([&] { return polls() >= pollsAtTheLock + 5; }));
    EXPECT_EQ(held.waiting(), 1) << "the polls ran while the reload waited";

    held.release();
    EXPECT_TRUE(pumpUntil([&] { return !dm_->reloading(); }));
    processEvents();
    EXPECT_TRUE(presenter_.boxes.empty());
}

TEST_F(HandlersTest, TheReloadTickShowsNoMessage) {
    TFPrincipal& window = createWindow();
    db_->query("update produto set preco = 13.75 where codproduto = 1");
    window.Timer3Timer();
    EXPECT_TRUE(pumpUntil([&] { return !dm_->reloading(); }));
    processEvents();
    EXPECT_TRUE(presenter_.boxes.empty());
    auto* grid = child<QTableView>("dgListaProduto");
    const int row = gridRowOf(grid, kCafeBarcode);
    ASSERT_GE(row, 0);
    EXPECT_EQ(grid->model()->index(row, 2).data().toString(), QStringLiteral("13,75"));
}

// The handlers are reached through the timers themselves, not only when a
// test calls them.
TEST_F(HandlersTest, EachTimersTickRunsItsHandler) {
    createWindow();
    auto* grid = child<QTableView>("dgListaProduto");
    db_->query("update produto set preco = 13.75 where codproduto = 1");
    const auto cafePrice = [&] {
        const int row = gridRowOf(grid, kCafeBarcode);
        return row < 0 ? QString() : grid->model()->index(row, 2).data().toString();
    };
    struct Tick {
        const char* timer;
        std::function<bool()> ran;
    };
    const Tick ticks[] = {
        {"Timer1", [] { return fake_termlink::countCalls("GetTabConectados") == 1; }},
        {"Timer2", [] { return fake_termlink::countCalls("bReceiveBarcode") == 1; }},
        {"Timer3", [&] { return cafePrice() == QStringLiteral("13,75"); }},
    };
    for (const Tick& tick : ticks) {
        SCOPED_TRACE(tick.timer);
        EXPECT_FALSE(tick.ran());
        auto* timer = child<QTimer>(tick.timer);
        ASSERT_NE(timer, nullptr);
        ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
        EXPECT_TRUE(pumpUntil(tick.ran));
    }
    processEvents();
    EXPECT_TRUE(presenter_.boxes.empty());
}

TEST_F(HandlersTest, TheLogFillsWhileItsPageIsHiddenAndClearEmptiesIt) {
    TFPrincipal& window = createWindow();
    auto* pages = child<QTabWidget>("PageControl1");
    fake_termlink::state().barcodes.push_back({7, 0, std::string(1, '\0') + kArrozBarcode, 14});
    fake_termlink::state().responses.push_back({7, 7});
    window.Timer2Timer();
    EXPECT_NE(pages->currentWidget(), child<QWidget>("TabSheet4"));
    EXPECT_EQ(logLines().mid(2),
              (QStringList{QStringLiteral("#") + kArrozBarcode, "Response: 0007"}));

    child<QPushButton>("BtnClearMemo")->click();
    EXPECT_TRUE(logLines().isEmpty());
    window.appendLog(QStringLiteral("#1"));
    EXPECT_EQ(logLines(), QStringList{"#1"}) << "the log goes on after a clear";
}

// The window's log is bounded: however long the console runs, it holds
// the last lines only.
TEST_F(HandlersTest, TheLogKeepsItsLastLines) {
    TFPrincipal& window = createWindow();
    QStringList lines;
    for (int i = 0; i < MessageLog::kLines + MessageLog::kTrim; ++i)
        lines << QStringLiteral("#%1").arg(i);
    window.appendLog(lines);
    const QStringList kept = logLines();
    ASSERT_EQ(kept.size(), MessageLog::kLines);
    EXPECT_EQ(kept.first(), QStringLiteral("#%1").arg(MessageLog::kTrim));
    EXPECT_EQ(kept.last(), lines.last());
}

TEST_F(HandlersTest, APriceLookupMovesTheGridToTheRowFoundOrToTheFirstRow) {
    TFPrincipal& window = createWindow();
    window.show();
    auto* grid = child<QTableView>("dgListaProduto");
    const auto selectedRows = [&] {
        QList<int> rows;
        for (const QModelIndex& index : grid->selectionModel()->selectedRows()) rows << index.row();
        return rows;
    };

    const int arroz = gridRowOf(grid, kArrozBarcode);
    ASSERT_GT(arroz, 0) << "the test needs a product off the first row";
    window.ConsultaPreco(7, QString::fromLatin1(kArrozBarcode));
    // The grid follows once the handler has returned.
    EXPECT_TRUE(pumpUntil([&] { return grid->currentIndex().row() == arroz; }));
    EXPECT_EQ(selectedRows(), QList<int>{arroz}) << "the whole row";
    EXPECT_EQ(grid->model()->headerData(arroz, Qt::Vertical).toString(), "\u25B8");

    window.ConsultaPreco(7, QStringLiteral("0000"));
    EXPECT_TRUE(pumpUntil([&] { return grid->currentIndex().row() == 0; }));
    EXPECT_EQ(selectedRows(), QList<int>{0});
    ASSERT_EQ(fake_termlink::countCalls("bSendProdPrice"), 2);
    EXPECT_EQ(fake_termlink::callsNamed("bSendProdPrice")[1].texts,
              (std::vector<std::string>{"PRODUTO", "NAO LOCALIZADO"}));
}

// What a widget painted since the last clear.
class PaintedRegion : public QObject {
public:
    explicit PaintedRegion(QWidget& widget) : QObject(&widget) { widget.installEventFilter(this); }
    QRegion region;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        return QObject::eventFilter(watched, event);
    }
};

// A repaint while the grid lags behind the list draws the glyph on the
// list's row; when the list is back on the grid's row before the grid
// follows, the grid's current row does not change, and the indicator is
// painted again all the same.
TEST_F(HandlersTest, NoGlyphStaysOnARowTheListLeftBeforeTheGridFollowed) {
    TFPrincipal& window = createWindow();
    window.show();
    auto* grid = child<QTableView>("dgListaProduto");
    QHeaderView* indicator = grid->verticalHeader();
    const int arroz = gridRowOf(grid, kArrozBarcode);
    ASSERT_GT(arroz, 0) << "the test needs a product off the first row";
    const QRect arrozSection(0, indicator->sectionViewportPosition(arroz),
                             indicator->viewport()->width(), indicator->sectionSize(arroz));
    auto* painted = new PaintedRegion(*indicator->viewport());
    ASSERT_TRUE(pumpUntil([&] { return !painted->region.isEmpty(); })) << "the window is drawn";
    pumpFor(2 * ProductGrid::kFollowInterval.count());

    window.ConsultaPreco(7, QString::fromLatin1(kArrozBarcode));
    indicator->viewport()->repaint();  // the glyph on the arroz row, the grid still on row 0
    window.ConsultaPreco(7, QStringLiteral("0000"));  // the list back on row 0
    painted->region = QRegion();
    pumpFor(3 * ProductGrid::kFollowInterval.count());
    EXPECT_EQ(grid->currentIndex().row(), 0);
    EXPECT_TRUE(painted->region.intersects(arrozSection)) << "the stale glyph is painted over";
    EXPECT_EQ(grid->model()->headerData(arroz, Qt::Vertical).toString(), "");
}

// A lookup of a product far down a long list moves the grid there: the
// row is selected, scrolled into view and painted, its glyph beside it.
TEST_F(HandlersTest, TheGridFollowsALookupToADistantRow) {
    db_->query(
        "insert into produto (codproduto, descricao, preco)"
        "  select n, 'Produto ' || n, n / 100.0 from generate_series(100, 2999) n;"
        "insert into codigobarra (codproduto, codigobarra)"
        "  select n, '2000000' || n from generate_series(100, 2999) n;");
    TFPrincipal& window = createWindow();
    window.show();
    auto* grid = child<QTableView>("dgListaProduto");
    ASSERT_GT(grid->model()->rowCount(), 2900);
    auto* painted = new PaintedRegion(*grid->viewport());
    ASSERT_TRUE(pumpUntil([&] { return !painted->region.isEmpty(); })) << "the window is drawn";
    const int shownFirst = grid->rowAt(0);

    int far = -1;
    for (const char* barcode : {"20000002950", "20000001500", "20000002990"}) {
        SCOPED_TRACE(barcode);
        far = gridRowOf(grid, QString::fromLatin1(barcode));
        ASSERT_GE(far, 0);
        painted->region = QRegion();
        window.ConsultaPreco(7, QString::fromLatin1(barcode));
        ASSERT_TRUE(pumpUntil([&] { return grid->currentIndex().row() == far; }));
        ASSERT_TRUE(pumpUntil([&] {
            return painted->region.contains(grid->visualRect(grid->model()->index(far, 1)));
        })) << "the row is painted";
        EXPECT_TRUE(
            grid->viewport()->rect().contains(grid->visualRect(grid->model()->index(far, 0))))
            << "in view";
        EXPECT_EQ(grid->selectionModel()->selectedRows().size(), 1);
        EXPECT_TRUE(grid->selectionModel()->isRowSelected(far, {}));
        EXPECT_EQ(grid->model()->headerData(far, Qt::Vertical).toString(), "\u25B8");
    }
    EXPECT_NE(grid->rowAt(0), shownFirst) << "the grid scrolled";
}

// Runs `seen` as each Paint event reaches `widget`, before the widget
// paints, while the watch lives.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget& widget, std::function<void()> seen)
        : widget_(widget), seen_(std::move(seen)) {
        widget_.installEventFilter(this);
    }
    ~PaintWatch() override { widget_.removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) seen_();
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& widget_;
    std::function<void()> seen_;
};

// The window shown and drawn, with the library's descriptor (so the window
// polls before each repaint and while the grid paints) and Timer2 stopped:
// only those polls answer.
class RepaintPollTest : public HandlersTest {
protected:
    void SetUp() override {
        HandlersTest::SetUp();
        if (HasFatalFailure()) return;
        descriptor_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ASSERT_GE(descriptor_, 0);
        fake_termlink::state().eventFd = descriptor_;
        createWindow().show();
        child<QTimer>("Timer2")->stop();
        grid_ = child<QTableView>("dgListaProduto");
        auto* painted = new PaintedRegion(*grid_->viewport());
        ASSERT_TRUE(pumpUntil([&] { return !painted->region.isEmpty(); }))
            << "the window is drawn";
    }
    void TearDown() override {
        window_.reset();  // the notifier goes before its descriptor
        if (descriptor_ >= 0) close(descriptor_);
        HandlersTest::TearDown();
    }
    static void queueArroz() {
        fake_termlink::state().barcodes.push_back(
            {7, 0, std::string(1, '\0') + kArrozBarcode, 14});
    }
    static int replies() { return fake_termlink::countCalls("bSendProdPrice"); }

    int descriptor_ = -1;
    QTableView* grid_ = nullptr;
};

// A barcode that is queued when the window is about to repaint is answered
// before the repaint, whether or not the poll's timer or the library's
// descriptor has run the tick yet.
TEST_F(RepaintPollTest, ABarcodeQueuedBeforeARepaintIsAnsweredFirst) {
    std::vector<int> repliesAtPaints;
    const PaintWatch watch(*grid_->viewport(), [&] { repliesAtPaints.push_back(replies()); });
    queueArroz();
    grid_->viewport()->update();
    ASSERT_TRUE(pumpUntil([&] { return !repliesAtPaints.empty(); }));
    EXPECT_EQ(repliesAtPaints.front(), 1) << "the reply went before the repaint";
    EXPECT_EQ(logLines().last(), QStringLiteral("#") + kArrozBarcode);
}

// A barcode that arrives while the grid paints (after the poll that runs
// before the repaint) is answered between two rows of cells, before the
// paint ends.
TEST_F(RepaintPollTest, ABarcodeThatArrivesWhileTheGridPaintsIsAnsweredBeforeThePaintEnds) {
    ASSERT_GT(grid_->model()->rowCount(), 1);
    int repliesAtThePaint = -1;
    {
        const PaintWatch watch(*grid_->viewport(), [&] {
            if (repliesAtThePaint >= 0) return;
            repliesAtThePaint = replies();
            queueArroz();
        });
        grid_->viewport()->repaint();  // paints before it returns; no event is handled
    }
    EXPECT_EQ(repliesAtThePaint, 0);
    EXPECT_EQ(replies(), 1) << "answered during the paint";
    EXPECT_EQ(logLines().last(), QStringLiteral("#") + kArrozBarcode);
}

// A repaint of the grid polls once before it (the window's update request)
// and then once per row of cells it paints, not once per cell.
TEST_F(RepaintPollTest, TheGridsPaintPollsOncePerRowOfCells) {
    const int rows = grid_->model()->rowCount();
    const int columns = grid_->model()->columnCount();
    ASSERT_GT(rows, 1);
    ASSERT_GT(columns, 1) << "a row of one cell cannot tell rows from cells";
    const int before = fake_termlink::countCalls("bReceiveBarcode");
    grid_->viewport()->repaint();  // paints before it returns; no event is handled
    const int polls = fake_termlink::countCalls("bReceiveBarcode") - before;
    EXPECT_GE(polls, 2);
    EXPECT_LE(polls, 1 + rows) << "the poll ran at every cell";
}

// The window's poll tick measures its time budget with the clock it was
// given (the fixture's, which moves only as the test says): a step whose
// time is spent at its first barcode leaves the rest for the next tick.
TEST_F(HandlersTest, ThePollTickSpendsTheTimeOfTheWindowsClock) {
    TFPrincipal& window = createWindow();
    for (int i = 0; i < 3; ++i)
        fake_termlink::state().barcodes.push_back({7, 0, std::string(1, '\0') + kCafeBarcode, 13});
    pollStep_ = TerminalService::kStepTime;  // each reading a whole step later
    window.Timer2Timer();
    EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), 1);
    pollStep_ = {};
    window.Timer2Timer();
    EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), 3);
    EXPECT_TRUE(fake_termlink::state().barcodes.empty());
}

// A tick that answers several barcodes sends every reply first; the grid
// then moves once, to the product of the last barcode found. The window's
// clock stands still, so the tick takes all four whatever the machine's
// speed.
TEST_F(HandlersTest, ATickSendsEveryReplyBeforeTheGridMovesOnceToTheLastProductFound) {
    TFPrincipal& window = createWindow();
    window.show();
    processEvents();
    auto* grid = child<QTableView>("dgListaProduto");
    const int arroz = gridRowOf(grid, kArrozBarcode);
    ASSERT_GT(arroz, 0) << "the test needs a product off the first row";
    std::vector<int> repliesAtMoves;  // bSendProdPrice calls made when the grid moved
    QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, grid, [&] {
        repliesAtMoves.push_back(fake_termlink::countCalls("bSendProdPrice"));
    });
    const auto scan = [](const char* code) {
        fake_termlink::state().barcodes.push_back({7, 0, std::string(1, '\0') + code + '\0',
                                                   static_cast<std::int32_t>(std::strlen(code))});
    };
    scan(kCafeBarcode);
    scan(kArrozBarcode);
    scan("0000");  // not found: the list goes back to its first row
    scan(kArrozBarcode);
    const int linesBefore = static_cast<int>(logLines().size());

    window.Timer2Timer();
    EXPECT_TRUE(repliesAtMoves.empty()) << "the grid moves after the tick";
    EXPECT_EQ(logLines().mid(linesBefore),
              (QStringList{QStringLiteral("#") + kCafeBarcode, QStringLiteral("#") + kArrozBarcode,
                           "#0000", QStringLiteral("#") + kArrozBarcode}));
    EXPECT_TRUE(pumpUntil([&] { return !repliesAtMoves.empty(); }));
    pumpFor(3 * ProductGrid::kFollowInterval.count());
    EXPECT_EQ(repliesAtMoves, std::vector<int>{4}) << "one move, after the four replies";
    EXPECT_EQ(grid->currentIndex().row(), arroz);
}

// Ticks that follow each other closely move the grid at most once an
// interval, to where the list is then; the last product found is shown.
TEST_F(HandlersTest, TheGridFollowsTheListAtMostOnceAnInterval) {
    TFPrincipal& window = createWindow();
    window.show();
    auto* grid = child<QTableView>("dgListaProduto");
    const int arroz = gridRowOf(grid, kArrozBarcode);
    const int cafe = gridRowOf(grid, kCafeBarcode);
    ASSERT_GE(arroz, 0);
    ASSERT_GE(cafe, 0);
    ASSERT_NE(arroz, cafe);
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<int, qint64>> moves;  // row, ms
    QObject::connect(
        grid->selectionModel(), &QItemSelectionModel::currentRowChanged, grid,
        [&](const QModelIndex& current) { moves.emplace_back(current.row(), clock.elapsed()); });
    window.ConsultaPreco(7, QString::fromLatin1(kArrozBarcode));
    ASSERT_TRUE(pumpUntil([&] { return moves.size() == 1; }));
    // Within the interval of that move: one more move, once it has passed.
    window.ConsultaPreco(7, QString::fromLatin1(kCafeBarcode));
    window.ConsultaPreco(7, QStringLiteral("0000"));
    window.ConsultaPreco(7, QString::fromLatin1(kCafeBarcode));
    ASSERT_TRUE(pumpUntil([&] { return moves.size() == 2; }));
    pumpFor(3 * ProductGrid::kFollowInterval.count());
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].first, arroz);
    EXPECT_EQ(moves[1].first, cafe);
    // From before the first lookup, so from before the grid took the time of
    // its first move: a slow machine only makes it longer. (A gap between
    // the two moves' signals is not: the first may be late in its turn.)
    EXPECT_GE(moves[1].second, ProductGrid::kFollowInterval.count() - 2);
    EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), 4) << "every reply sent at once";
}

// The terminal library's descriptor, readable while it holds anything
// queued, runs the poll tick without waiting for Timer2.
TEST_F(HandlersTest, TheTerminalLibrarysDescriptorRunsThePollTick) {
    const int descriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    fake_termlink::state().eventFd = descriptor;
    createWindow();
    child<QTimer>("Timer2")->stop();
    fake_termlink::state().barcodes.push_back({7, 0, std::string(1, '\0') + kArrozBarcode, 14});
    const std::uint64_t one = 1;
    ASSERT_EQ(write(descriptor, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    pumpUntil([] { return fake_termlink::countCalls("bSendProdPrice") > 0; });
    EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), 1);
    EXPECT_EQ(logLines().last(), QStringLiteral("#") + kArrozBarcode);
    std::uint64_t drained = 0;
    EXPECT_EQ(read(descriptor, &drained, sizeof drained), static_cast<ssize_t>(sizeof drained));
    window_.reset();  // the notifier goes before its descriptor
    close(descriptor);
}

TEST_F(HandlersTest, TheGridIsReadOnlyAndSelectsWholeRows) {
    createWindow();
    auto* grid = child<QTableView>("dgListaProduto");
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(grid->verticalHeader()->isHidden()) << "the row indicator";
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    EXPECT_TRUE(grid->horizontalHeader()->sectionsClickable());
    EXPECT_TRUE(grid->showGrid());
    EXPECT_TRUE(grid->tabKeyNavigation());
    QStringList titles;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        titles << grid->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, (QStringList{"Cód. Barras", "Descrição", "Preço"}));
    const int feijao = gridRowOf(grid, kFeijaoBarcode);
    ASSERT_GE(feijao, 0);
    EXPECT_EQ(grid->model()->index(feijao, 2).data().toString(), "") << "a NULL price";
}

TEST_F(HandlersTest, TheGridsColumnsFitInViewAndAReloadKeepsTheOperatorsWidths) {
    TFPrincipal& window = createWindow();
    window.show();
    auto* grid = child<QTableView>("dgListaProduto");
    const int columns = grid->model()->columnCount();
    ASSERT_EQ(columns, 3);
    int total = 0;
    for (int c = 0; c < columns; ++c) total += grid->columnWidth(c);
    EXPECT_LE(total, grid->viewport()->width()) << "the price stays in view";
    EXPECT_GE(grid->columnWidth(0), grid->fontMetrics().horizontalAdvance(kCafeBarcode))
        << "a whole barcode";

    grid->setColumnWidth(1, 150);
    QSignalSpy replaced(&dm_->QProduto(), &ProductList::rowsReplaced);
    window.Timer3Timer();
    EXPECT_TRUE(pumpUntil([&] { return replaced.count() == 1; }));
    EXPECT_EQ(grid->columnWidth(1), 150);
}

class TerminalListTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        if (HasFatalFailure()) return;
        fake_termlink::state().table = fake_termlink::makeTable({{0, 11}, {1, 12}});
        createWindow().show();
        list_ = child<TListBox>("ListBConec");
        clicks_ = std::make_unique<QSignalSpy>(list_, &TListBox::Click);
    }
    QStringList entries() const {
        QStringList out;
        for (int i = 0; i < list_->count(); ++i) out << list_->item(i)->text();
        return out;
    }
    void clickEntry(int entry) {
        QTest::mouseClick(list_->viewport(), Qt::LeftButton, {},
                          list_->visualItemRect(list_->item(entry)).center());
    }

    TListBox* list_ = nullptr;
    std::unique_ptr<QSignalSpy> clicks_;
};

TEST_F(TerminalListTest, TheRefreshHighlightsWithoutAClickAndAClickSelects) {
    window_->Timer1Timer();
    EXPECT_EQ(entries(), (QStringList{"10.0.0.1:11", "10.0.0.2:12"}));
    EXPECT_EQ(list_->currentRow(), 0);
    EXPECT_EQ(window_->service().SockSelecionado(), 11);
    EXPECT_EQ(clicks_->count(), 0) << "setting the highlight is not a click";

    clickEntry(1);
    EXPECT_EQ(clicks_->count(), 1);
    EXPECT_EQ(window_->service().SockSelecionado(), 12);

    window_->Timer1Timer();
    EXPECT_EQ(list_->currentRow(), 1) << "the selection is kept and highlighted";
    EXPECT_EQ(window_->service().SockSelecionado(), 12);
    EXPECT_EQ(clicks_->count(), 1);
    EXPECT_EQ(list_->visualItemRect(list_->item(0)).height(), TListBox::kLineHeight);
}

TEST_F(TerminalListTest, MovingTheHighlightWithTheKeyboardSelectsToo) {
    window_->Timer1Timer();
    list_->setFocus();
    QTest::keyClick(list_, Qt::Key_Down);
    EXPECT_EQ(list_->currentRow(), 1);
    EXPECT_EQ(window_->service().SockSelecionado(), 12);
    QTest::keyClick(list_, Qt::Key_Down);  // already at the last entry
    EXPECT_EQ(clicks_->count(), 1);
}

TEST_F(TerminalListTest, ConfigurationReadAndWriteGoThroughTheBoxesWhole) {
    auto* shape = child<TShape>("Shape7");
    EXPECT_EQ(shape->brushColor(), QColor(Qt::green)) << "green at load";

    // No terminal yet: the message box, shown at once from the click.
    child<QPushButton>("BtnGetCfg")->click();
    EXPECT_EQ(presenter_.messages(), QStringList{"Escolha o Terminal."});
    EXPECT_EQ(shape->brushColor(), QColor(Qt::green));

    window_->Timer1Timer();
    child<QPushButton>("BtnGetCfg")->click();
    EXPECT_EQ(shape->brushColor(), QColor(Qt::yellow));
    ASSERT_EQ(fake_termlink::countCalls("bPedeConfig"), 1);
    EXPECT_EQ(fake_termlink::callsNamed("bPedeConfig")[0].ints[0], 11);

    // The reply: texts of 21 bytes, more than the boxes let the operator type.
    TConfigTerminal reply{};
    reply.Socket = 11;
    // Each field its own value, so a field shown in another's box shows.
    const struct {
        char* field;
        const char* text;
        const char* box;
    } texts[] = {
        {reply.Servidor, "192.168.0.10", "Edit16"},
        {reply.IPCliente, "192.168.0.51", "Edit17"},
        {reply.Mascara, "255.255.254.0", "Edit18"},
        {reply.Texto1, "ABCDEFGHIJKLMNOPQRSTU", "Edit19"},
        {reply.Texto2, "Texto dois", "Edit20"},
        {reply.Texto3, "Texto tres", "Edit22"},
        {reply.Texto4, "Texto quatro", "Edit23"},
    };
    for (const auto& t : texts) std::strcpy(t.field, t.text);
    reply.TempoExib = 255;
    fake_termlink::state().configs.push_back(reply);
    window_->Timer2Timer();
    EXPECT_EQ(shape->brushColor(), QColor(Qt::green));
    for (const auto& t : texts) EXPECT_EQ(child<QLineEdit>(t.box)->text(), t.text) << t.box;
    EXPECT_EQ(child<QLineEdit>("Edit21")->text(), "255");

    child<QPushButton>("BtnSendCfg")->click();
    const auto sent = fake_termlink::callsNamed("bMandaConfig");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].config);
    EXPECT_EQ(sent[0].config->Socket, 11);
    EXPECT_STREQ(sent[0].config->Texto1, "ABCDEFGHIJKLMNOPQRSTU") << "nothing lost on the way back";
    EXPECT_STREQ(sent[0].config->Texto3, "Texto tres");
    EXPECT_EQ(sent[0].config->TempoExib, 255);
    processEvents();
    EXPECT_TRUE(presenter_.errors().isEmpty());
}

TEST_F(TerminalListTest, InstantTextGoesToEveryListedTerminal) {
    window_->Timer1Timer();
    child<QLineEdit>("EdtLine1")->setText(QStringLiteral("Oferta"));
    child<QLineEdit>("EdtTimeEx")->setText(QStringLiteral("65537"));
    child<QPushButton>("BtnMsgSend")->click();
    const auto sent = fake_termlink::callsNamed("bSendDisplayMsg");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ints, (std::vector<std::int64_t>{11, 1, 1}));
    EXPECT_EQ(sent[1].ints, (std::vector<std::int64_t>{12, 1, 1}));
    EXPECT_EQ(sent[0].texts[0], "Oferta");

    child<QLineEdit>("EdtTimeEx")->setText(QStringLiteral("x"));
    child<QPushButton>("BtnMsgSend")->click();
    processEvents();
    EXPECT_EQ(presenter_.errors(), QStringList{"'x' is not a valid integer value."});
    EXPECT_EQ(fake_termlink::countCalls("bSendDisplayMsg"), 2);
}

// The start-up's product load fails (the product table is away), the list
// stays closed and a scan gets no reply; once the table is back the next
// reload tick opens the list, the grid shows it and the scans are answered.
TEST_F(HandlersTest, AFirstLoadThatFailsIsMendedByTheNextReload) {
    db_->query("alter table produto rename to produto_fora");
    TFPrincipal& window = createWindow();
    processEvents();
    ASSERT_EQ(presenter_.errors(), QStringList{"relation \"produto\" does not exist."});
    EXPECT_FALSE(dm_->QProduto().active());
    auto* grid = child<QTableView>("dgListaProduto");
    EXPECT_EQ(grid->model()->rowCount(), 0);
    fake_termlink::state().barcodes.push_back({7, 0, std::string(1, '\0') + kCafeBarcode, 14});
    window.Timer2Timer();
    processEvents();
    EXPECT_EQ(presenter_.errors().value(1), kClosedDataset);
    EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), 0);
    presenter_.boxes.clear();

    db_->query("alter table produto_fora rename to produto");
    ASSERT_TRUE(QMetaObject::invokeMethod(child<QTimer>("Timer3"), "timeout"));
    processEvents();
    EXPECT_TRUE(presenter_.boxes.empty());
    EXPECT_TRUE(dm_->QProduto().active());
    EXPECT_EQ(grid->model()->rowCount(), 3);
    EXPECT_GE(gridRowOf(grid, kArrozBarcode), 0);

    fake_termlink::state().barcodes.push_back({8, 0, std::string(1, '\0') + kArrozBarcode, 14});
    window.Timer2Timer();
    processEvents();
    EXPECT_TRUE(presenter_.boxes.empty());
    const auto replies = fake_termlink::callsNamed("bSendProdPrice");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].ints.at(0), 8);
    EXPECT_EQ(replies[0].texts, (std::vector<std::string>{"ARROZ BRANCO TIPO 1 ", "R$23,9"}));
}

TEST_F(HandlersTest, AnErrorInAPollTickShowsOneBoxAndTheNextTickRuns) {
    db_->query("alter table produto rename to produto_gone");  // the list never loads
    TFPrincipal& window = createWindow();
    processEvents();
    ASSERT_EQ(presenter_.errors().size(), 1) << "the start-up's product load";
    presenter_.boxes.clear();

    fake_termlink::state().barcodes.push_back({7, 0, std::string(1, '\0') + kCafeBarcode, 14});
    fake_termlink::state().barcodes.push_back({8, 0, std::string(1, '\0') + kArrozBarcode, 14});
    fake_termlink::state().responses.push_back({7, 0x10});
    window.Timer2Timer();
    processEvents();
    EXPECT_EQ(presenter_.errors(), QStringList{kClosedDataset});
    EXPECT_EQ(logLines().mid(2), QStringList{}) << "the tick ended at the price reply";
    EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), 0);

    window.Timer2Timer();
    processEvents();
    EXPECT_EQ(presenter_.errors(), (QStringList{kClosedDataset, kClosedDataset}));
    EXPECT_EQ(fake_termlink::countCalls("bReceiveBarcode"), 2);
    EXPECT_TRUE(child<QTimer>("Timer2")->isActive());

    window.Timer2Timer();
    EXPECT_EQ(logLines().mid(2), QStringList{"Response: 0010"}) << "an empty tick runs through";
}

}  // namespace
}  // namespace tivalo::test
