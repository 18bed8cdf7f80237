// The console's GUI-thread work around the terminal service's own, on the
// offscreen platform:
// - the product grid as the console shows it (the real ProductGrid over a
//   QTableView of the form's size, shown) on a list of 1M rows, following
//   lookups of barcodes spread over the list: the lookup and the grid's move
//   to its row (the move runs once the poll tick has returned, at most once
//   every ProductGrid::kFollowInterval), the repaint that the event loop
//   runs right after the move, both, and the swap of a reload's rows;
//   and where the time of one follow goes (BM_GridFollowParts: the move,
//   then each widget's paint events and the rest of the event loop's turn);
// - the terminal list's refresh every 3 s with 500 terminals (TListBox),
//   with the same entries as before and with one entry changed;
// - a log line appended to MemoRecv (the console's bounded MessageLog
//   shown by its LogView) on a hidden page; a poll tick's lines appended,
//   short ones and card codes of 1,020 characters, on the hidden page and
//   in front; and one trim of the oldest lines.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "catalogue/product_list.h"
#include "catalogue/product_store.h"
#include "catalogue_rows.h"
#include "console/log_view.h"
#include "console/message_log.h"
#include "console/product_grid.h"
#include "console/tlistbox.h"

namespace tivalo {

// The application, timing each paint event by the widget it is sent to
// while `paints` is set (the event loop sends a widget's paint event, then
// its children's, one after the other, so no time is counted twice).
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!paints || event->type() != QEvent::Paint) return QApplication::notify(receiver, event);
        const auto start = std::chrono::steady_clock::now();
        const bool done = QApplication::notify(receiver, event);
        (*paints)[receiver] += std::chrono::steady_clock::now() - start;
        return done;
    }
    std::map<QObject*, std::chrono::steady_clock::duration>* paints = nullptr;
};

namespace {

constexpr int kRows = 1'000'000;

using bench::barcodeOf;

std::shared_ptr<const ProductRows> catalogue() { return bench::buildCatalogue(kRows); }

// The grid of the form (the product page's grid is about 620 x 329 pixels),
// shown, on a list of kRows rows.
struct Grid {
    Grid() : rows(catalogue()) {
        list.replaceRows(rows);
        auto* layout = new QVBoxLayout(&window);
        view = new QTableView;
        layout->addWidget(view);
        window.resize(640, 350);
        binding = new ProductGrid(*view, list, QLatin1Char(','));
        window.show();
        QElapsedTimer shown;  // until the window is exposed and painted
        shown.start();
        while (shown.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> pick(0, kRows - 1);
        for (int i = 0; i < 512; ++i) probes.push_back(barcodeOf(pick(random)));
    }
    // Runs the repaint that the event loop would run next.
    void repaint() { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest); }
    const QString& probe() { return probes[next++ % probes.size()]; }

    std::shared_ptr<const ProductRows> rows;
    ProductList list;
    QWidget window;
    QTableView* view = nullptr;
    ProductGrid* binding = nullptr;
    std::vector<QString> probes;
    std::size_t next = 0;
};

// Made on first use; destroyed before the application (main).
std::unique_ptr<Grid> theGrid;
Grid& grid() {
    if (!theGrid) theGrid = std::make_unique<Grid>();
    return *theGrid;
}

void BM_GridMove(benchmark::State& state) {
    Grid& g = grid();
    for (auto _ : state) {
        benchmark::DoNotOptimize(g.list.locate(g.probe()));
        g.binding->followNow();
        state.PauseTiming();
        g.repaint();
        state.ResumeTiming();
    }
}

void BM_GridMoveAndRepaint(benchmark::State& state) {
    Grid& g = grid();
    for (auto _ : state) {
        benchmark::DoNotOptimize(g.list.locate(g.probe()));
        g.binding->followNow();
        g.repaint();
    }
}

void BM_GridRepaintAfterMove(benchmark::State& state) {
    Grid& g = grid();
    for (auto _ : state) {
        state.PauseTiming();
        benchmark::DoNotOptimize(g.list.locate(g.probe()));
        g.binding->followNow();
        state.ResumeTiming();
        g.repaint();
    }
}

// Where one follow to a row spread over the list goes: the move itself
// (followNow: the current row, the selection, scrollTo), then what the
// event loop runs after it (every posted event, the layouts and the
// repaints) split by the widget painted: the grid's cells (the table's
// viewport), the row indicator, the column titles, the vertical scroll bar,
// anything else painted, and what is left of the turn (the window's flush
// to the screen, the repaint manager's own work). Counters in us per follow.
void BM_GridFollowParts(benchmark::State& state) {
    Grid& g = grid();
    auto& app = static_cast<TimedApplication&>(*QCoreApplication::instance());
    std::map<QObject*, std::chrono::steady_clock::duration> paints;
    std::chrono::steady_clock::duration move{}, turn{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(g.list.locate(g.probe()));
        const auto t0 = std::chrono::steady_clock::now();
        g.binding->followNow();
        const auto t1 = std::chrono::steady_clock::now();
        app.paints = &paints;
        QCoreApplication::sendPostedEvents();
        g.repaint();
        app.paints = nullptr;
        const auto t2 = std::chrono::steady_clock::now();
        move += t1 - t0;
        turn += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    auto us = [n](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / n;
    };
    const std::map<QObject*, const char*> names = {
        {g.view->viewport(), "cells_us"},
        {g.view->verticalHeader()->viewport(), "indicator_us"},
        {g.view->horizontalHeader()->viewport(), "titles_us"},
        {g.view->verticalScrollBar(), "scrollbar_us"}};
    std::chrono::steady_clock::duration painted{}, other{};
    for (const char* name : {"cells_us", "indicator_us", "titles_us", "scrollbar_us"})
        state.counters[name] = 0;
    for (const auto& [widget, time] : paints) {
        painted += time;
        const auto named = names.find(widget);
        if (named == names.end()) {
            other += time;
        } else {
            state.counters[named->second] = us(time);
        }
    }
    state.counters["move_us"] = us(move);
    state.counters["other_paint_us"] = us(other);
    state.counters["rest_of_turn_us"] = us(turn - painted);
    state.counters["follow_us"] = us(move + turn);
}

// A reload's swap on the GUI thread: new rows in, the grid reset to the
// first row and repainted, the old rows released.
void BM_GridSwapRows(benchmark::State& state) {
    Grid& g = grid();
    std::shared_ptr<const ProductRows> spare = catalogue();
    for (auto _ : state) {
        std::shared_ptr<const ProductRows> old = g.list.rows();
        g.list.replaceRows(spare);
        g.repaint();
        spare = std::move(old);
    }
    // (Releasing rows is not in the figure: the list keeps the spare.)
}

// Releasing the rows of a load of kRows rows (the old list, when a reload's
// swap drops the last reference to it).
void BM_ReleaseRows(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<const ProductRows> rows = catalogue();
        state.ResumeTiming();
        rows.reset();
    }
}

// The terminal list: 500 entries "address:socket", the same each refresh
// (range 0), or with the last one changed (range 1).
void BM_TerminalListRefresh(benchmark::State& state) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = new TListBox;
    layout->addWidget(list);
    window.resize(160, 300);
    window.show();
    QStringList entries;
    for (int i = 0; i < 500; ++i) entries << QStringLiteral("127.0.0.1:%1").arg(1000 + i);
    list->setEntries(entries, 3);
    int round = 0;
    for (auto _ : state) {
        if (state.range(0) == 1)
            entries.last() = QStringLiteral("127.0.0.1:%1").arg(2000 + round++);
        list->setEntries(entries, 3);
        QCoreApplication::sendPostedEvents();  // the delayed layout and the repaint
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
}

// One line appended to the log MemoRecv on a page that is not shown,
// holding MessageLog::kLines lines already: through the console's
// MessageLog and its view (range 0), and for comparison a plain-text box
// with Qt's own block limit at the same bound (range 1), which drops one
// line for each one appended.
void BM_LogAppendHidden(benchmark::State& state) {
    QTabWidget pages;
    auto* shown = new QWidget;
    pages.addTab(shown, QStringLiteral("Produtos"));
    const bool qtLimit = state.range(0) == 1;
    QStringList lines;
    for (int i = 0; i < MessageLog::kLines; ++i) lines << QStringLiteral("#789%1").arg(i, 10);
    std::unique_ptr<MessageLog> log;
    QPlainTextEdit* box = nullptr;
    if (qtLimit) {
        box = new QPlainTextEdit;
        box->setReadOnly(true);
        box->setUndoRedoEnabled(false);
        box->setMaximumBlockCount(MessageLog::kLines);
        box->setPlainText(lines.join(u'\n'));
        pages.addTab(box, QStringLiteral("Received"));
    } else {
        auto* view = new LogView;
        pages.addTab(view, QStringLiteral("Received"));
        log = std::make_unique<MessageLog>(*view);
        log->append(lines);
    }
    pages.setCurrentWidget(shown);
    pages.resize(640, 400);
    pages.show();
    QCoreApplication::sendPostedEvents();
    int i = 0;
    for (auto _ : state) {
        const QString line = QStringLiteral("#789%1").arg(i++, 10);
        if (qtLimit) {
            box->appendPlainText(line);
        } else {
            log->append(line);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
}

// A log line as the poll tick writes one for a card code: "#bonus?1" and a
// code of `length` characters, different for each `n`.
QString cardLine(int length, int n) {
    QString code = QStringLiteral("%1-").arg(n, 8, 10, QLatin1Char('0'));
    while (code.size() < length) code += QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    code.truncate(length);
    return QStringLiteral("#bonus?1") + code;
}

// The console's log MemoRecv on the page "Received", behind "Produtos" as
// at start (shown: the log's page in front).
struct LogPages {
    explicit LogPages(bool showLog) {
        box = new LogView;
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* shown = new QWidget;
        pages.addTab(shown, QStringLiteral("Produtos"));
        pages.addTab(box, QStringLiteral("Received"));
        pages.setCurrentWidget(showLog ? static_cast<QWidget*>(box) : shown);
        pages.resize(473, 400);  // the box 457 x 361 or so, as on the form
        pages.show();
        log = std::make_unique<MessageLog>(*box);
    }
    // Fills the log with `count` lines of `length` characters (one append).
    void fill(int count, int length) {
        QStringList lines;
        for (int i = 0; i < count; ++i) lines << cardLine(length, next++);
        log->append(lines);
        turn();
    }
    // What the event loop runs after a tick's append: the view's delayed
    // layout (a zero-time timer, which does nothing while the view is
    // hidden), the posted events, then the repaint they asked for.
    static void turn() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
    QStringList batch(int count, int length) {
        QStringList lines;
        for (int i = 0; i < count; ++i) lines << cardLine(length, next++);
        return lines;
    }

    QTabWidget pages;
    LogView* box = nullptr;
    std::unique_ptr<MessageLog> log;
    int next = 0;
};

// Seconds per line, from the lines handled over all iterations.
benchmark::Counter perLine(std::int64_t lines) {
    return benchmark::Counter(static_cast<double>(lines),
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A poll tick's append of `batch` lines of range(0) characters to the log
// at its bound, on its hidden page (range 2 = 0) or in front (range 2 = 1),
// then the event loop's turn after it (LogPages::turn: the layout and the
// repaint when shown). The oldest
// lines go as the bound asks, so the figure includes the trims. per_line:
// the time per line appended; slowest_us: the slowest append of the run.
void BM_LogAppend(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const int batch = static_cast<int>(state.range(1));
    LogPages log(state.range(2) == 1);
    log.fill(MessageLog::kLines, length);
    qint64 slowest = 0;
    QElapsedTimer append;
    for (auto _ : state) {
        state.PauseTiming();
        const QStringList lines = log.batch(batch, length);
        state.ResumeTiming();
        append.start();
        log.log->append(lines);
        LogPages::turn();
        slowest = std::max(slowest, append.nsecsElapsed());
    }
    state.counters["per_line"] = perLine(state.iterations() * batch);
    state.counters["slowest_us"] = static_cast<double>(slowest) / 1000;
}

// One trim: a log on its hidden page one line short of dropping its oldest
// (MessageLog::kLines + MessageLog::kTrim - 1 lines of range(0)
// characters), and the one line appended that drops them. per_dropped:
// the time per line dropped.
void BM_LogTrim(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    LogPages log(false);
    for (auto _ : state) {
        state.PauseTiming();
        log.log->clear();
        log.fill(MessageLog::kLines + MessageLog::kTrim - 1, length);
        const QString line = cardLine(length, log.next++);
        state.ResumeTiming();
        log.log->append(line);
        LogPages::turn();
    }
    state.counters["per_dropped"] = perLine(state.iterations() * MessageLog::kTrim);
}

BENCHMARK(BM_GridMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridMoveAndRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridRepaintAfterMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridFollowParts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridSwapRows)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReleaseRows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TerminalListRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogAppendHidden)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogAppend)
    ->ArgNames({"length", "batch", "shown"})
    ->ArgsProduct({{16, 1020}, {1, 20, 256}, {0}})
    ->Args({16, 20, 1})
    ->Args({1020, 20, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogTrim)
    ->ArgName("length")
    ->Arg(16)
    ->Arg(1020)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

}  // namespace
}  // namespace tivalo

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    tivalo::TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tivalo::theGrid.reset();
    return 0;
}
