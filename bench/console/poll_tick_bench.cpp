// The console's two terminal ticks on the real terminal library, in-process,
// with the GUI work that follows each, on the offscreen platform.
//
//   QT_QPA_PLATFORM=offscreen <build>/bin/poll_tick_bench   (set when unset)
//
// The library's server runs in this process on 127.0.0.1 (an ephemeral
// port), started as the console starts it (vInitialize, tc_startserver).
// The console is built as the main window lays it out (644 x 421): the
// terminal list ListBConec (TListBox, 121 pixels wide) beside the pages;
// the log MemoRecv (the console's bounded MessageLog in its read-only
// LogView, filled to MessageLog::kLines lines at the start) on the page
// that is never shown; the product grid dgListaProduto
// (the real ProductGrid over a QTableView) on the page shown, over a product
// list of 1M rows; the real TerminalService, whose view forwards appendLog
// to the log and setTerminalList to the list box as the main window does.
// The console's descriptor watch (tc_eventfd) is not wired: each tick is
// called directly.
//
// What each figure includes:
// - BM_PollTickIdle: TerminalService::Timer2Timer with every queue of the
//   library empty (the four polls of the C functions), nothing else.
// - BM_PollTick/N (N = 1, 16, 256): one poll tick that finds N barcodes
//   queued, and the work the event loop runs right after it. Before each
//   tick, untimed, N barcodes of products spread over the whole list are
//   pushed into the running server's inbox under socket numbers spread over
//   300 that no terminal holds. The timed part is Timer2Timer (per barcode:
//   bReceiveBarcode, the lookup in the 1M rows and the current row's move,
//   the price lines, bSendProdPrice; then the tick's one log append) and
//   then the grid's one move to the last row found (which the console makes
//   at most once every ProductGrid::kFollowInterval, so a tick that follows
//   another closely pays none) and the posted events (the layouts and the
//   repaints of the window). bSendProdPrice finds no
//   terminal for those socket numbers and sends nothing: the library looks
//   the socket up and drops the reply, so the figure holds everything the
//   GUI thread does for a reply but not the I/O thread's write to a
//   terminal. Time: the mean, with UseManualTime; counters: tick_us
//   (Timer2Timer alone, its log append included), gui_us (the posted events
//   after it), per_barcode_us (Time / N), p50_us, p99_us, max_us (whole
//   timed part), cpu_us (GUI thread CPU time in the timed part),
//   grid_paints (repaints of the grid per tick), left (barcodes per tick
//   that the tick's budget left queued; they are taken out, untimed).
// - BM_TerminalList/0 and /1: TerminalService::Timer1Timer with the table
//   full (1,022 terminals connected over loopback), and the posted events
//   after it (the list box's layout and repaint). 1,021 terminals are
//   `termsim load --rate 0` (beside this program), which answer the
//   keep-alives; the first slot holds a terminal of this program, a bare
//   connection that said HELLO and sends a PING before each refresh
//   (untimed), so that it is never found silent; one of termsim's could
//   not be made to go and come back. /0: the same terminals as at the refresh
//   before (the common case). /1: before each refresh, untimed, that first
//   terminal disconnects and connects again, so one entry (its socket
//   number) differs. Each refresh is preceded by an untimed 100 ms pause in
//   which the I/O thread sends the keep-alives of the refresh before, as it
//   has 3 s to in the console, so every refresh queues a keep-alive to
//   every terminal; the I/O thread starts sending the new ones while the
//   refresh runs, as in the console. Time and counters as above (tick_us:
//   Timer1Timer alone, the list box's update included); list_paints:
//   repaints of the list box per refresh.
// The CPU column of the benchmarks with manual time counts the untimed work
// between ticks too: read Time and cpu_us.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/product_list.h"
#include "catalogue/product_store.h"
#include "catalogue/uDM1.h"
#include "catalogue_rows.h"
#include "console/log_view.h"
#include "console/message_log.h"
#include "console/product_grid.h"
#include "console/tlistbox.h"
#include "service/terminal_service.h"
#include "service/terminal_view.h"
#include "termlink/library.h"
#include "termlink/uFuncoesDLL.h"

extern char** environ;

namespace tivalo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using termlink::Library;

constexpr int kRows = 1'000'000;
constexpr int kTerminals = TERMLINK_USABLE_SLOTS;
constexpr int kLogLines = MessageLog::kLines;  // the log's lines at the start
constexpr int kPushedSockets = 300;            // socket numbers the pushed barcodes spread over
constexpr std::int32_t kFirstPushedSocket = 1'000'000;  // above any terminal's of this run
constexpr auto kKeepAliveRoom = 100ms;                  // before each terminal-list refresh
constexpr int kTermsimSeconds = 600;                    // termsim stops by itself after this

std::string barcodeOf(int i) { return bench::barcodeOf(i).toStdString(); }

std::shared_ptr<const ProductRows> catalogue() { return bench::buildCatalogue(kRows); }

termlink::Server& server() { return *Library::instance().server(); }

double threadCpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Counts the paint events a widget receives.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget& widget) : QObject(&widget) { widget.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return QObject::eventFilter(watched, event);
    }
};

// The main window's side of TerminalView, as TFPrincipal does it.
class ConsoleView : public TerminalView {
public:
    ConsoleView(MessageLog& log, TListBox& list) : log_(log), list_(list) {}

    void appendLog(const QStringList& lines) override { log_.append(lines); }
    void setConfigStatus(ConfigStatus) override {}
    QString configBox(ConfigBox) const override { return {}; }
    void setConfigBox(ConfigBox, const QString&) override {}
    QString instantLine1() const override { return {}; }
    QString instantLine2() const override { return {}; }
    QString instantTimeEx() const override { return QStringLiteral("5"); }
    void setTerminalList(const QStringList& entries, int highlighted) override {
        list_.setEntries(entries, highlighted);
    }
    int highlightedTerminal() const override { return list_.currentRow(); }
    void showMessage(const QString&) override {}

private:
    MessageLog& log_;
    TListBox& list_;
};

// The console's window, list, log, grid and terminal service.
struct Console {
    Console() : rows(catalogue()) {
        produto.replaceRows(rows);

        window.setFixedSize(644, 421);
        auto* principal = new QHBoxLayout(&window);
        principal->setContentsMargins(3, 3, 3, 3);
        principal->setSpacing(3);
        listBConec = new TListBox;
        listBConec->setFixedWidth(121);
        principal->addWidget(listBConec);
        pages = new QTabWidget;
        principal->addWidget(pages);

        auto* received = new QWidget;
        memoRecv = new LogView(received);
        memoRecv->setGeometry(8, 8, 457, 361);
        memoRecv->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memoRecv->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        log = std::make_unique<MessageLog>(*memoRecv);
        pages->addTab(received, QStringLiteral("Received"));
        auto* produtos = new QWidget;
        auto* produtosLayout = new QVBoxLayout(produtos);
        produtosLayout->setContentsMargins(0, 0, 0, 0);
        grid = new QTableView;
        produtosLayout->addWidget(grid);
        pages->addTab(produtos, QStringLiteral("Produtos"));
        pages->addTab(new QWidget, QStringLiteral("Configuração"));
        pages->setTabVisible(0, false);
        pages->setCurrentWidget(produtos);

        binding = new ProductGrid(*grid, produto, QLatin1Char(','));
        gridPaints = new PaintCount(*grid->viewport());
        listPaints = new PaintCount(*listBConec->viewport());
        view = std::make_unique<ConsoleView>(*log, *listBConec);
        service = std::make_unique<TerminalService>(*view, produto, configuracao, QLatin1Char(','));
        refillLog();
        window.show();
        QElapsedTimer shown;  // until the window is exposed and painted
        shown.start();
        while (shown.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

        std::mt19937 random(12345);
        std::uniform_int_distribution<int> pick(0, kRows - 1);
        for (int i = 0; i < 4096; ++i) {
            const int row = pick(random);
            probes.push_back({barcodeOf(row), row});
        }
    }

    // What the event loop runs once the handler has returned: the posted
    // events (the grid's queued move, deferred layouts), then those that
    // they posted (the repaints), then any that the repaints posted.
    void afterTick() {
        binding->followNow();  // as if its interval had passed
        for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents();
    }

    void refillLog() {
        QStringList lines;
        for (int i = 0; i < kLogLines; ++i) lines << QStringLiteral("#789%1").arg(i, 10);
        log->clear();
        log->append(lines);
        afterTick();
    }

    struct Probe {
        std::string barcode;
        int row;
    };
    const Probe& probe() { return probes[nextProbe++ % probes.size()]; }
    std::int32_t pushedSocket() { return kFirstPushedSocket + nextSocket++ % kPushedSockets; }

    std::shared_ptr<const ProductRows> rows;
    ProductList produto;
    ConfigQuery configuracao;  // closed: the short description
    QWidget window;
    TListBox* listBConec = nullptr;
    QTabWidget* pages = nullptr;
    LogView* memoRecv = nullptr;
    std::unique_ptr<MessageLog> log;
    QTableView* grid = nullptr;
    ProductGrid* binding = nullptr;
    PaintCount* gridPaints = nullptr;
    PaintCount* listPaints = nullptr;
    std::unique_ptr<ConsoleView> view;
    std::unique_ptr<TerminalService> service;
    std::vector<Probe> probes;
    std::size_t nextProbe = 0;
    std::int32_t nextSocket = 0;
};

// Made on first use; destroyed before the application (main).
std::unique_ptr<Console> theConsole;
Console& console() {
    if (!theConsole) theConsole = std::make_unique<Console>();
    return *theConsole;
}

// Per-tick figures, reported as counters.
struct Samples {
    std::vector<double> total, tick, gui, cpu;
    double paints = 0, left = 0;

    void report(benchmark::State& state, const char* paintsName, int barcodes = 0) {
        if (total.empty()) return;
        const double n = static_cast<double>(total.size());
        auto mean = [n](const std::vector<double>& v) {
            double sum = 0;
            for (const double x : v) sum += x;
            return sum / n;
        };
        std::vector<double> sorted = total;
        std::sort(sorted.begin(), sorted.end());
        auto at = [&sorted](double q) {
            return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
        };
        state.counters["tick_us"] = mean(tick);
        state.counters["gui_us"] = mean(gui);
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = sorted.back();
        state.counters["cpu_us"] = mean(cpu);
        state.counters[paintsName] = paints / n;
        if (barcodes > 0) {
            state.counters["per_barcode_us"] = mean(total) / barcodes;
            state.counters["left"] = left / n;
        }
    }
};

// Times `tick` and the event loop's work after it as one iteration.
template <class Tick>
void timeTick(benchmark::State& state, Samples& samples, PaintCount& paints, Tick&& tick) {
    const int paintsBefore = paints.count;
    const double cpu0 = threadCpuMicros();
    const auto t0 = Clock::now();
    tick();
    const auto t1 = Clock::now();
    console().afterTick();
    const auto t2 = Clock::now();
    const double cpu1 = threadCpuMicros();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    samples.total.push_back(micros(t2 - t0));
    samples.tick.push_back(micros(t1 - t0));
    samples.gui.push_back(micros(t2 - t1));
    samples.cpu.push_back(cpu1 - cpu0);
    samples.paints += paints.count - paintsBefore;
}

void BM_PollTickIdle(benchmark::State& state) {
    Console& c = console();
    console().afterTick();
    for (auto _ : state) c.service->Timer2Timer();
}

void BM_PollTick(benchmark::State& state) {
    Console& c = console();
    const int n = static_cast<int>(state.range(0));
    termlink::Inbox& inbox = server().inbox();
    Samples samples;
    for (auto _ : state) {
        int lastRow = -1;
        QString lastLine;
        for (int i = 0; i < n; ++i) {
            const Console::Probe& p = c.probe();
            inbox.push(termlink::BarcodeEvent{c.pushedSocket(), p.barcode});
            lastRow = p.row;
            lastLine = u'#' + QString::fromStdString(p.barcode);
        }
        timeTick(state, samples, *c.gridPaints, [&c] { c.service->Timer2Timer(); });
        int left = 0;
        while (inbox.takeBarcode()) ++left;
        samples.left += left;
        // The grid is on the row of the last barcode taken, whose line is
        // the log's last.
        if (left == 0 && (c.grid->currentIndex().row() != lastRow ||
                          c.log->index(c.log->rowCount() - 1).data() != lastLine)) {
            state.SkipWithError("the tick did not answer and log every barcode");
            break;
        }
    }
    samples.report(state, "grid_paints", n);
}

// A terminal of this program: a bare connection that said HELLO and reads
// what it is sent.
class OwnTerminal {
public:
    ~OwnTerminal() { close(); }

    // Connects and says HELLO; the socket number of the WELCOME, 0 when
    // none came within 5 s.
    std::int32_t connect(std::uint16_t port) {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return 0;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return 0;
        const std::uint8_t hello[] = {0x01, 0x01, 0x00, 0x01};
        if (::write(fd_, hello, sizeof hello) != sizeof hello) return 0;
        std::uint8_t welcome[8];
        std::size_t got = 0;
        while (got < sizeof welcome) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return 0;
            const ssize_t n = ::read(fd_, welcome + got, sizeof welcome - got);
            if (n <= 0) return 0;
            got += static_cast<std::size_t>(n);
        }
        if (welcome[0] != 0x02 || welcome[1] != 5 || welcome[2] != 0) return 0;
        std::memcpy(&socket_, welcome + 4, sizeof socket_);  // little-endian, as this host
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        return socket_;
    }

    // Reads what the server sent (its keep-alives) and sends a PING, so the
    // server never finds it silent.
    void keepAlive() {
        if (fd_ < 0) return;
        std::uint8_t chunk[4096];
        while (::read(fd_, chunk, sizeof chunk) > 0) {
        }
        const std::uint8_t ping[] = {0x03, 0x00, 0x00};
        (void)!::write(fd_, ping, sizeof ping);
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        socket_ = 0;
    }

    std::int32_t socket() const { return socket_; }

private:
    int fd_ = -1;
    std::int32_t socket_ = 0;
};

TTABSOCK table() {
    TTABSOCK t{};
    GetTabConectados(&t, 1);
    return t;
}

bool holds(const TTABSOCK& t, std::int32_t socket) {
    return std::find(std::begin(t.TabSock), std::end(t.TabSock), socket) != std::end(t.TabSock);
}

// Waits at most `limit` for the table to satisfy `ok`.
bool waitForTable(const std::function<bool(const TTABSOCK&)>& ok, Clock::duration limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (!ok(table())) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A full table: this program's terminal in slot 0, then termsim's.
class Terminals {
public:
    Terminals() {
        port_ = server().port();
        if (own_.connect(port_) == 0 ||
            !waitForTable([this](const TTABSOCK& t) { return t.TabSock[0] == own_.socket(); })) {
            error_ = "this program's terminal did not connect";
            return;
        }
        if (!spawnTermsim()) {
            error_ = "termsim could not be started";
            return;
        }
        if (!waitForTable([](const TTABSOCK& t) { return t.NumSockConec == kTerminals; }, 30s))
            error_ = "the table did not fill with 1,022 terminals";
    }
    ~Terminals() {
        own_.close();
        if (termsim_ > 0) {
            ::kill(termsim_, SIGTERM);
            int status = 0;
            ::waitpid(termsim_, &status, 0);
        }
    }

    const std::string& error() const { return error_; }

    // Untimed, before a refresh: the table is still full and this program's
    // terminal has answered the last keep-alive.
    bool ready() {
        own_.keepAlive();
        return table().NumSockConec == kTerminals;
    }

    // This program's terminal disconnects and connects again: a new socket
    // number in slot 0, so one entry of the list changes.
    bool reconnect() {
        const std::int32_t old = own_.socket();
        own_.close();
        if (!waitForTable([old](const TTABSOCK& t) { return !holds(t, old); })) return false;
        const std::int32_t now = own_.connect(port_);
        return now != 0 && waitForTable([now](const TTABSOCK& t) {
                   return t.TabSock[0] == now && t.NumSockConec == kTerminals;
               });
    }

private:
    bool spawnTermsim() {
        const auto path = std::filesystem::canonical("/proc/self/exe").parent_path() / "termsim";
        std::vector<std::string> args = {path.string(), "load",
                                         "--terminals", std::to_string(kTerminals - 1),
                                         "--rate",      "0",
                                         "--seconds",   std::to_string(kTermsimSeconds),
                                         "--port",      std::to_string(port_)};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Nothing of this process's but its standard streams: a connection
        // termsim held too would outlive its close here.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        const int failed = posix_spawn(&termsim_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) termsim_ = -1;
        return failed == 0;
    }

    std::uint16_t port_ = 0;
    OwnTerminal own_;
    pid_t termsim_ = -1;
    std::string error_;
};

// Made on first use; ended in main.
std::unique_ptr<Terminals> theTerminals;

void BM_TerminalList(benchmark::State& state) {
    Console& c = console();
    if (!theTerminals) theTerminals = std::make_unique<Terminals>();
    Terminals& terminals = *theTerminals;
    if (!terminals.error().empty()) {
        state.SkipWithError(terminals.error().c_str());
        return;
    }
    const bool changed = state.range(0) == 1;
    c.service->Timer1Timer();  // the refresh before
    console().afterTick();
    Samples samples;
    for (auto _ : state) {
        if (changed && !terminals.reconnect()) {
            state.SkipWithError("this program's terminal did not connect again");
            break;
        }
        std::this_thread::sleep_for(kKeepAliveRoom);
        if (!terminals.ready()) {
            state.SkipWithError("the table is no longer full");
            break;
        }
        timeTick(state, samples, *c.listPaints, [&c] { c.service->Timer1Timer(); });
        if (c.listBConec->count() != kTerminals ||
            static_cast<int>(c.service->listedSockets().size()) != kTerminals) {
            state.SkipWithError("the list does not hold 1,022 entries");
            break;
        }
    }
    samples.report(state, "list_paints");
}

BENCHMARK(BM_PollTickIdle)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PollTick)->Arg(1)->Arg(16)->Arg(256)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TerminalList)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(150)
    ->Unit(benchmark::kMicrosecond);

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace
}  // namespace tivalo

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    using tivalo::termlink::Library;
    Library::TestSetup setup;
    setup.endpoint = tivalo::termlink::ServerSettings{"127.0.0.1", 0};
    Library::instance().setUpForTesting(setup);
    vInitialize();
    if (!(tc_startserver() & 0xFF)) {
        std::fprintf(stderr, "poll_tick_bench: %s\n", Library::instance().lastError().c_str());
        return 1;
    }
    benchmark::AddCustomContext("load_average_before", tivalo::loadAverage());
    benchmark::RunSpecifiedBenchmarks();
    std::fprintf(stderr, "load average after: %s\n", tivalo::loadAverage().c_str());
    benchmark::Shutdown();
    tivalo::theTerminals.reset();
    tivalo::theConsole.reset();
    return 0;
}
