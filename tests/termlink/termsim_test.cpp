// The termsim program against the library's server, answered by a poll
// loop over the C functions as the console's would be.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "termlink/library.h"
#include "termlink/uFuncoesDLL.h"
#include "test_support.h"

namespace tivalo::termlink {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::waitUntil;

// How long a test waits for termsim, a program of its own, to get going: a
// slow machine running the suite in parallel may take seconds to start one.
constexpr std::chrono::milliseconds kProgramWait(20000);

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs termsim with `args` (already shell-safe) and waits for it to end.
ProgramRun termsim(const std::string& args) {
    char pattern[] = "/tmp/termsim-err-XXXXXX";
    const int fd = mkstemp(pattern);
    close(fd);
    const std::string command = std::string(TERMSIM_PATH) + " " + args + " 2>" + pattern;
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(pattern);
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    std::filesystem::remove(pattern);
    return run;
}

// A poll loop on its own thread: answers every barcode with
// "DESC <barcode>" / "R$1,5" and keeps what else arrives.
class PollLoop {
public:
    explicit PollLoop(bool answer = true) : answer_(answer), thread_([this] { loop(); }) {}
    ~PollLoop() {
        stop_ = true;
        thread_.join();
    }

    std::vector<std::string> cards() {
        std::lock_guard lock(mutex_);
        return cards_;
    }
    std::vector<int32_t> responses() {
        std::lock_guard lock(mutex_);
        return responses_;
    }
    std::vector<TConfigTerminal> configs() {
        std::lock_guard lock(mutex_);
        return configs_;
    }

private:
    void loop() {
        while (!stop_) {
            bool idle = true;
            int32_t sock = 0, extra = 0, len = 0, value = 0, code = 0;
            char buf[TERMLINK_RECV_BUFFER] = {};
            if (answer_ && (bReceiveBarcode(&sock, &extra, buf, &len) & 0xff) && len > 0) {
                char line1[TERMLINK_LINE_BUFFER] = {};
                char line2[TERMLINK_LINE_BUFFER] = "R$1,5";
                std::snprintf(line1, sizeof line1, "DESC %.90s", buf + 1);
                bSendProdPrice(sock, line1, line2);
                idle = false;
            }
            if (bReceiveCardCode(&sock, buf, &value) & 0xff) {
                std::lock_guard lock(mutex_);
                cards_.push_back(std::to_string(value) + ":" + buf);
                idle = false;
            }
            TConfigTerminal cfg{};
            bReceiveConfig(&cfg);
            if (cfg.Socket != 0) {
                std::lock_guard lock(mutex_);
                configs_.push_back(cfg);
                idle = false;
            }
            while (GetResponseCtr(&sock, &code) & 0xff) {
                std::lock_guard lock(mutex_);
                responses_.push_back(code);
                idle = false;
            }
            if (idle) std::this_thread::sleep_for(100us);
        }
    }

    const bool answer_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> cards_;
    std::vector<int32_t> responses_;
    std::vector<TConfigTerminal> configs_;
    std::thread thread_;
};

class TermsimTest : public ::testing::Test {
protected:
    void SetUp() override {
        Library::instance().resetForTesting();
        Library::TestSetup setup;
        setup.endpoint = ServerSettings{"127.0.0.1", 0};
        setup.clock = clock_;
        Library::instance().setUpForTesting(setup);
        vInitialize();
        ASSERT_NE(tc_startserver() & 0xff, 0);
        port_ = " --port " + std::to_string(Library::instance().server()->port());
    }
    void TearDown() override { Library::instance().resetForTesting(); }

    // The socket of the one connected terminal, once there is one.
    int32_t waitForTerminal() {
        TTABSOCK table;
        waitUntil(
            [&] {
                GetTabConectados(&table, 1);
                return table.NumSockConec == 1;
            },
            kProgramWait);
        return table.NumSockConec == 1 ? table.TabSock[0] : 0;
    }

    // Ends every terminal's connection as silent, as 15 s without a frame
    // would.
    void silenceEveryTerminal() {
        clock_->advance(15s);
        Library::instance().server()->sweepNow();
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::string port_;
};

TEST_F(TermsimTest, ScanPrintsTheTwoLinesOfEachReplyInUtf8) {
    PollLoop poll;
    const ProgramRun run = termsim("scan 789 'ÁGUA 1L'" + port_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "DESC 789\nR$1,5\nDESC ÁGUA 1L\nR$1,5\n");
}

TEST_F(TermsimTest, ScanFailsClearlyWhenNoReplyComes) {
    PollLoop poll(/*answer=*/false);
    const ProgramRun run = termsim("scan 789 --timeout 0.3" + port_);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("no price reply for 789 within 0.3 s"), std::string::npos) << run.err;
}

TEST_F(TermsimTest, ScanFailsClearlyWhenTheConnectionIsRefused) {
    std::uint16_t free_port = 0;
    {
        asio::io_context io;
        asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
        free_port = probe.local_endpoint().port();
    }
    const ProgramRun run = termsim("scan 789 --port " + std::to_string(free_port));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot connect to 127.0.0.1:" + std::to_string(free_port)),
              std::string::npos)
        << run.err;
}

TEST_F(TermsimTest, ListenPrintsEachMessageAndAnswersConfigurationRequests) {
    PollLoop poll;
    // The run ends when the server closes the terminal, not after a fixed
    // time in which the test must have done everything; --seconds is only a
    // backstop should the test fail half-way.
    auto listening =
        std::async(std::launch::async, [&] { return termsim("listen --seconds 60" + port_); });
    const int32_t sock = waitForTerminal();
    ASSERT_NE(sock, 0);

    bEnviaVivo(sock);
    char a[TERMLINK_LINE_BUFFER] = "CAF\xc9";  // terminal text
    char b[TERMLINK_LINE_BUFFER] = "R$3,333";
    bSendProdPrice(sock, a, b);
    bSendDisplayMsg(sock, b, a, 10, 1);
    bPedeConfig(sock);
    ASSERT_TRUE(waitUntil([&] { return poll.configs().size() == 1; }, kProgramWait));
    TConfigTerminal cfg = poll.configs()[0];
    EXPECT_EQ(cfg.Socket, sock);
    EXPECT_STREQ(cfg.Mascara, "255.255.255.0");
    std::strcpy(cfg.Texto1, "PROMO\xc7\xc3O");
    cfg.TempoExib = 8;
    bMandaConfig(&cfg);
    bPedeConfig(sock);
    ASSERT_TRUE(waitUntil([&] { return poll.configs().size() == 2; }, kProgramWait));
    EXPECT_STREQ(poll.configs()[1].Texto1, "PROMO\xc7\xc3O") << "the written configuration is kept";
    EXPECT_EQ(poll.configs()[1].TempoExib, 8);

    // Everything above reached termsim before its second configuration reply
    // left, so every line is printed; the server now closes the terminal.
    silenceEveryTerminal();
    const ProgramRun run = listening.get();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("the server closed the connection: timeout"), std::string::npos)
        << run.err;
    // Keep-alives go out behind other frames, so "alive" has no fixed place.
    std::string out = run.out;
    const auto alive = out.find("alive\n");
    ASSERT_NE(alive, std::string::npos) << out;
    out.erase(alive, 6);
    EXPECT_EQ(out.find("alive\n"), std::string::npos) << "one keep-alive, one line";
    std::ostringstream expected;
    expected << "price CAFÉ|R$3,333\n"
             << "display R$3,333|CAFÉ|10\n"
             << "config-request\n"
             << "config-write " << cfg.Servidor << "|" << cfg.IPCliente
             << "|255.255.255.0|PROMOÇÃO|" << cfg.Texto2 << "|" << cfg.Texto3 << "|" << cfg.Texto4
             << "|8\n"
             << "config-request\n";
    EXPECT_EQ(out, expected.str());
}

TEST_F(TermsimTest, ListenStopsAfterItsSeconds) {
    const ProgramRun run = termsim("listen --seconds 0.5" + port_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST_F(TermsimTest, CardAndResponseSendTheirCodes) {
    PollLoop poll;
    ProgramRun run = termsim("card 1 123" + port_);
    EXPECT_EQ(run.status, 0) << run.err;
    run = termsim("response 390 5 '$1F'" + port_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(waitUntil([&] { return poll.responses().size() == 3; }));
    EXPECT_EQ(poll.cards(), std::vector<std::string>{"1:123"});
    EXPECT_EQ(poll.responses(), (std::vector<int32_t>{390, 5, 31}));
}

TEST_F(TermsimTest, LoadReportsEveryScanAnsweredAsJson) {
    PollLoop poll;
    const ProgramRun run = termsim("load --terminals 20 --rate 20 --seconds 1 --json" + port_);
    EXPECT_EQ(run.status, 0) << run.err;
    unsigned terminals = 0, sent = 0, answered = 0, lost = 0;
    double p50 = -1, p90 = -1, p99 = -1, max = -1;
    ASSERT_EQ(std::sscanf(run.out.c_str(),
                          "{\"terminals\":%u,\"sent\":%u,\"answered\":%u,\"lost\":%u,"
                          "\"p50_ms\":%lf,\"p90_ms\":%lf,\"p99_ms\":%lf,\"max_ms\":%lf}",
                          &terminals, &sent, &answered, &lost, &p50, &p90, &p99, &max),
              8)
        << run.out;
    EXPECT_EQ(terminals, 20u);
    // 400 at the rate asked; a generator held up near the end of its second
    // (a slow machine) sends fewer, never more.
    EXPECT_GE(sent, 200u);
    EXPECT_LE(sent, 420u);
    EXPECT_EQ(answered, sent);
    EXPECT_EQ(lost, 0u);
    EXPECT_LE(p50, p90);
    EXPECT_LE(p99, max);
}

TEST_F(TermsimTest, RefusesABadCommandLine) {
    // Numbers that are not finite, or too large for a deadline, are refused
    // too (they used to slip past the range checks).
    for (const char* args :
         {"", "bogus", "scan", "scan 1 --port 0", "scan 1 --port 70000", "scan 1 --port abc",
          "scan 1 --timeout nan", "listen --seconds nan", "listen --seconds inf",
          "listen --seconds 1e300", "card x 1", "response 12z", "load --terminals 0",
          "load --rate -1", "load --rate nan", "load --seconds nan"}) {
        const ProgramRun run = termsim(args);
        EXPECT_EQ(run.status, 2) << "'" << args << "': " << run.err;
        EXPECT_NE(run.err.find("termsim: "), std::string::npos) << args;
    }
    const ProgramRun help = termsim("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("scan CODE..."), std::string::npos);
}

}  // namespace
}  // namespace tivalo::termlink
