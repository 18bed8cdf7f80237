// The termsim program against the library's server, answered by a poll
// loop over the C functions as the console's would be.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "held_port.h"
#include "load.h"
#include "termlink/library.h"
#include "termlink/uFuncoesDLL.h"
#include "test_support.h"

namespace tivalo::termlink {
namespace {

using namespace std::chrono_literals;
using termsim::loadJson;
using termsim::LoadResult;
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
// "DESC <barcode>" / "R$1,5", counts the barcodes of each socket and keeps
// what else arrives.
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
    // How many barcodes each terminal sent, in ascending order.
    std::vector<int> barcodeCounts() {
        std::lock_guard lock(mutex_);
        std::vector<int> counts;
        for (const auto& [sock, count] : barcodes_) counts.push_back(count);
        std::sort(counts.begin(), counts.end());
        return counts;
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
                std::lock_guard lock(mutex_);
                ++barcodes_[sock];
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
    std::map<int32_t, int> barcodes_;
    std::thread thread_;
};

class TermsimTest : public ::testing::Test {
protected:
    void SetUp() override {
        Library::instance().resetForTesting();
        Library::TestSetup setup;
        setup.endpoint = ServerSettings{"127.0.0.1", 0};
        setup.clock = server_clock_;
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
    // The server's clock; the manual one unless a test needs its flood
    // limit to refill in real time.
    std::shared_ptr<const Clock> server_clock_ = clock_;
    std::string port_;
};

class TermsimRealClockTest : public TermsimTest {
protected:
    TermsimRealClockTest() { server_clock_ = std::make_shared<SteadyClock>(); }
};

// The numbers of termsim load's JSON object, by key; -1e300 for a key it
// lacks.
struct LoadJson {
    explicit LoadJson(std::string out) : text(std::move(out)) {}
    bool has(const std::string& key) const {
        return text.find("\"" + key + "\":") != std::string::npos;
    }
    double operator[](const std::string& key) const {
        const auto at = text.find("\"" + key + "\":");
        if (at == std::string::npos) return -1e300;
        return std::strtod(text.c_str() + at + key.size() + 3, nullptr);
    }
    std::string text;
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
    // Held for the whole run, so no other program starts listening there.
    const test::HeldPort refusing;
    ASSERT_NE(refusing.port(), 0) << refusing.error();
    const std::uint16_t free_port = refusing.port();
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

TEST_F(TermsimTest, LoadWithoutABurstKeepsItsJson) {
    PollLoop poll;
    for (const char* burst : {"", " --burst 0"}) {
        const ProgramRun run = termsim(
            std::string("load --terminals 2 --rate 5 --seconds 0.3 --json") + burst + port_);
        EXPECT_EQ(run.status, 0) << run.err;
        const LoadJson json(run.out);
        EXPECT_TRUE(json.has("max_ms")) << run.out;
        for (const char* key : {"burst", "burst_ms", "recovered_ms"}) {
            EXPECT_FALSE(json.has(key)) << burst << ": " << run.out;
        }
        EXPECT_EQ(run.out.back(), '\n');
        EXPECT_EQ(run.out[run.out.size() - 2], '}') << "max_ms is the last key: " << run.out;
    }
}

// The object's keys in their order, the optional ones only with their
// part of the run, and every time in ms rounded to 3 decimals.
TEST(TermsimLoadJson, WritesEachFigureUnderItsKeyWithMsToThreeDecimals) {
    LoadResult plain;
    plain.terminals = 3;
    plain.sent = 10;
    plain.answered = 9;
    plain.lost = 1;
    plain.p50Ms = 0.12345;
    plain.p90Ms = 0.5;
    plain.p99Ms = 1.9996;
    plain.maxMs = 12;
    LoadResult everything = plain;
    everything.wrong = 0;
    everything.burst = 25;
    everything.burstMs = 3.14159;
    everything.recoveredMs = -1;
    everything.responding = true;
    everything.responses = 7;
    everything.carding = true;
    everything.cards = 8;
    const std::string figures =
        "{\"terminals\":3,\"sent\":10,\"answered\":9,\"lost\":1,\"p50_ms\":0.123,"
        "\"p90_ms\":0.5,\"p99_ms\":2.0,\"max_ms\":12.0";
    EXPECT_EQ(loadJson(plain), figures + "}");
    EXPECT_EQ(loadJson(everything),
              figures +
                  ",\"wrong\":0,\"burst\":25,\"burst_ms\":3.142,\"recovered_ms\":-1,"
                  "\"responses\":7,\"cards\":8}");
}

TEST_F(TermsimTest, LoadSpreadsABurstEvenlyOverTheTerminals) {
    PollLoop poll;
    const ProgramRun run =
        termsim("load --terminals 10 --burst 25 --rate 0 --seconds 0.2 --json" + port_);
    EXPECT_EQ(run.status, 0) << run.err;
    const LoadJson json(run.out);
    EXPECT_EQ(json["sent"], 25) << run.out;
    EXPECT_EQ(json["answered"], 25);
    EXPECT_EQ(json["lost"], 0);
    EXPECT_EQ(json["burst"], 25);
    EXPECT_GE(json["burst_ms"], 0);
    EXPECT_EQ(json["recovered_ms"], -1) << "no scan after the burst to tell";
    EXPECT_EQ(poll.barcodeCounts(), (std::vector<int>{2, 2, 2, 2, 2, 3, 3, 3, 3, 3}));
}

TEST_F(TermsimTest, LoadReportsTheRecoveryAfterABurst) {
    PollLoop poll;
    // 15 a terminal: no more than the server keeps waiting for one.
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run =
        termsim("load --terminals 20 --burst 300 --rate 20 --seconds 2 --json" + port_);
    const auto ranMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
    EXPECT_EQ(run.status, 0) << run.err;
    const LoadJson json(run.out);
    // The burst, then 800 at the rate (fewer on a generator held up near
    // its end).
    EXPECT_GE(json["sent"], 300 + 400) << run.out;
    EXPECT_LE(json["sent"], 300 + 820);
    EXPECT_EQ(json["answered"], json["sent"]);
    EXPECT_EQ(json["lost"], 0);
    EXPECT_EQ(json["burst"], 300);
    EXPECT_GE(json["burst_ms"], 0);
    // When the replies were fast again depends on the machine (a loaded one
    // may never be within the run: -1), so only the form is certain: -1, or
    // the start of a window, a multiple of 10 ms after the burst that began
    // within the run. Which window it is, is told by
    // TermsimRecovery.FirstWindowWhoseP99IsUnderTenMilliseconds.
    ASSERT_TRUE(json.has("recovered_ms")) << run.out;
    const auto recovered = static_cast<long long>(json["recovered_ms"]);
    if (recovered != -1) {
        EXPECT_GE(recovered, 0) << run.out;
        EXPECT_EQ(recovered % 10, 0) << run.out;
        EXPECT_LT(recovered, ranMs) << run.out;
    }
    EXPECT_EQ(json["recovered_ms"], static_cast<double>(recovered)) << "a whole number";

    const ProgramRun text = termsim("load --terminals 2 --burst 10 --rate 5 --seconds 0.3" + port_);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("burst of 10 scans written in "), std::string::npos) << text.out;
}

// The server's flood limit (400 frames at once, then 200 a second) refills
// in real time here: a burst above it must be paced, not cut off. The
// server keeps only so many barcodes of one terminal waiting and drops the
// oldest, so the first 300 sent at once are not all answered; every scan
// is answered or dropped.
TEST_F(TermsimRealClockTest, LoadPacesABurstUnderTheFloodLimit) {
    PollLoop poll;
    const ProgramRun run =
        termsim("load --terminals 1 --burst 600 --rate 0 --seconds 0.1 --json" + port_);
    EXPECT_EQ(run.status, 0) << run.err;
    const LoadJson json(run.out);
    EXPECT_EQ(json["sent"], 600) << run.out;
    // About 300 at once, then 150 a second.
    EXPECT_GE(json["burst_ms"], 1500);
    const CounterSnapshot counters = Library::instance().server()->counters();
    EXPECT_EQ(counters.closedFor(CloseReason::kFlood), 0u);
    const std::vector<int> taken = poll.barcodeCounts();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0] + counters.droppedBarcodes, 600u);
    EXPECT_EQ(json["answered"], taken[0]);
}

// Response codes beside the scans: every scan still answered, every code
// sent reaches the poll (within 1 to 255), none closes a terminal.
TEST_F(TermsimRealClockTest, LoadSendsResponseCodesBesideTheScans) {
    PollLoop poll;
    const ProgramRun run =
        termsim("load --terminals 2 --rate 10 --seconds 0.5 --responses --json" + port_);
    EXPECT_EQ(run.status, 0) << run.err;
    const LoadJson json(run.out);
    ASSERT_TRUE(json.has("responses")) << run.out;
    EXPECT_GT(json["responses"], 0) << run.out;
    EXPECT_GT(json["sent"], 0) << run.out;
    EXPECT_EQ(json["answered"], json["sent"]) << run.out;
    const auto codes = static_cast<std::size_t>(json["responses"]);
    EXPECT_TRUE(waitUntil([&] { return poll.responses().size() >= codes; }))
        << poll.responses().size() << " of " << codes;
    const std::vector<int32_t> got = poll.responses();
    EXPECT_EQ(got.size(), codes);
    for (const int32_t code : got) {
        EXPECT_GE(code, 1);
        EXPECT_LE(code, 255);
    }
    const CounterSnapshot counters = Library::instance().server()->counters();
    EXPECT_EQ(counters.closedFor(CloseReason::kFlood), 0u);
}

// Card codes of the longest length beside the scans: every scan still
// answered, every card sent reaches the poll whole (value 1, 1,020 bytes,
// each different), none closes a terminal.
TEST_F(TermsimRealClockTest, LoadSendsLongCardCodesBesideTheScans) {
    PollLoop poll;
    const ProgramRun run = termsim(
        "load --terminals 2 --rate 10 --seconds 0.5 --cards 40 --card-length 1020 --json" +
        port_);
    EXPECT_EQ(run.status, 0) << run.err;
    const LoadJson json(run.out);
    ASSERT_TRUE(json.has("cards")) << run.out;
    EXPECT_GE(json["cards"], 20) << run.out;  // 2 x 40 a second for 0.5 s: 40
    EXPECT_GT(json["sent"], 0) << run.out;
    EXPECT_EQ(json["answered"], json["sent"]) << run.out;
    const auto cards = static_cast<std::size_t>(json["cards"]);
    EXPECT_TRUE(waitUntil([&] { return poll.cards().size() >= cards; }))
        << poll.cards().size() << " of " << cards;
    const std::vector<std::string> got = poll.cards();
    EXPECT_EQ(got.size(), cards);
    for (const std::string& card : got) {
        ASSERT_EQ(card.size(), 2 + 1020u) << card;
        EXPECT_EQ(card.substr(0, 2), "1:");
    }
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
    const CounterSnapshot counters = Library::instance().server()->counters();
    EXPECT_EQ(counters.closedFor(CloseReason::kFlood), 0u);
}

// Scans every 10 ms from 0 to 3 s, answered in 1 ms from `fast_from` on
// and as `before` earlier (-1: never); the burst ended at 0.
struct RecoveryCase {
    const char* name;
    std::int64_t fast_from_ms;
    std::int64_t before_ns;
    std::int64_t scan_end_ms;
    long long expected;
};

TEST(TermsimRecovery, FirstWindowWhoseP99IsUnderTenMilliseconds) {
    constexpr std::int64_t kMs = 1'000'000;
    const RecoveryCase cases[] = {
        {"fast from the start", 0, -1, 3000, 0},
        // 100 scans a window: the p99 lets one be late, the window's first.
        {"late until 300 ms", 300, 50 * kMs, 3000, 290},
        {"never answered until 300 ms", 300, -1, 3000, 290},
        {"10 ms is not under 10 ms", 300, 10 * kMs, 3000, 290},
        {"just under 10 ms is", 300, 10 * kMs - 1, 3000, 0},
        {"never fast", 5000, 50 * kMs, 3000, -1},
        {"fast only after the scanning ended", 2500, -1, 2000, -1},
    };
    for (const RecoveryCase& c : cases) {
        std::vector<termsim::TimedScan> scans;
        // Given newest first: the order must not matter.
        for (std::int64_t ms = 2990; ms >= 0; ms -= 10) {
            scans.push_back({ms * kMs, ms >= c.fast_from_ms ? kMs : c.before_ns});
        }
        EXPECT_EQ(termsim::recoveredMs(scans, 0, c.scan_end_ms * kMs), c.expected) << c.name;
    }
    EXPECT_EQ(termsim::recoveredMs({}, 0, 3000 * kMs), -1) << "no scans";
    // Windows with no scan do not count; the first with one does.
    EXPECT_EQ(termsim::recoveredMs({{2500 * kMs, kMs}}, 0, 3000 * kMs), 1510);
    EXPECT_EQ(termsim::recoveredMs({{2500 * kMs, -1}}, 0, 3000 * kMs), -1);
    // The windows start at the burst's end, not at the clock's origin.
    EXPECT_EQ(termsim::recoveredMs({{7000 * kMs, kMs}}, 5000 * kMs, 9000 * kMs), 1010);
}

// A codes file may give the reply each code must get: a reply that differs
// counts in "wrong"; a file without replies reports no such key.
TEST_F(TermsimTest, LoadCountsTheRepliesThatDifferFromTheExpectedOnes) {
    PollLoop poll;  // answers "DESC <code>" / "R$1,5"
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("termsim-codes-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto codesFile = [&](const std::string& name, const std::string& text) {
        const std::filesystem::path path = dir / name;
        std::ofstream(path) << text;
        return path.string();
    };
    const struct {
        const char* name;
        std::string text;
        bool wrong;  // some scans get a reply other than their code's
    } cases[] = {
        {"right", "111\tDESC 111\tR$1,5\n222\tDESC 222\tR$1,5\r\n333\n", false},
        {"wrong", "111\tDESC 111\tR$1,5\n222\tDESC 111\tR$1,5\n", true},
        {"line2", "111\tDESC 111\tR$1,50\n", true},
    };
    for (const auto& c : cases) {
        const ProgramRun run =
            termsim("load --terminals 3 --rate 20 --seconds 0.5 --json --codes " +
                    codesFile(c.name, c.text) + port_);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const LoadJson json(run.out);
        ASSERT_TRUE(json.has("wrong")) << c.name << ": " << run.out;
        EXPECT_EQ(json["lost"], 0) << c.name << ": " << run.out;
        if (c.wrong) {
            EXPECT_GT(json["wrong"], 0) << c.name << ": " << run.out;
        } else {
            EXPECT_EQ(json["wrong"], 0) << c.name << ": " << run.out;
        }
    }
    const ProgramRun plain = termsim("load --terminals 1 --rate 5 --seconds 0.3 --json --codes " +
                                     codesFile("plain", "111\n222\n") + port_);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(LoadJson(plain.out).has("wrong")) << plain.out;
    for (const char* bad : {"111\tDESC 111\n", "\tA\tB\n", "1\t2\t3\t4\n"}) {
        const ProgramRun run =
            termsim("load --terminals 1 --seconds 0.1 --codes " + codesFile("bad", bad) + port_);
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_NE(run.err.find("CODE<TAB>LINE1<TAB>LINE2"), std::string::npos) << run.err;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(TermsimTest, RefusesABadCommandLine) {
    // Numbers that are not finite, or too large for a deadline, are refused
    // too (the range checks must see them).
    for (const char* args : {"",
                             "bogus",
                             "scan",
                             "scan 1 --port 0",
                             "scan 1 --port 70000",
                             "scan 1 --port abc",
                             "scan 1 --timeout nan",
                             "listen --seconds nan",
                             "listen --seconds inf",
                             "listen --seconds 1e300",
                             "card x 1",
                             "response 12z",
                             "load --terminals 0",
                             "load --rate -1",
                             "load --rate nan",
                             "load --seconds nan",
                             "load --burst -1",
                             "load --burst nan",
                             "load --burst 1e300",
                             "load --burst 1000001",
                             "load --burst 12z",
                             "load --burst ''",
                             "load --cards -1",
                             "load --cards 201",
                             "load --cards nan",
                             "load --card-length 0",
                             "load --card-length 1021",
                             "load --card-length x"}) {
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
