// tc_eventfd and the barcodes' turns, through the C functions with
// terminals speaking the protocol over loopback TCP.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "c_api_fixture.h"

namespace tivalo::termlink {
namespace {

using termsim::TerminalClient;
using testing::waitUntil;

struct Taken {
    int32_t sock = 0;
    std::string text;
};

std::optional<Taken> takeBarcode() {
    int32_t sock = 0, extra = 0, len = 0;
    char buf[TERMLINK_RECV_BUFFER];
    if (!isTrue(bReceiveBarcode(&sock, &extra, buf, &len))) return std::nullopt;
    return Taken{sock, std::string(buf + 1, static_cast<std::size_t>(len))};
}

bool takeCard() {
    int32_t sock = 0, value = 0;
    char buf[TERMLINK_RECV_BUFFER];
    return isTrue(bReceiveCardCode(&sock, buf, &value));
}

bool takeConfig() {
    TConfigTerminal cfg{};
    bReceiveConfig(&cfg);
    return cfg.Socket != 0;
}

bool takeResponse() {
    int32_t sock = 0, code = 0;
    return isTrue(GetResponseCtr(&sock, &code));
}

// One queue: the message that fills it and the C function that empties it.
struct Kind {
    const char* name;
    wire::TerminalMessage message;
    std::function<bool()> take;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"barcode", wire::Barcode{"7891000100103"}, [] { return takeBarcode().has_value(); }},
        {"card code", wire::Card{1, "123"}, takeCard},
        {"configuration reply", wire::ConfigReply{}, takeConfig},
        {"response code", wire::Response{390}, takeResponse},
    };
    return all;
}

TEST_F(CApiTest, TheDescriptorIsOneAndNeverReadableBeforeAServerRuns) {
    const int32_t fd = tc_eventfd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(tc_eventfd(), fd) << "the same descriptor at every call";
    EXPECT_FALSE(readable(fd)) << "before vInitialize";
    vInitialize();
    EXPECT_FALSE(readable(fd)) << "before tc_startserver";

    startServer();
    auto client = terminal();
    EXPECT_FALSE(readable(fd)) << "connected, nothing queued";
    ASSERT_FALSE(client->send(wire::Barcode{"1"}));
    EXPECT_TRUE(becomesReadable(fd)) << "a server started after the first call signals";

    // A reset drops the queued barcode with the server: the descriptor stays,
    // no longer readable, and the next server signals through it.
    Library::instance().resetForTesting();
    EXPECT_EQ(tc_eventfd(), fd);
    EXPECT_FALSE(readable(fd));
    startServer();
    auto again = terminal();
    ASSERT_FALSE(again->send(wire::Card{2, "9"}));
    EXPECT_TRUE(becomesReadable(fd));
    EXPECT_TRUE(takeCard());
    EXPECT_FALSE(readable(fd));
}

TEST_F(CApiTest, TheDescriptorIsReadableWhileAnyQueueHoldsAnEntry) {
    startServer();
    const int32_t fd = tc_eventfd();
    ASSERT_GE(fd, 0);
    auto client = terminal();
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        EXPECT_FALSE(readable(fd));
        EXPECT_FALSE(kind.take()) << "nothing queued";
        EXPECT_FALSE(readable(fd)) << "a poll of an empty queue changes nothing";
        ASSERT_FALSE(client->send(kind.message));
        ASSERT_TRUE(becomesReadable(fd));
        EXPECT_TRUE(readable(fd)) << "the caller only waits on it; it stays readable";
        EXPECT_TRUE(kind.take());
        EXPECT_FALSE(readable(fd)) << "every queue is empty";
    }

    // Two of each kind queued, then the queues emptied one at a time: readable
    // until the last entry of the last queue is taken.
    for (const Kind& kind : kinds()) {
        ASSERT_FALSE(client->send(kind.message));
        ASSERT_FALSE(client->send(kind.message));
    }
    allRead(*client);
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(readable(fd));
            EXPECT_TRUE(kind.take());
        }
        EXPECT_FALSE(kind.take());
    }
    EXPECT_FALSE(readable(fd));
}

// One terminal sends 200 barcodes at once while three others scan a few:
// the others are not held up behind the flood, and the flooder keeps only
// its newest 16.
TEST_F(CApiTest, AFloodingTerminalWaitsItsTurnAndKeepsItsNewestSixteen) {
    startServer();
    auto flooder = terminal();
    std::vector<std::uint8_t> flood;
    for (int i = 1; i <= 200; ++i) {
        wire::appendFrame(flood, wire::TerminalMessage{wire::Barcode{"F" + std::to_string(i)}});
    }
    ASSERT_FALSE(flooder->sendRaw(flood));
    allRead(*flooder);
    std::vector<std::unique_ptr<TerminalClient>> others;
    for (int t = 0; t < 3; ++t) {
        others.push_back(terminal());
        for (int i = 1; i <= 3; ++i) {
            ASSERT_FALSE(others.back()->send(
                wire::Barcode{"T" + std::to_string(t) + "-" + std::to_string(i)}));
        }
        allRead(*others.back());
    }

    std::vector<Taken> order;
    while (auto taken = takeBarcode()) order.push_back(*taken);
    ASSERT_EQ(order.size(), 16u + 9u);

    // Round k (0, 1, 2) takes one barcode of each of the four terminals, so
    // the others' k-th barcode comes out among the first 4 (k + 1).
    std::map<int32_t, int> seen;
    std::vector<std::string> flooders;
    for (std::size_t at = 0; at < order.size(); ++at) {
        const Taken& t = order[at];
        if (t.sock == flooder->socketNumber()) {
            flooders.push_back(t.text);
            continue;
        }
        const int k = seen[t.sock]++;
        EXPECT_LT(at, 4u * (k + 1)) << t.text << " waited behind the flood";
    }
    for (const auto& other : others) EXPECT_EQ(seen[other->socketNumber()], 3);
    std::vector<std::string> newest;
    for (int i = 185; i <= 200; ++i) newest.push_back("F" + std::to_string(i));
    EXPECT_EQ(flooders, newest) << "its newest 16, oldest first";
    EXPECT_EQ(Library::instance().server()->counters().droppedBarcodes, 184u);
}

TEST_F(CApiTest, ATerminalsBarcodesOutliveItsConnection) {
    startServer();
    auto gone = terminal();
    const int32_t sock = gone->socketNumber();
    for (const char* code : {"1", "2", "3"}) ASSERT_FALSE(gone->send(wire::Barcode{code}));
    allRead(*gone);
    gone->close();
    ASSERT_TRUE(waitUntil([&] { return table().NumSockConec == 0; }));
    auto newcomer = terminal();
    ASSERT_FALSE(newcomer->send(wire::Barcode{"new"}));
    allRead(*newcomer);

    std::vector<std::string> got;
    while (auto taken = takeBarcode()) {
        got.push_back(std::to_string(taken->sock == sock ? 0 : 1) + ":" + taken->text);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"0:1", "1:new", "0:2", "0:3"}));
}

}  // namespace
}  // namespace tivalo::termlink
