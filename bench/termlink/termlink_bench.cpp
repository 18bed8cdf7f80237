// Round trip and memory of the terminal library on loopback.
//
//   termlink_bench [--seconds S] [--terminals N] [--scans-per-second R] [--wait | --epoll]
//
// Starts the library's server on 127.0.0.1 (an ephemeral port) with a poll
// loop on its own thread that answers every barcode through the C functions
// and sends the console's keep-alives every 3 s. Then, with termsim (beside
// this program) as the terminals:
//   1. N idle terminals connect: the process's resident memory before and
//      after gives the memory per idle connection;
//   2. N terminals scan R times a second in all for S seconds: termsim's
//      scan-to-reply latency, and the CPU time this process (the library's
//      I/O thread and the poll loop) spent meanwhile.
//
// The poll loop spins on the queues unless --wait is given: then it sleeps
// in poll() on tc_eventfd between barcodes, as a console waiting on the
// descriptor does, so the CPU time of step 2 is the library's work and
// its caller's, without the spinning. --epoll runs, in place of the
// library and its poll loop, a plain server of the same protocol for the
// same steps: one thread, one epoll set, every frame answered in the read
// that brought it (WELCOME, PRICE with the same lines, PONG) and a PING to
// every terminal every 3 s; the yardstick for the library's CPU time.
//
// Built as termlink_hops (with the library's hop marks, hop_probe.h, and
// TERMLINK_HOP_PROBE), it also times each hop of every scan of step 2 and
// prints p50, p99 and max of each: termsim's write of the scan to the
// library's read of it (the read's completion on the I/O thread), that read
// to the barcode's place in the inbox, the inbox to the caller's poll
// (bReceiveBarcode returns it), the poll to the reply handed to the library
// (bSendProdPrice called), that call to the kernel's taking of the reply
// (the write from the caller's thread or the I/O thread), and that to
// termsim's read of it. All stamps are CLOCK_MONOTONIC (termsim's through
// its --stamps file); a scan is known on both sides by its socket number
// and its place among that terminal's scans.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "termlink/hop_probe.h"
#include "termlink/library.h"
#include "termlink/protocol.h"
#include "termlink/uFuncoesDLL.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

std::string cpuModel() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown";
}

#ifdef TERMLINK_HOP_PROBE
std::int64_t nanosOf(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// What the library's marks and the poll loop record: each thread appends
// to a list of its own (no lock on the way of a scan), read once the run
// is over.
struct Mark {
    enum Kind : std::uint8_t { kQueued, kPrice, kWritten, kPolled, kKeepAlive } kind;
    std::int32_t socket;
    std::uint64_t bytes;  // kPrice: the frame's end; kWritten: the output written
    std::int64_t first;   // kQueued: read; kWritten: written; kPolled: taken; kKeepAlive: asked
    std::int64_t second;  // kQueued: queued; kPolled: handed to the library
};

class Marks {
public:
    static Marks& instance() {
        static Marks marks;
        return marks;
    }
    void add(const Mark& mark) {
        thread_local std::vector<Mark>* mine = own();
        mine->push_back(mark);
    }
    // Every mark so far; only once the threads that mark have stopped.
    std::vector<Mark> all() {
        std::lock_guard lock(mutex_);
        std::vector<Mark> out;
        for (const auto& list : lists_) out.insert(out.end(), list->begin(), list->end());
        return out;
    }

private:
    std::vector<Mark>* own() {
        std::lock_guard lock(mutex_);
        lists_.push_back(std::make_unique<std::vector<Mark>>());
        lists_.back()->reserve(1 << 18);
        return lists_.back().get();
    }
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::vector<Mark>>> lists_;
};

#endif

// The console's work over the C functions, without its 10 ms tick: answer
// each barcode as soon as it is queued, and every 3 s a keep-alive to every
// listed terminal.
class PollLoop {
public:
    explicit PollLoop(bool wait) : wait_(wait), thread_([this] { run(); }) {}
    ~PollLoop() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        auto nextKeepalive = std::chrono::steady_clock::now() + 3s;
        TTABSOCK table;
        const int ready = wait_ ? tc_eventfd() : -1;
        while (!stop_) {
            int32_t sock = 0, extra = 0, len = 0;
            char buf[TERMLINK_RECV_BUFFER];
            if ((bReceiveBarcode(&sock, &extra, buf, &len) & 0xff) && len > 0) {
#ifdef TERMLINK_HOP_PROBE
                const auto taken = std::chrono::steady_clock::now();
#endif
                char line1[TERMLINK_LINE_BUFFER] = "LEITE INTEGRAL 1L";
                char line2[TERMLINK_LINE_BUFFER] = "R$4,99";
#ifdef TERMLINK_HOP_PROBE
                Marks::instance().add({Mark::kPolled, sock, 0, nanosOf(taken),
                                       nanosOf(std::chrono::steady_clock::now())});
#endif
                bSendProdPrice(sock, line1, line2);
                continue;
            }
            if (std::chrono::steady_clock::now() >= nextKeepalive) {
#ifdef TERMLINK_HOP_PROBE
                Marks::instance().add(
                    {Mark::kKeepAlive, 0, 0, nanosOf(std::chrono::steady_clock::now()), 0});
#endif
                GetTabConectados(&table, 1);
                for (int i = 0; i < TERMLINK_USABLE_SLOTS; ++i) {
                    if (table.TabSock[i] != 0) bEnviaVivo(table.TabSock[i]);
                }
                nextKeepalive += 3s;
            }
            if (ready >= 0) {
                // Nothing queued: sleep until a barcode is, the next
                // keep-alive round or a look at stop_ (at most 100 ms).
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    nextKeepalive - std::chrono::steady_clock::now());
                pollfd fd{ready, POLLIN, 0};
                poll(&fd, 1, static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 100)));
            }
        }
    }

    const bool wait_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The plain server of --epoll. Its writes never wait: what the kernel
// does not take at once is dropped (at these rates it takes everything, and
// termsim counts a lost reply).
class EpollServer {
public:
    EpollServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_, SOMAXCONN) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("epoll server: no listening socket");
        }
        port_ = ntohs(address.sin_port);
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        watch(listener_);
        thread_ = std::thread([this] { run(); });
    }
    ~EpollServer() {
        stop_ = true;
        thread_.join();
        for (const auto& [fd, connection] : connections_) close(fd);
        close(epoll_);
        close(listener_);
    }
    std::uint16_t port() const { return port_; }
    int connected() const { return connected_.load(); }

private:
    struct Connection {
        std::vector<std::uint8_t> input;
    };

    void watch(int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }

    void run() {
        using tivalo::termlink::wire::FrameBytes;
        auto nextKeepalive = std::chrono::steady_clock::now() + 3s;
        FrameBytes ping;
        const std::size_t pingSize =
            tivalo::termlink::wire::writeFrame(ping, tivalo::termlink::wire::Ping{});
        epoll_event events[256];
        while (!stop_) {
            const int n = epoll_wait(epoll_, events, 256, 100);
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == listener_) {
                    accept();
                } else {
                    readFrom(events[i].data.fd);
                }
            }
            if (std::chrono::steady_clock::now() >= nextKeepalive) {
                for (const auto& [fd, connection] : connections_) reply(fd, ping.data(), pingSize);
                nextKeepalive += 3s;
            }
        }
    }

    void accept() {
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            connections_[fd].input.reserve(2048);
            watch(fd);
        }
    }

    void drop(int fd) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        if (connections_.erase(fd) > 0 && welcomed_.erase(fd) > 0) --connected_;
    }

    static void reply(int fd, const std::uint8_t* frame, std::size_t size) {
        (void)!send(fd, frame, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    void readFrom(int fd) {
        namespace wire = tivalo::termlink::wire;
        std::uint8_t chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            if (got == 0 || (errno != EAGAIN && errno != EINTR)) drop(fd);
            return;
        }
        std::vector<std::uint8_t>& input = connections_[fd].input;
        input.insert(input.end(), chunk, chunk + got);
        std::size_t at = 0;
        wire::FrameBytes out;
        while (input.size() - at >= wire::kHeaderSize) {
            const std::size_t body = input[at + 1] | (input[at + 2] << 8);
            if (input.size() - at < wire::kHeaderSize + body) break;
            const auto type = static_cast<wire::Type>(input[at]);
            if (type == wire::Type::kHello) {
                const std::size_t size =
                    wire::writeFrame(out, wire::Welcome{wire::kProtocolVersion, fd});
                reply(fd, out.data(), size);
                if (welcomed_.insert(fd).second) ++connected_;
            } else if (type == wire::Type::kBarcode) {
                const std::size_t size = wire::writePriceFrame(out, "LEITE INTEGRAL 1L", "R$4,99");
                reply(fd, out.data(), size);
            } else if (type == wire::Type::kPing) {
                const std::size_t size = wire::writeFrame(out, wire::Pong{});
                reply(fd, out.data(), size);
            }
            at += wire::kHeaderSize + body;
        }
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
    }

    int listener_ = -1;
    int epoll_ = -1;
    std::uint16_t port_ = 0;
    std::map<int, Connection> connections_;
    std::set<int> welcomed_;
    std::atomic<int> connected_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Child {
    pid_t pid = -1;
    int out = -1;  // its stdout
};

Child spawnTermsim(const std::vector<std::string>& args) {
    const auto termsim = std::filesystem::canonical("/proc/self/exe").parent_path() / "termsim";
    std::vector<std::string> all = {termsim.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    Child child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    child.out = pipeFds[0];
    return child;
}

// Waits for the child; its stdout, or "" when it failed.
std::string finish(Child& child) {
    std::string out;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(child.out, chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<std::size_t>(n));
    close(child.out);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

#ifdef TERMLINK_HOP_PROBE
// The hops of the scans of one run, from the marks and termsim's stamps.
void printHops(const std::string& stampsFile) {
    struct Scan {
        std::int64_t sent = -1, read = -1, queued = -1, taken = -1, handed = -1, written = -1,
                     replied = -1;
    };
    struct Terminal {
        std::vector<std::pair<std::int64_t, std::int64_t>> queued;   // read, queued
        std::vector<std::pair<std::int64_t, std::int64_t>> polled;   // taken, handed
        std::vector<std::uint64_t> prices;                           // ends
        std::vector<std::pair<std::uint64_t, std::int64_t>> writes;  // total, when
    };
    std::map<std::int32_t, Terminal> terminals;
    std::vector<std::int64_t> keepAlives;  // when each round of keep-alives was asked for
    // One thread's marks for one terminal are in order; the kinds made by
    // one thread only (queued: I/O thread; polled and price: the poll
    // loop) stay so, and the writes are put in order by their totals.
    for (const Mark& m : Marks::instance().all()) {
        if (m.kind == Mark::kKeepAlive) {
            keepAlives.push_back(m.first);
            continue;
        }
        Terminal& t = terminals[m.socket];
        switch (m.kind) {
            case Mark::kQueued:
                t.queued.emplace_back(m.first, m.second);
                break;
            case Mark::kPolled:
                t.polled.emplace_back(m.first, m.second);
                break;
            case Mark::kPrice:
                t.prices.push_back(m.bytes);
                break;
            case Mark::kWritten:
                t.writes.emplace_back(m.bytes, m.first);
                break;
            case Mark::kKeepAlive:
                break;
        }
    }
    std::vector<Scan> scans;
    std::ifstream in(stampsFile);
    long long socket = 0, number = 0, sent = 0, replied = 0;
    std::size_t unmatched = 0;
    for (auto& [id, t] : terminals) std::sort(t.writes.begin(), t.writes.end());
    while (in >> socket >> number >> sent >> replied) {
        const auto found = terminals.find(static_cast<std::int32_t>(socket));
        const auto k = static_cast<std::size_t>(number);
        if (found == terminals.end() || k >= found->second.queued.size() ||
            k >= found->second.polled.size() || k >= found->second.prices.size()) {
            ++unmatched;
            continue;
        }
        const Terminal& t = found->second;
        Scan scan;
        scan.sent = sent;
        scan.read = t.queued[k].first;
        scan.queued = t.queued[k].second;
        scan.taken = t.polled[k].first;
        scan.handed = t.polled[k].second;
        const auto write = std::lower_bound(t.writes.begin(), t.writes.end(), t.prices[k],
                                            [](const std::pair<std::uint64_t, std::int64_t>& w,
                                               std::uint64_t end) { return w.first < end; });
        if (write == t.writes.end()) {
            ++unmatched;
            continue;
        }
        scan.written = write->second;
        scan.replied = replied;
        scans.push_back(scan);
    }
    struct Hop {
        const char* name;
        std::int64_t Scan::*from;
        std::int64_t Scan::*to;
    };
    const Hop hops[] = {
        {"sent -> read by the library", &Scan::sent, &Scan::read},
        {"read -> queued in the inbox", &Scan::read, &Scan::queued},
        {"queued -> taken by the caller", &Scan::queued, &Scan::taken},
        {"taken -> reply handed over", &Scan::taken, &Scan::handed},
        {"handed over -> written", &Scan::handed, &Scan::written},
        {"written -> read by termsim", &Scan::written, &Scan::replied},
        {"round trip", &Scan::sent, &Scan::replied},
    };
    auto ms = [](std::int64_t ns) { return static_cast<double>(ns) / 1e6; };
    auto at = [](const std::vector<std::int64_t>& sorted, double p) {
        const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * sorted.size()));
        return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
    };
    std::printf("hops of %zu scans (%zu not matched):\n", scans.size(), unmatched);
    if (scans.empty()) return;
    // The slowest 1 % by round trip: where their time went.
    std::vector<std::int64_t> totals;
    for (const Scan& s : scans) totals.push_back(s.replied - s.sent);
    std::sort(totals.begin(), totals.end());
    const std::int64_t p99 = at(totals, 99);
    std::printf("| hop | p50 ms | p99 ms | max ms | median in the slowest 1 %% ms |\n");
    for (const Hop& hop : hops) {
        std::vector<std::int64_t> all, slow;
        for (const Scan& s : scans) {
            all.push_back(s.*hop.to - s.*hop.from);
            if (s.replied - s.sent >= p99) slow.push_back(s.*hop.to - s.*hop.from);
        }
        std::sort(all.begin(), all.end());
        std::sort(slow.begin(), slow.end());
        std::printf("| %s | %.3f | %.3f | %.3f | %.3f |\n", hop.name, ms(at(all, 50)),
                    ms(at(all, 99)), ms(all.back()), ms(at(slow, 50)));
    }
    // How many scans, of all and of the slowest 1 %, were on their way
    // within 50 ms after a round of keep-alives was asked for (one round
    // to every terminal every 3 s).
    std::sort(keepAlives.begin(), keepAlives.end());
    constexpr std::int64_t kAfter = 50'000'000;
    const auto nearRound = [&](const Scan& s) {
        const auto round = std::upper_bound(keepAlives.begin(), keepAlives.end(), s.replied);
        return round != keepAlives.begin() && s.sent - *(round - 1) < kAfter;
    };
    std::size_t near = 0, slow = 0, slowNear = 0;
    for (const Scan& s : scans) {
        const bool isNear = nearRound(s);
        near += isNear;
        if (s.replied - s.sent >= p99) {
            ++slow;
            slowNear += isNear;
        }
    }
    std::printf(
        "%zu keep-alive rounds; within 50 ms after one: %.1f %% of all scans, %.1f %% of the "
        "slowest 1 %% (%zu of %zu)\n",
        keepAlives.size(), 100.0 * static_cast<double>(near) / static_cast<double>(scans.size()),
        100.0 * static_cast<double>(slowNear) / static_cast<double>(slow), slowNear, slow);
}
#endif

// CPU time of the whole process (user and system), in ms.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int32_t connectedTerminals() {
    TTABSOCK table;
    GetTabConectados(&table, 1);
    return table.NumSockConec;
}

}  // namespace

#ifdef TERMLINK_HOP_PROBE
namespace tivalo::termlink::hops {

void barcodeQueued(std::int32_t socket, Stamp readAt, Stamp queuedAt) {
    Marks::instance().add({Mark::kQueued, socket, 0, nanosOf(readAt), nanosOf(queuedAt)});
}

void priceTaken(std::int32_t socket, std::uint64_t end) {
    Marks::instance().add({Mark::kPrice, socket, end, 0, 0});
}

void outputWritten(std::int32_t socket, std::uint64_t total, Stamp at) {
    Marks::instance().add({Mark::kWritten, socket, total, nanosOf(at), 0});
}

}  // namespace tivalo::termlink::hops
#endif

int main(int argc, char** argv) {
    double seconds = 20;
    int terminals = TERMLINK_USABLE_SLOTS;
    double scansPerSecond = 1000;
    bool wait = false;
    bool epoll = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const bool valued = i + 1 < argc;
        if (name == "--wait")
            wait = true;
        else if (name == "--epoll")
            epoll = true;
        else if (name == "--seconds" && valued)
            seconds = std::stod(argv[++i]);
        else if (name == "--terminals" && valued)
            terminals = std::stoi(argv[++i]);
        else if (name == "--scans-per-second" && valued)
            scansPerSecond = std::stod(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: termlink_bench [--seconds S] [--terminals N] "
                         "[--scans-per-second R] [--wait | --epoll]\n");
            return 2;
        }
    }
    if (seconds < 4) {
        std::fprintf(stderr, "termlink_bench: --seconds takes 4 or more (the CPU window)\n");
        return 2;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    using tivalo::termlink::Library;
    std::unique_ptr<EpollServer> plain;
    std::unique_ptr<PollLoop> poll;
    std::string port;
    if (epoll) {
        plain = std::make_unique<EpollServer>();
        port = std::to_string(plain->port());
    } else {
        Library::TestSetup setup;
        setup.endpoint = tivalo::termlink::ServerSettings{"127.0.0.1", 0};
        Library::instance().setUpForTesting(setup);
        vInitialize();
        if (!(tc_startserver() & 0xff)) {
            std::fprintf(stderr, "termlink_bench: %s\n", Library::instance().lastError().c_str());
            return 1;
        }
        port = std::to_string(Library::instance().server()->port());
        poll = std::make_unique<PollLoop>(wait);
    }
    const auto connected = [&] { return plain ? plain->connected() : connectedTerminals(); };
    std::this_thread::sleep_for(200ms);

    std::printf("machine: %u cores, %s\n", std::thread::hardware_concurrency(), cpuModel().c_str());

    // 1. Idle connections.
    const long before = residentKiB();
    Child idle = spawnTermsim({"load", "--port", port, "--terminals", std::to_string(terminals),
                               "--rate", "0", "--seconds", "3", "--json"});
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (connected() < terminals && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const int32_t idleConnected = connected();
    std::this_thread::sleep_for(500ms);
    const long after = residentKiB();
    if (finish(idle).empty() || idleConnected != terminals) {
        std::fprintf(stderr, "termlink_bench: only %d of %d idle terminals connected\n",
                     idleConnected, terminals);
        return 1;
    }
    std::printf(
        "idle connections: %d, resident memory %ld KiB -> %ld KiB, %.1f KiB per connection\n",
        terminals, before, after, static_cast<double>(after - before) / terminals);
    while (connected() > 0) std::this_thread::sleep_for(10ms);

    // 2. Round trip under load.
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.6f", scansPerSecond / terminals);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%g", seconds);
    std::vector<std::string> loadArgs = {
        "load",   "--port", port,        "--terminals", std::to_string(terminals),
        "--rate", rate,     "--seconds", duration,      "--json"};
#ifdef TERMLINK_HOP_PROBE
    const auto stampsFile = std::filesystem::temp_directory_path() /
                            ("termlink_hops." + std::to_string(getpid()) + ".stamps");
    loadArgs.insert(loadArgs.end(), {"--stamps", stampsFile.string()});
#endif
    // The CPU time is taken over the scans' middle: from 2 s after the
    // start (the terminals connected) to 1 s before the end.
    const auto loadStarted = std::chrono::steady_clock::now();
    Child load = spawnTermsim(loadArgs);
    std::this_thread::sleep_until(loadStarted + 2s);
    const double cpuBefore = processCpuMs();
    const auto windowStarted = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(loadStarted + std::chrono::duration<double>(seconds - 1.0));
    const double cpuMs = processCpuMs() - cpuBefore;
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - windowStarted)
            .count();
    const std::string json = finish(load);
    if (json.empty()) {
        std::fprintf(stderr, "termlink_bench: termsim load failed\n");
        return 1;
    }
    std::printf("round trip, %d terminals, %g scans/s in all, %g s: %s", terminals, scansPerSecond,
                seconds, json.c_str());
    const double share = 100.0 * cpuMs / wallMs;
    std::printf("cpu (%s): %.0f ms in %.1f s, %.2f %% of one CPU, %.2f %% per 1,000 scans/s\n",
                epoll  ? "plain epoll server"
                : wait ? "library, waiting poll loop"
                       : "library, spinning poll loop",
                cpuMs, wallMs / 1e3, share, share * 1000.0 / scansPerSecond);
#ifdef TERMLINK_HOP_PROBE
    // Stops the marks of the poll loop before they are read.
    poll->stop();
    printHops(stampsFile.string());
    std::filesystem::remove(stampsFile);
#endif
    return 0;
}
