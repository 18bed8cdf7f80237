// The server over real loopback TCP with a clock the test moves: timeouts,
// bad input, many connections at once, and keep-alives to a full table.
#include "termlink/server.h"
#include "termlink/uFuncoesDLL.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

#include "terminal_client.h"
#include "test_support.h"

namespace tivalo::termlink {
namespace {

using namespace std::chrono_literals;
using termsim::Millis;
using termsim::TerminalClient;
using testing::ManualClock;
using testing::waitUntil;

constexpr Millis kWait(3000);

class ServerTest : public ::testing::Test {
protected:
    void start(const ServerLimits& limits = {}) {
        server_ = std::make_unique<Server>("127.0.0.1", 0, limits, clock_);
    }

    // A terminal that has said hello.
    std::unique_ptr<TerminalClient> terminal() {
        auto client = rawConnection();
        EXPECT_FALSE(client->handshake(kWait));
        return client;
    }

    // A TCP connection that has said nothing yet.
    std::unique_ptr<TerminalClient> rawConnection() {
        auto client = std::make_unique<TerminalClient>(io_);
        EXPECT_FALSE(client->connect("127.0.0.1", server_->port(), kWait));
        return client;
    }

    std::size_t connected() const {
        TTABSOCK table;
        server_->fillTable(table);
        return static_cast<std::size_t>(table.NumSockConec);
    }

    std::uint64_t closedFor(CloseReason reason) const {
        return server_->counters().closedFor(reason);
    }

    // True when the terminal is still fully served: its barcode is queued
    // under its socket number and a price reply reaches it.
    bool stillServed(TerminalClient& client) {
        if (client.send(wire::Barcode{"42"})) return false;
        // Barcodes queued earlier by other terminals come first.
        std::optional<BarcodeEvent> event;
        waitUntil([&] {
            event = server_->inbox().takeBarcode();
            return event && event->socket == client.socketNumber();
        });
        if (!event || event->socket != client.socketNumber() || event->text != "42") return false;
        if (!server_->send(client.socketNumber(), wire::Price{"P", "R$1"})) return false;
        std::error_code error;
        const auto reply = client.receive(kWait, error);
        return reply && std::holds_alternative<wire::Price>(*reply);
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    asio::io_context io_;
    std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, ClosesATerminalSilentForFifteenSeconds) {
    start();
    auto client = terminal();
    ASSERT_EQ(connected(), 1u);

    clock_->advance(14900ms);
    server_->sweepNow();
    EXPECT_EQ(connected(), 1u) << "14.9 s of silence is allowed";

    clock_->advance(100ms);
    server_->sweepNow();
    EXPECT_EQ(connected(), 0u);
    EXPECT_TRUE(client->waitForClose(kWait));
    EXPECT_EQ(client->goodbye(), wire::GoodbyeReason::kTimeout);
    EXPECT_EQ(closedFor(CloseReason::kSilent), 1u);
}

TEST_F(ServerTest, AnyFrameFromTheTerminalRestartsTheSilenceTimeout) {
    start();
    auto client = terminal();
    clock_->advance(10s);
    // A keep-alive from the console, answered by the terminal.
    ASSERT_TRUE(server_->send(client->socketNumber(), wire::Ping{}));
    std::error_code error;
    auto ping = client->receive(kWait, error);
    ASSERT_TRUE(ping && std::holds_alternative<wire::Ping>(*ping));
    ASSERT_FALSE(client->send(wire::Pong{}));
    // The terminal's own ping, answered by the server, shows the pong was read.
    ASSERT_FALSE(client->send(wire::Ping{}));
    auto pong = client->receive(kWait, error);
    ASSERT_TRUE(pong && std::holds_alternative<wire::Pong>(*pong));

    clock_->advance(10s);
    server_->sweepNow();
    EXPECT_EQ(connected(), 1u) << "20 s after the hello, 10 s after the last frame";
    clock_->advance(5s);
    server_->sweepNow();
    EXPECT_EQ(connected(), 0u);
}

TEST_F(ServerTest, ClosesAConnectionThatNeverSaysHello) {
    ServerLimits limits;
    limits.handshakeTimeout = 5s;
    start(limits);
    auto silent = rawConnection();
    ASSERT_TRUE(waitUntil([&] { return server_->counters().accepted == 1; }));
    EXPECT_EQ(connected(), 0u) << "not listed before its hello";

    clock_->advance(4999ms);
    server_->sweepNow();
    EXPECT_EQ(closedFor(CloseReason::kHandshakeTimeout), 0u);
    clock_->advance(1ms);
    server_->sweepNow();
    EXPECT_EQ(closedFor(CloseReason::kHandshakeTimeout), 1u);
    EXPECT_TRUE(silent->waitForClose(kWait));
    EXPECT_EQ(silent->goodbye(), wire::GoodbyeReason::kTimeout);
}

// One row of bad input: what the bad connection does, and how the server
// must answer. Every row runs beside a good terminal that must not notice.
struct BadInput {
    const char* name;
    bool hello_first;  // the bad connection says hello before misbehaving
    std::function<void(ServerTest&, TerminalClient& bad, TerminalClient& good)> act;
    CloseReason reason;
    std::optional<wire::GoodbyeReason> goodbye;
};

std::vector<std::uint8_t> raw(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

void sendRaw(TerminalClient& client, const std::vector<std::uint8_t>& bytes) {
    ASSERT_FALSE(client.sendRaw(bytes));
}

class ServerBadInputTest : public ServerTest {
public:
    Server& server() { return *server_; }
    ManualClock& clock() { return *clock_; }
};

TEST_F(ServerBadInputTest, ClosesOnlyTheOffendingConnectionAndCountsIt) {
    const std::vector<BadInput> rows = {
        {"unknown type", true,
         [](auto&, auto& bad, auto&) {
             sendRaw(bad, raw({0x7f, 0, 0}));
         },
         CloseReason::kUnknownType, wire::GoodbyeReason::kProtocolError},
        {"a type only the server sends", true,
         [](auto&, auto& bad, auto&) {
             sendRaw(bad, wire::encodeFrame(wire::ServerMessage{wire::Price{"a", "b"}}));
         },
         CloseReason::kUnknownType, wire::GoodbyeReason::kProtocolError},
        {"oversized frame", true,
         [](auto&, auto& bad, auto&) {
             sendRaw(bad, raw({0x10, 0xff, 0xff, '1', '2'}));
         },
         CloseReason::kOversize, wire::GoodbyeReason::kProtocolError},
        {"malformed body", true,
         [](auto&, auto& bad, auto&) {
             sendRaw(bad, raw({0x12, 0x03, 0x00, 1, 2, 3}));
         },
         CloseReason::kMalformed, wire::GoodbyeReason::kProtocolError},
        {"NUL inside a barcode", true,
         [](auto&, auto& bad, auto&) {
             sendRaw(bad, raw({0x10, 0x03, 0x00, '1', 0, '2'}));
         },
         CloseReason::kMalformed, wire::GoodbyeReason::kProtocolError},
        {"truncated frame", true,
         [](auto&, auto& bad, auto&) {
             sendRaw(bad, raw({0x10, 0x05, 0x00, '1', '2'}));
             std::error_code ignored;
             bad.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
         },
         CloseReason::kTruncated, std::nullopt},
        {"garbage bytes", false,
         [](auto&, auto& bad, auto&) {
             std::mt19937 random(1234);
             std::vector<std::uint8_t> bytes(4096);
             for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
             bytes[0] = 0xde;
             sendRaw(bad, bytes);
         },
         CloseReason::kUnknownType, wire::GoodbyeReason::kProtocolError},
        {"a frame before the hello", false,
         [](auto&, auto& bad, auto&) { ASSERT_FALSE(bad.send(wire::Barcode{"1"})); },
         CloseReason::kProtocolOrder, wire::GoodbyeReason::kProtocolError},
        {"a second hello", true,
         [](auto&, auto& bad, auto&) { ASSERT_FALSE(bad.send(wire::Hello{})); },
         CloseReason::kProtocolOrder, wire::GoodbyeReason::kProtocolError},
        {"an unknown protocol version", false,
         [](auto&, auto& bad, auto&) { ASSERT_FALSE(bad.send(wire::Hello{2})); },
         CloseReason::kBadVersion, wire::GoodbyeReason::kUnsupportedVersion},
        {"a flood of frames", true,
         [](auto&, auto& bad, auto&) {
             std::vector<std::uint8_t> flood;
             for (int i = 0; i < 1000; ++i)
                 wire::appendFrame(flood, wire::TerminalMessage{wire::Barcode{"9"}});
             bad.sendRaw(flood);  // the server may close before reading it all
         },
         CloseReason::kFlood, wire::GoodbyeReason::kFlood},
        {"a terminal that never reads", true,
         [](ServerTest& t, auto& bad, auto&) {
             auto& self = static_cast<ServerBadInputTest&>(t);
             const wire::Price price{std::string(100, 'p'), std::string(100, 'q')};
             for (int i = 0; i < 200000 && self.server().send(bad.socketNumber(), price); ++i) {
             }
         },
         CloseReason::kSendOverflow, std::nullopt},
        {"a half-open connection", true,
         [](ServerTest& t, auto&, auto& good) {
             auto& self = static_cast<ServerBadInputTest&>(t);
             self.clock().advance(10s);
             ASSERT_FALSE(good.send(wire::Ping{}));  // the good terminal keeps talking
             std::error_code error;
             ASSERT_TRUE(good.receive(kWait, error));
             self.clock().advance(5s);
             self.server().sweepNow();
         },
         CloseReason::kSilent, wire::GoodbyeReason::kTimeout},
    };

    ServerLimits limits;
    limits.socketSendBuffer = 4096;
    start(limits);
    auto good = terminal();
    for (const BadInput& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint64_t before = closedFor(row.reason);
        auto bad = row.hello_first ? terminal() : rawConnection();
        ASSERT_TRUE(waitUntil([&] { return server_->counters().accepted >= 2; }));

        row.act(*this, *bad, *good);

        EXPECT_TRUE(waitUntil([&] { return closedFor(row.reason) == before + 1; }))
            << "closed for " << closeReasonName(row.reason);
        EXPECT_TRUE(bad->waitForClose(kWait));
        if (row.goodbye) {
            EXPECT_EQ(bad->goodbye(), row.goodbye);
        }
        EXPECT_TRUE(waitUntil([&] { return connected() == 1; }));
        EXPECT_TRUE(stillServed(*good));
    }
    const CounterSnapshot counters = server_->counters();
    std::uint64_t total = 0;
    for (auto n : counters.closed) total += n;
    EXPECT_EQ(total, rows.size()) << "each row closed exactly one connection";
}

TEST_F(ServerTest, RefusesConnectionsBeyondItsSlotsAndKeepsServing) {
    constexpr int attempts = 2000;
    // Each attempt costs a descriptor here and one in the server.
    ASSERT_TRUE(testing::allowDescriptors(2 * attempts + 64));
    ServerLimits limits;
    limits.maxTerminals = TERMLINK_USABLE_SLOTS;
    start(limits);

    struct Attempt {
        explicit Attempt(asio::io_context& io) : socket(io) {}
        asio::ip::tcp::socket socket;
        std::array<std::uint8_t, 8> welcome{};
        std::vector<std::uint8_t> hello = wire::encodeFrame(wire::TerminalMessage{wire::Hello{}});
        int outcome = 0;  // 1 welcomed, -1 refused
    };
    std::vector<std::unique_ptr<Attempt>> all;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server_->port());
    int settled = 0;
    for (int i = 0; i < attempts; ++i) {
        all.push_back(std::make_unique<Attempt>(io_));
        Attempt& a = *all.back();
        a.socket.async_connect(endpoint, [&](std::error_code error) {
            if (error) {
                a.outcome = -1;
                ++settled;
                return;
            }
            asio::async_write(a.socket, asio::buffer(a.hello), [](std::error_code, std::size_t) {});
            // WELCOME is 8 bytes; a refusal is a 4-byte GOODBYE and the end.
            asio::async_read(
                a.socket, asio::buffer(a.welcome), [&](std::error_code e, std::size_t) {
                    a.outcome =
                        !e && a.welcome[0] == static_cast<std::uint8_t>(wire::Type::kWelcome) ? 1
                                                                                              : -1;
                    ++settled;
                });
        });
    }
    io_.run_for(std::chrono::seconds(20));
    ASSERT_EQ(settled, attempts) << "every attempt got an answer";

    int welcomed = 0;
    for (const auto& a : all) welcomed += a->outcome == 1;
    EXPECT_EQ(welcomed, static_cast<int>(limits.maxTerminals));
    EXPECT_TRUE(waitUntil([&] { return connected() == limits.maxTerminals; }));
    EXPECT_EQ(server_->counters().refusedFull, static_cast<std::uint64_t>(attempts - welcomed));

    // A freed slot takes a newcomer.
    for (auto& a : all) {
        if (a->outcome == 1) {
            a->socket.close();
            break;
        }
    }
    ASSERT_TRUE(waitUntil([&] { return connected() == limits.maxTerminals - 1; }));
    io_.restart();
    auto newcomer = terminal();
    EXPECT_TRUE(stillServed(*newcomer));
}

TEST_F(ServerTest, StopsWithTerminalsConnected) {
    start();
    auto a = terminal();
    auto b = rawConnection();
    ASSERT_FALSE(b->sendRaw(raw({0x01})));  // half a hello
    ASSERT_TRUE(waitUntil([&] { return server_->counters().accepted == 2; }));
    server_.reset();
    EXPECT_TRUE(a->waitForClose(kWait));
    EXPECT_TRUE(b->waitForClose(kWait));
}

// A clock that, once closed, holds the next thread that reads it (the I/O
// thread, at its next sweep or frame) until it is opened: keep-alives asked
// for meanwhile are all still due when the I/O thread goes on.
class GateClock final : public Clock {
public:
    time_point now() const override {
        std::unique_lock lock(mutex_);
        if (closed_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !closed_; });
        }
        return time_point(std::chrono::hours(1));
    }
    // Closes the gate and waits until a thread is held at it.
    bool closeAndHold() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        held_ = false;
        return changed_.wait_for(lock, kWait, [&] { return held_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool closed_ = false;
    mutable bool held_ = false;
};

// Keep-alives to a full table of terminals, as the console asks for them
// every 3 s: all at once from one thread while the I/O thread sends them.
class KeepAliveTest : public ServerTest {
protected:
    void SetUp() override {
        count_ = TERMLINK_USABLE_SLOTS;
        // Each terminal costs a descriptor here and one in the server.
        ASSERT_TRUE(testing::allowDescriptors(2 * count_ + 64));
        server_ = std::make_unique<Server>("127.0.0.1", 0, ServerLimits{}, gate_);
        for (std::size_t i = 0; i < count_; ++i) {
            terminals_.push_back(terminal());
            ASSERT_NE(terminals_.back()->socketNumber(), 0);
        }
    }

    void TearDown() override { gate_->open(); }

    // The next message of each terminal is one keep-alive. Stops at the
    // first terminal that gets something else or nothing.
    ::testing::AssertionResult onePingEach() {
        for (auto& client : terminals_) {
            std::error_code error;
            const auto message = client->receive(kWait, error);
            if (!message || !std::holds_alternative<wire::Ping>(*message)) {
                return ::testing::AssertionFailure()
                       << "terminal " << client->socketNumber() << " got no keep-alive";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Each terminal's own ping is answered before anything else reaches it:
    // no second keep-alive was on its way.
    ::testing::AssertionResult nothingMoreQueued() {
        for (auto& client : terminals_) {
            std::error_code error;
            const auto message =
                client->send(wire::Ping{}) ? std::nullopt : client->receive(kWait, error);
            if (!message || !std::holds_alternative<wire::Pong>(*message)) {
                return ::testing::AssertionFailure()
                       << "terminal " << client->socketNumber() << ": something before its pong";
            }
        }
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<GateClock> gate_ = std::make_shared<GateClock>();
    std::size_t count_ = 0;
    std::vector<std::unique_ptr<TerminalClient>> terminals_;
};

TEST_F(KeepAliveTest, AskedTwiceForEveryTerminalWhileDueEachGetsOne) {
    ASSERT_TRUE(gate_->closeAndHold());
    for (int call = 0; call < 2; ++call) {
        for (auto& client : terminals_) {
            EXPECT_TRUE(server_->sendKeepAlive(client->socketNumber()))
                << "call " << call << ", terminal " << client->socketNumber();
        }
    }
    EXPECT_FALSE(server_->sendKeepAlive(terminals_.back()->socketNumber() + 1))
        << "no terminal holds that socket";
    gate_->open();

    EXPECT_TRUE(onePingEach());
    EXPECT_TRUE(nothingMoreQueued());
}

TEST_F(KeepAliveTest, RoundsAskedForWhileTheLastAreStillGoingOutReachEveryTerminal) {
    // The I/O thread sends the first keep-alives of a round while the rest
    // are still asked for: some of those find it busy with the list, some
    // find it just done with it.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        for (auto& client : terminals_) {
            ASSERT_TRUE(server_->sendKeepAlive(client->socketNumber()));
        }
        ASSERT_TRUE(onePingEach());
    }
    EXPECT_TRUE(nothingMoreQueued());
}

TEST_F(KeepAliveTest, ARoundToEveryTerminalIsSpreadOverTimeInTheOrderAskedFor) {
    // The server's own figures: 8 keep-alives a batch, one batch a
    // millisecond. The last of a round of 1,022 is sent no sooner than
    // 1 ms for every batch before its own (127 ms), however fast the rest
    // goes.
    constexpr std::size_t kBatch = 8;
    constexpr auto kSpacing = std::chrono::milliseconds(1);
    const std::size_t batchesBeforeTheLast = (count_ - 1) / kBatch;
    const auto start = std::chrono::steady_clock::now();
    for (auto& client : terminals_) ASSERT_TRUE(server_->sendKeepAlive(client->socketNumber()));

    std::error_code error;
    const auto last = terminals_.back()->receive(kWait, error);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(last && std::holds_alternative<wire::Ping>(*last)) << error.message();
    EXPECT_GE(took, batchesBeforeTheLast * kSpacing);

    terminals_.pop_back();
    EXPECT_TRUE(onePingEach());
    EXPECT_TRUE(nothingMoreQueued());
}

TEST_F(KeepAliveTest, TerminalsThatLeaveOrAStopWhileTheirsAreDueAreLetGo) {
    ASSERT_TRUE(gate_->closeAndHold());
    for (auto& client : terminals_) ASSERT_TRUE(server_->sendKeepAlive(client->socketNumber()));
    // Half of them go before theirs is sent.
    for (std::size_t i = 0; i < terminals_.size(); i += 2) terminals_[i]->close();
    gate_->open();
    EXPECT_TRUE(waitUntil([&] { return connected() == terminals_.size() / 2; }));
    for (std::size_t i = 1; i < terminals_.size(); i += 2) {
        std::error_code error;
        const auto message = terminals_[i]->receive(kWait, error);
        ASSERT_TRUE(message && std::holds_alternative<wire::Ping>(*message)) << i;
    }
    // The rest are due again when the server stops (the leak check of the
    // sanitizer build sees any session the due list kept).
    for (std::size_t i = 1; i < terminals_.size(); i += 2) {
        ASSERT_TRUE(server_->sendKeepAlive(terminals_[i]->socketNumber()));
    }
    server_.reset();
    EXPECT_TRUE(terminals_[1]->waitForClose(kWait));
}

TEST(ServerStart, FailsOnAPortInUseOrABadAddress) {
    Server first("127.0.0.1", 0);
    EXPECT_THROW(Server("127.0.0.1", first.port()), std::system_error);
    EXPECT_THROW(Server("not-an-address", 0), std::system_error);
}

}  // namespace
}  // namespace tivalo::termlink
