// Round trip and memory of the terminal library on loopback.
//
//   termlink_bench [--seconds S] [--terminals N] [--scans-per-second R]
//
// Starts the library's server on 127.0.0.1 (an ephemeral port) with a poll
// loop on its own thread that answers every barcode through the C functions
// and sends the console's keep-alives every 3 s. Then, with termsim (beside
// this program) as the terminals:
//   1. N idle terminals connect: the process's resident memory before and
//      after gives the memory per idle connection;
//   2. N terminals scan R times a second in all for S seconds: termsim's
//      scan-to-reply latency.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "termlink/library.h"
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

// The console's work over the C functions, without its 10 ms tick: answer
// each barcode as soon as it is queued, and every 3 s a keep-alive to every
// listed terminal.
class PollLoop {
public:
    PollLoop() : thread_([this] { run(); }) {}
    ~PollLoop() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        auto nextKeepalive = std::chrono::steady_clock::now() + 3s;
        TTABSOCK table;
        while (!stop_) {
            int32_t sock = 0, extra = 0, len = 0;
            char buf[TERMLINK_RECV_BUFFER];
            if ((bReceiveBarcode(&sock, &extra, buf, &len) & 0xff) && len > 0) {
                char line1[TERMLINK_LINE_BUFFER] = "LEITE INTEGRAL 1L";
                char line2[TERMLINK_LINE_BUFFER] = "R$4,99";
                bSendProdPrice(sock, line1, line2);
                continue;
            }
            if (std::chrono::steady_clock::now() >= nextKeepalive) {
                GetTabConectados(&table, 1);
                for (int i = 0; i < TERMLINK_USABLE_SLOTS; ++i) {
                    if (table.TabSock[i] != 0) bEnviaVivo(table.TabSock[i]);
                }
                nextKeepalive += 3s;
            }
        }
    }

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

int32_t connectedTerminals() {
    TTABSOCK table;
    GetTabConectados(&table, 1);
    return table.NumSockConec;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    int terminals = TERMLINK_USABLE_SLOTS;
    double scansPerSecond = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--seconds")
            seconds = std::stod(argv[i + 1]);
        else if (name == "--terminals")
            terminals = std::stoi(argv[i + 1]);
        else if (name == "--scans-per-second")
            scansPerSecond = std::stod(argv[i + 1]);
        else {
            std::fprintf(
                stderr,
                "usage: termlink_bench [--seconds S] [--terminals N] [--scans-per-second R]\n");
            return 2;
        }
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    using tivalo::termlink::Library;
    Library::TestSetup setup;
    setup.endpoint = tivalo::termlink::ServerSettings{"127.0.0.1", 0};
    Library::instance().setUpForTesting(setup);
    vInitialize();
    if (!(tc_startserver() & 0xff)) {
        std::fprintf(stderr, "termlink_bench: %s\n", Library::instance().lastError().c_str());
        return 1;
    }
    const std::string port = std::to_string(Library::instance().server()->port());
    PollLoop poll;
    std::this_thread::sleep_for(200ms);

    std::printf("machine: %u cores, %s\n", std::thread::hardware_concurrency(), cpuModel().c_str());

    // 1. Idle connections.
    const long before = residentKiB();
    Child idle = spawnTermsim({"load", "--port", port, "--terminals", std::to_string(terminals),
                               "--rate", "0", "--seconds", "3", "--json"});
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (connectedTerminals() < terminals && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const int32_t idleConnected = connectedTerminals();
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
    while (connectedTerminals() > 0) std::this_thread::sleep_for(10ms);

    // 2. Round trip under load.
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.6f", scansPerSecond / terminals);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%g", seconds);
    Child load = spawnTermsim({"load", "--port", port, "--terminals", std::to_string(terminals),
                               "--rate", rate, "--seconds", duration, "--json"});
    const std::string json = finish(load);
    if (json.empty()) {
        std::fprintf(stderr, "termlink_bench: termsim load failed\n");
        return 1;
    }
    std::printf("round trip, %d terminals, %g scans/s in all, %g s: %s", terminals, scansPerSecond,
                seconds, json.c_str());
    return 0;
}
