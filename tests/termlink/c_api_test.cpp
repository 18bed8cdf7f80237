// The C functions of uFuncoesDLL.h, called in-process, with terminals
// speaking the protocol over loopback TCP.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "c_api_fixture.h"
#include "held_port.h"

namespace tivalo::termlink {
namespace {

using namespace std::chrono_literals;
using termsim::TerminalClient;
using testing::waitUntil;

// Each pass runs the same calls in one state. The first ends with a tc_startserver that must fail
// and then calls vInitialize, so the second pass meets an initialised library that has no server
// yet.
TEST_F(CApiTest, CallsBeforeInitializeOrStartReturnFalseAndDoNothing) {
    for (const char* stage : {"before vInitialize", "before tc_startserver"}) {
        SCOPED_TRACE(stage);
        // Values that no call would plausibly write: finding -7 and 'z' still in place afterwards
        // shows that a failed receive leaves the caller's variables alone, besides returning
        // false.
        int32_t sock = -7, extra = -7, len = -7, value = -7, code = -7;
        char buf[TERMLINK_RECV_BUFFER];
        std::memset(buf, 'z', sizeof buf);
        EXPECT_FALSE(isTrue(bReceiveBarcode(&sock, &extra, buf, &len)));
        EXPECT_FALSE(isTrue(bReceiveCardCode(&sock, buf, &value)));
        EXPECT_FALSE(isTrue(GetResponseCtr(&sock, &code)));
        EXPECT_EQ(sock, -7);
        EXPECT_EQ(len, -7);
        EXPECT_EQ(buf[0], 'z');
        TConfigTerminal cfg;
        // bReceiveConfig differs from the other receive calls: with nothing to give it still
        // writes Socket = 0. The 0x11 fill makes Socket nonzero beforehand, so the zero can only
        // come from the call.
        std::memset(&cfg, 0x11, sizeof cfg);
        bReceiveConfig(&cfg);
        EXPECT_EQ(cfg.Socket, 0);
        const TTABSOCK t = table();
        EXPECT_EQ(t.NumSockConec, 0);
        EXPECT_EQ(t.TabSock[0], 0) << "the whole record is written, empty";
        EXPECT_EQ(t.TabUID[1023], 0u);
        const char line[TERMLINK_LINE_BUFFER] = "x";
        EXPECT_FALSE(isTrue(bSendProdPrice(1, line, line)));
        EXPECT_FALSE(isTrue(bSendDisplayMsg(1, line, line, 5, 1)));
        EXPECT_FALSE(isTrue(bEnviaVivo(1)));
        EXPECT_FALSE(isTrue(bPedeConfig(1)));
        EXPECT_FALSE(isTrue(bMandaConfig(&cfg)));
        if (std::string(stage) == "before vInitialize") {
            EXPECT_FALSE(isTrue(tc_startserver()));
            vInitialize();
        }
    }
    EXPECT_EQ(dll_version(), 0x01000000u);
    char dotted[TERMLINK_ADDR_BUFFER];
    // The first octet sits in the lowest byte: in 0x0100007f the low byte 0x7f is 127 and the top
    // byte 0x01 is 1, giving 127.0.0.1. The all-ones address below gives the longest possible
    // text, 15 characters and a NUL.
    EXPECT_TRUE(isTrue(TCinet_ntoa(0x0100007f, dotted)));
    EXPECT_STREQ(dotted, "127.0.0.1");
    EXPECT_TRUE(isTrue(TCinet_ntoa(0xffffffff, dotted)));
    EXPECT_STREQ(dotted, "255.255.255.255");
}

TEST_F(CApiTest, NullArgumentsReturnFalseAndDequeueNothing) {
    startServer();
    auto client = terminal();
    ASSERT_FALSE(client->send(wire::Barcode{"1"}));
    int32_t sock = 0, extra = 0, len = 0;
    char buf[TERMLINK_RECV_BUFFER];
    // The barcode travels over TCP and is queued some time after send returns. Without this wait
    // the null calls below could return false merely because the queue was still empty, and would
    // prove nothing.
    ASSERT_TRUE(
        waitUntil([&] { return Library::instance().server()->inbox().barcodes().size() == 1; }));
    // The arguments are checked before an entry is taken. If a null call dequeued first, the one
    // barcode would be lost and the valid call two lines down would fail.
    EXPECT_FALSE(isTrue(bReceiveBarcode(nullptr, &extra, buf, &len)));
    EXPECT_FALSE(isTrue(bReceiveBarcode(&sock, &extra, nullptr, &len)));
    EXPECT_TRUE(isTrue(bReceiveBarcode(&sock, &extra, buf, &len))) << "still queued";
    EXPECT_FALSE(isTrue(GetTabConectados(nullptr, 1)));
    EXPECT_FALSE(isTrue(bReceiveConfig(nullptr)));
    EXPECT_FALSE(isTrue(bMandaConfig(nullptr)));
    EXPECT_FALSE(isTrue(TCinet_ntoa(0, nullptr)));
    const char line[TERMLINK_LINE_BUFFER] = "x";
    EXPECT_FALSE(isTrue(bSendProdPrice(client->socketNumber(), nullptr, line)));
    EXPECT_FALSE(isTrue(bSendDisplayMsg(client->socketNumber(), line, nullptr, 1, 1)));
}

// The connections' events in order, with their slot and address: a
// terminal connected and gone, one closed for a flood, one that never said
// hello (nothing).
TEST_F(CApiTest, TheConnectionsEventsComeInOrderWithSlotAndAddress) {
    TTERMEVENT event;
    EXPECT_FALSE(isTrue(tc_next_event(&event))) << "no server";
    startServer();
    EXPECT_FALSE(isTrue(tc_next_event(nullptr)));
    // Both terminals connect before either leaves, which fixes the first two events and gives them
    // slots 0 and 1.
    auto first = terminal();
    auto second = terminal();
    const int32_t firstSocket = first->socketNumber();
    const int32_t secondSocket = second->socketNumber();
    first.reset();  // closed between frames
    // The first terminal must be seen as gone before the second starts its flood; otherwise the
    // GONE and FLOOD events could be queued in either order and the fixed list below would not
    // hold.
    ASSERT_TRUE(waitUntil([&] { return table().NumSockConec == 1; }));
    std::vector<std::uint8_t> flood;
    for (int i = 0; i < 1000; ++i)
        wire::appendFrame(flood, wire::TerminalMessage{wire::Barcode{"9"}});
    second->sendRaw(flood);  // the server may close before reading it all
    ASSERT_TRUE(waitUntil([&] { return table().NumSockConec == 0; }));
    {
        // connect only opens the TCP connection. With no handshake the terminal never gets a slot,
        // so neither its arrival nor its departure may appear among the events.
        termsim::TerminalClient silent(io_);  // connects, never says hello
        EXPECT_FALSE(silent.connect("127.0.0.1", port_, kWait));
        silent.close();
    }

    struct Expected {
        int32_t kind;
        int32_t socket;
        int32_t slot;
        const char* reason;
    };
    // The order in which the events must come out, not grouped by terminal. An event for a
    // terminal that has left still carries the socket and slot it held, so the caller can match it
    // to the earlier CONNECTED.
    const Expected expected[] = {
        {TERMLINK_EVENT_CONNECTED, firstSocket, 0, ""},
        {TERMLINK_EVENT_CONNECTED, secondSocket, 1, ""},
        {TERMLINK_EVENT_GONE, firstSocket, 0, "peer closed"},
        {TERMLINK_EVENT_FLOOD, secondSocket, 1, "flood"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.socket);
        // The record is refilled before each call, so Lost = 0, the empty Reason of a CONNECTED
        // event and the other fields checked must be written afresh and cannot be left over from
        // the previous event.
        std::memset(&event, 0x5a, sizeof event);
        ASSERT_TRUE(waitUntil([&] { return isTrue(tc_next_event(&event)); }));
        EXPECT_EQ(event.Kind, e.kind);
        EXPECT_EQ(event.Socket, e.socket);
        EXPECT_EQ(event.Slot, e.slot);
        char dotted[TERMLINK_ADDR_BUFFER];
        TCinet_ntoa(event.Addr, dotted);
        EXPECT_STREQ(dotted, "127.0.0.1");
        EXPECT_EQ(event.Lost, 0u);
        EXPECT_STREQ(event.Reason, e.reason);
    }
    // The silent connection came and went before this one.
    auto third = terminal();
    ASSERT_TRUE(waitUntil([&] { return isTrue(tc_next_event(&event)); }));
    // Events are read oldest first, so one left by the silent connection would come out here in
    // place of the third terminal's. The last call then shows that nothing else is queued.
    EXPECT_EQ(event.Kind, TERMLINK_EVENT_CONNECTED);
    EXPECT_EQ(event.Socket, third->socketNumber());
    EXPECT_FALSE(isTrue(tc_next_event(&event)));
}

TEST_F(CApiTest, EveryOperationReachesItsTerminal) {
    startServer();
    auto client = terminal();
    const int32_t me = client->socketNumber();
    ASSERT_GT(me, 0);

    // The table.
    TTABSOCK t = table();
    // One terminal fills slot 0 only. TabSock and TabUID are parallel arrays: the same index gives
    // a terminal's socket number and its address, and a socket of 0 marks a free slot.
    EXPECT_EQ(t.NumSockConec, 1);
    EXPECT_EQ(t.TabSock[0], me);
    char dotted[TERMLINK_ADDR_BUFFER];
    TCinet_ntoa(t.TabUID[0], dotted);
    EXPECT_STREQ(dotted, "127.0.0.1");
    EXPECT_EQ(t.TabSock[1], 0);
    EXPECT_EQ(t.TabUID[1], 0u) << "free slots are written too";
    EXPECT_EQ(t.TabSock[1023], 0);
    EXPECT_EQ(t.TabUID[1023], 0u);

    // Keep-alive.
    EXPECT_TRUE(isTrue(bEnviaVivo(me)));
    expectMessage<wire::Ping>(*client);

    // Barcode: text from the second byte.
    ASSERT_FALSE(client->send(wire::Barcode{"789"}));
    int32_t sock = 0, extra = -1, len = 0;
    char buf[TERMLINK_RECV_BUFFER];
    // With the buffer full of 'z', reading "789" back from buf + 1 also proves the terminator: the
    // text takes buf[1] to buf[3] and the NUL must have been written at buf[4]. Likewise extra
    // starts at -1, so its 0 is written by the call.
    std::memset(buf, 'z', sizeof buf);
    ASSERT_TRUE(waitUntil([&] { return isTrue(bReceiveBarcode(&sock, &extra, buf, &len)); }));
    EXPECT_EQ(sock, me);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(std::string(buf + 1), "789");
    EXPECT_EQ(extra, 0);
    EXPECT_FALSE(isTrue(bReceiveBarcode(&sock, &extra, buf, &len))) << "dequeued once";

    // Card code: text from the first byte.
    ASSERT_FALSE(client->send(wire::Card{1, "123"}));
    int32_t value = 0;
    std::memset(buf, 'z', sizeof buf);
    ASSERT_TRUE(waitUntil([&] { return isTrue(bReceiveCardCode(&sock, buf, &value)); }));
    EXPECT_EQ(sock, me);
    EXPECT_EQ(value, 1);
    EXPECT_STREQ(buf, "123");

    // Response codes, one per call, in order.
    ASSERT_FALSE(client->send(wire::Response{390}));
    ASSERT_FALSE(client->send(wire::Response{5}));
    // Both codes must be queued before the first read. The calls below can then run without
    // polling, and the third returning false means the queue is drained, not that a code is still
    // on its way.
    ASSERT_TRUE(
        waitUntil([&] { return Library::instance().server()->inbox().responses().size() == 2; }));
    int32_t code = 0;
    EXPECT_TRUE(isTrue(GetResponseCtr(&sock, &code)));
    EXPECT_EQ(code, 390);
    EXPECT_TRUE(isTrue(GetResponseCtr(&sock, &code)));
    EXPECT_EQ(code, 5);
    EXPECT_FALSE(isTrue(GetResponseCtr(&sock, &code)));

    // Configuration: request, reply into the record, write back.
    EXPECT_TRUE(isTrue(bPedeConfig(me)));
    expectMessage<wire::ConfigRequest>(*client);
    wire::TerminalConfig held;
    held.server = "192.168.0.1";
    held.client = "192.168.0.50";
    held.mask = "255.255.255.0";
    held.text1 = "BEM-VINDO";
    // The literal is split because a hex escape takes every hex digit that follows it: in
    // "\xd3DIGO" the D would be read as part of the escape. "CAF\xc9 TORRADO" further down needs
    // no split, since a space ends the escape.
    held.text2 =
        "PASSE O C\xd3"
        "DIGO";
    // 21 characters is the longest text this test puts in a field. They fill Texto3[0] to
    // Texto3[20], and the NUL goes to Texto3[21], which is checked below.
    held.text3 = std::string(21, '3');
    held.text4 = "";
    held.time = 7;
    ASSERT_FALSE(client->send(wire::ConfigReply{held}));
    TConfigTerminal cfg;
    std::memset(&cfg, 0, sizeof cfg);
    // The record itself tells whether a reply came: Socket stays 0 until one has been dequeued,
    // and then names the terminal that sent it.
    ASSERT_TRUE(waitUntil([&] {
        bReceiveConfig(&cfg);
        return cfg.Socket != 0;
    }));
    EXPECT_EQ(cfg.Socket, me);
    EXPECT_STREQ(cfg.Servidor, "192.168.0.1");
    EXPECT_STREQ(cfg.IPCliente, "192.168.0.50");
    EXPECT_STREQ(cfg.Mascara, "255.255.255.0");
    EXPECT_STREQ(cfg.Texto1, "BEM-VINDO");
    EXPECT_STREQ(cfg.Texto2,
                 "PASSE O C\xd3"
                 "DIGO");
    EXPECT_EQ(std::string(cfg.Texto3), std::string(21, '3'));
    EXPECT_EQ(cfg.Texto3[21], 0);
    EXPECT_STREQ(cfg.Texto4, "");
    EXPECT_EQ(cfg.TempoExib, 7);
    TConfigTerminal none;
    std::memset(&none, 0x11, sizeof none);
    EXPECT_FALSE(isTrue(bReceiveConfig(&none)));
    EXPECT_EQ(none.Socket, 0) << "nothing queued: the socket field says so";

    // The record just received is edited and sent back as it is. Its Socket field still names the
    // terminal, and that is how bMandaConfig finds the destination, having no socket argument.
    std::strcpy(cfg.Texto4, "NOVO");
    cfg.TempoExib = 9;
    EXPECT_TRUE(isTrue(bMandaConfig(&cfg)));
    const auto written = expectMessage<wire::ConfigWrite>(*client);
    // Only the two edited values change in the expected configuration, so the comparison also
    // proves that the other fields survive the trip from terminal to record and back unaltered.
    held.text4 = "NOVO";
    held.time = 9;
    EXPECT_TRUE(written.config == held);

    // Price and display lines, terminal text as it is.
    char line1[TERMLINK_LINE_BUFFER] = {};
    char line2[TERMLINK_LINE_BUFFER] = {};
    std::strcpy(line1, "CAF\xc9 TORRADO");
    std::strcpy(line2, "R$12,5");
    EXPECT_TRUE(isTrue(bSendProdPrice(me, line1, line2)));
    const auto price = expectMessage<wire::Price>(*client);
    EXPECT_EQ(price.line1, "CAF\xc9 TORRADO");
    EXPECT_EQ(price.line2, "R$12,5");

    // The two lines are passed in the opposite order to the price call, so a mix-up of first and
    // second line, or text kept from that earlier call, would show.
    EXPECT_TRUE(isTrue(bSendDisplayMsg(me, line2, line1, 10, 1)));
    const auto display = expectMessage<wire::Display>(*client);
    EXPECT_EQ(display.line1, "R$12,5");
    EXPECT_EQ(display.line2, "CAF\xc9 TORRADO");
    EXPECT_EQ(display.time, 10);
    EXPECT_EQ(display.mode, 1);
}

TEST_F(CApiTest, ReadsCallerBuffersOnlyWithinTheirBounds) {
    startServer();
    auto client = terminal();
    const int32_t me = client->socketNumber();
    char full1[TERMLINK_LINE_BUFFER];
    char full2[TERMLINK_LINE_BUFFER];
    // A line with no terminator must be read by count and not by searching for a NUL, which would
    // run past the array. 100 characters of each line reach the terminal.
    std::memset(full1, 'a', sizeof full1);  // no NUL anywhere
    std::memset(full2, 'b', sizeof full2);
    EXPECT_TRUE(isTrue(bSendProdPrice(me, full1, full2)));
    const auto price = expectMessage<wire::Price>(*client);
    EXPECT_EQ(price.line1, std::string(100, 'a'));
    EXPECT_EQ(price.line2, std::string(100, 'b'));

    TConfigTerminal cfg;
    std::memset(&cfg, 'c', sizeof cfg);  // no NUL in any text field
    // Set after the memset, which fills this field too; in the other order the record would name a
    // socket that does not exist and bMandaConfig would return false. The text fields go out cut
    // to 21 characters, and the time arrives as 'c', which is 99.
    cfg.Socket = me;
    EXPECT_TRUE(isTrue(bMandaConfig(&cfg)));
    const auto written = expectMessage<wire::ConfigWrite>(*client);
    EXPECT_EQ(written.config.server, std::string(21, 'c'));
    EXPECT_EQ(written.config.text4, std::string(21, 'c'));
    EXPECT_EQ(written.config.time, 'c');
}

TEST_F(CApiTest, CommandsToASocketNotConnectedDoNothing) {
    startServer();
    auto gone = terminal();
    const int32_t old_socket = gone->socketNumber();
    gone->close();
    // The server has to notice the close before the newcomer connects, or the old number would
    // still belong to a listed terminal and the commands sent to it below could be accepted.
    ASSERT_TRUE(waitUntil([&] { return table().NumSockConec == 0; }));
    auto newcomer = terminal();
    EXPECT_GT(newcomer->socketNumber(), old_socket) << "socket numbers are never reused";

    const char line[TERMLINK_LINE_BUFFER] = "PRODUTO";
    TConfigTerminal cfg{};
    cfg.Socket = old_socket;
    // Four kinds of number without a terminal: one that was valid and has been retired, the 0 that
    // marks a free slot, a negative one, and one far above those handed out here.
    for (int32_t sock : {old_socket, 0, -1, 999999}) {
        SCOPED_TRACE(sock);
        cfg.Socket = sock;
        EXPECT_FALSE(isTrue(bSendProdPrice(sock, line, line)));
        EXPECT_FALSE(isTrue(bSendDisplayMsg(sock, line, line, 1, 1)));
        EXPECT_FALSE(isTrue(bEnviaVivo(sock)));
        EXPECT_FALSE(isTrue(bPedeConfig(sock)));
        EXPECT_FALSE(isTrue(bMandaConfig(&cfg)));
    }
    // The newcomer got none of it: the next thing it hears is its own ping's answer.
    ASSERT_FALSE(newcomer->send(wire::Ping{}));
    std::error_code error;
    // The commands were all called before the ping, and one connection delivers in order, so a
    // command misdirected to the newcomer would be received here ahead of the Pong.
    const auto next = newcomer->receive(kWait, error);
    ASSERT_TRUE(next);
    EXPECT_TRUE(std::holds_alternative<wire::Pong>(*next));
}

TEST_F(CApiTest, ANewTerminalTakesTheLowestFreeSlot) {
    startServer();
    std::vector<std::unique_ptr<TerminalClient>> terminals;
    for (int i = 0; i < 4; ++i) terminals.push_back(terminal());
    TTABSOCK t = table();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.TabSock[i], terminals[i]->socketNumber()) << i;

    terminals[1]->close();
    terminals[2]->close();
    // Both closes must be processed first, leaving slots 1 and 2 free together. Only then does the
    // newcomer's place show that the lowest free slot is chosen.
    ASSERT_TRUE(waitUntil([&] { return table().NumSockConec == 2; }));
    t = table();
    EXPECT_EQ(t.TabSock[0], terminals[0]->socketNumber());
    EXPECT_EQ(t.TabSock[1], 0);
    EXPECT_EQ(t.TabSock[2], 0);
    // Slots are not compacted when terminals leave: the fourth terminal keeps index 3 although two
    // slots before it are empty, so an index stays valid for as long as its terminal is connected.
    EXPECT_EQ(t.TabSock[3], terminals[3]->socketNumber());

    auto newcomer = terminal();
    t = table();
    EXPECT_EQ(t.TabSock[1], newcomer->socketNumber());
    EXPECT_EQ(t.TabSock[2], 0);
    EXPECT_EQ(t.NumSockConec, 3);
}

// Started as a desktop session starts the console: with the usual soft limit
// of 1024 open files, too few for 1022 terminals unless the library makes
// room (within the hard limit) when it starts.
TEST_F(CApiTest, TakesAtMost1022TerminalsAndRefusesTheNextCleanly) {
    // Each terminal costs a descriptor here and one in the server: the hard
    // limit must leave the library room for all of them.
    ASSERT_TRUE(testing::allowDescriptors(2 * TERMLINK_USABLE_SLOTS + 100));
    // Has to be in force before startServer, because the library makes its room when it starts.
    // With both ends of each connection in this process, 1022 terminals need at least 2 * 1022 =
    // 2044 descriptors, about twice this soft limit.
    const testing::DescriptorLimitGuard guard(1024);
    startServer(ServerLimits{});
    const std::size_t slots = TERMLINK_USABLE_SLOTS;
    std::vector<std::unique_ptr<TerminalClient>> terminals;
    for (std::size_t i = 0; i < slots; ++i) {
        terminals.push_back(terminal());
        ASSERT_GT(terminals.back()->socketNumber(), 0) << "terminal " << i;
    }
    TTABSOCK t = table();
    EXPECT_EQ(t.NumSockConec, static_cast<int32_t>(slots));
    for (std::size_t i = 0; i < slots; ++i) ASSERT_NE(t.TabSock[i], 0) << "slot " << i;
    // The table has 1024 entries, but the last two stay empty even when the server is full. Code
    // that walks the whole table must therefore expect zeros at its end.
    EXPECT_EQ(t.TabSock[1022], 0);
    EXPECT_EQ(t.TabSock[1023], 0);

    TerminalClient extra(io_);
    // The refusal does not happen at TCP level: the connection is accepted, and the handshake then
    // fails with a goodbye that gives the reason, which lets a terminal tell a full server from an
    // absent one.
    ASSERT_FALSE(extra.connect("127.0.0.1", port_, kWait));
    EXPECT_TRUE(extra.handshake(kWait)) << "refused";
    EXPECT_EQ(extra.goodbye(), wire::GoodbyeReason::kServerFull);
    EXPECT_EQ(Library::instance().server()->counters().refusedFull, 1u);
    EXPECT_EQ(table().NumSockConec, static_cast<int32_t>(slots)) << "nobody else was touched";
}

// One queue of the inbox: how a terminal fills it and how the caller drains it.
struct QueueCase {
    const char* name;
    std::function<void(TerminalClient&, int)> send;  // sends entry number i
    // Returns nullopt once the queue is empty, which is what ends the draining loop in the test.
    std::function<std::optional<int>()> receive;     // the entry number dequeued
    std::function<std::uint64_t(const CounterSnapshot&)> dropped;
};

TEST_F(CApiTest, FullQueuesDropTheirOldestEntriesAndCountThem) {
    // The entry number travels in a different field for each queue: the barcode's text, the card's
    // value, the configuration's time and the response's code. Each receive function turns it back
    // into an int, so one expected list serves all four.
    const std::vector<QueueCase> cases = {
        {"barcodes", [](TerminalClient& c, int i) { c.send(wire::Barcode{std::to_string(i)}); },
         []() -> std::optional<int> {
             int32_t sock, extra, len;
             char buf[TERMLINK_RECV_BUFFER];
             if (!isTrue(bReceiveBarcode(&sock, &extra, buf, &len))) return std::nullopt;
             return std::stoi(buf + 1);
         },
         [](const CounterSnapshot& c) { return c.droppedBarcodes; }},
        {"card codes",
         [](TerminalClient& c, int i) {
             c.send(wire::Card{i, "card"});
         },
         []() -> std::optional<int> {
             int32_t sock, value;
             char buf[TERMLINK_RECV_BUFFER];
             if (!isTrue(bReceiveCardCode(&sock, buf, &value))) return std::nullopt;
             return value;
         },
         [](const CounterSnapshot& c) { return c.droppedCards; }},
        {"configuration replies",
         [](TerminalClient& c, int i) {
             wire::TerminalConfig config;
             config.time = static_cast<std::uint8_t>(i);
             c.send(wire::ConfigReply{config});
         },
         []() -> std::optional<int> {
             TConfigTerminal cfg{};
             bReceiveConfig(&cfg);
             if (cfg.Socket == 0) return std::nullopt;
             return cfg.TempoExib;
         },
         [](const CounterSnapshot& c) { return c.droppedConfigs; }},
        {"response codes", [](TerminalClient& c, int i) { c.send(wire::Response{i}); },
         []() -> std::optional<int> {
             int32_t sock, code;
             if (!isTrue(GetResponseCtr(&sock, &code))) return std::nullopt;
             return code;
         },
         [](const CounterSnapshot& c) { return c.droppedResponses; }},
    };
    ServerLimits limits;
    // A single terminal sends everything, so for barcodes the per-terminal bound of 4 is the one
    // that applies; the shared bound of 64 is never reached.
    limits.inbox = InboxLimits{
        .barcodesPerTerminal = 4, .barcodes = 64, .cards = 4, .configs = 4, .responses = 4};
    startServer(limits);
    auto client = terminal();
    for (const QueueCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 1; i <= 6; ++i) c.send(*client, i);
        // Nothing may be taken until all six entries have been handled. Draining while some were
        // still arriving would free places in the queue, and fewer than two would be dropped.
        allRead(*client);
        std::vector<int> got;
        while (auto n = c.receive()) got.push_back(*n);
        // With room for 4, entry 5 pushes out 1 and entry 6 pushes out 2. That leaves 3, 4, 5 and
        // 6, oldest first, and a dropped count of 2.
        EXPECT_EQ(got, (std::vector<int>{3, 4, 5, 6}));
        EXPECT_EQ(c.dropped(Library::instance().server()->counters()), 2u);
    }
}

TEST_F(CApiTest, DisconnectsATerminalSilentForFifteenSeconds) {
    startServer();
    auto client = terminal();
    ASSERT_EQ(table().NumSockConec, 1);
    // The time is moved on the test's clock, so nothing really waits. Exactly 15 seconds of
    // silence is already enough, and sweepNow has removed the terminal by the time it returns,
    // which is why the table is read without polling.
    clock_->advance(15s);
    Library::instance().server()->sweepNow();
    EXPECT_EQ(table().NumSockConec, 0);
    EXPECT_TRUE(client->waitForClose(kWait));
}

// Fixture for tests of tc_startserver itself. The library is pointed at an arquivo.ini in a
// temporary folder made for the test, so each test writes the settings it wants and then starts
// the server through the C function instead of the startServer helper.
class CApiStartTest : public CApiTest {
protected:
    void SetUp() override {
        CApiTest::SetUp();
        // mkdtemp replaces the X's in place with the name it chose, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/termlink-start-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        Library::TestSetup setup;
        setup.settingsFile = dir_ / "arquivo.ini";
        Library::instance().setUpForTesting(setup);
    }
    void TearDown() override {
        CApiTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    void writeSettings(const std::string& content) {
        // Opening the stream empties the file, so each call replaces the previous settings
        // completely. The temporary stream is destroyed at the end of the statement, which flushes
        // and closes the file before a following tc_startserver reads it.
        std::ofstream(dir_ / "arquivo.ini", std::ios::binary) << content;
    }

    std::filesystem::path dir_;
};

// tc_lasterror's text, read with room for all of it.
std::string lastErrorText() {
    std::string text(tc_lasterror(nullptr, 0) + 512, '\0');
    const int32_t length = tc_lasterror(text.data(), static_cast<int32_t>(text.size()));
    // The returned length does not count the terminator, so this cuts off the NUL and the padding
    // and leaves a string that compares equal to the reason alone.
    text.resize(static_cast<std::size_t>(length));
    return text;
}

TEST_F(CApiStartTest, TheLastFailuresReasonIsToldCutToTheCallersBuffer) {
    EXPECT_FALSE(isTrue(tc_startserver())) << "not initialised";
    EXPECT_EQ(lastErrorText(), "the library is not initialised (vInitialize was not called)");

    vInitialize();
    writeSettings("[termlink]\nendereco=127.0.0.1\nporta=abc\n");
    ASSERT_FALSE(isTrue(tc_startserver()));
    const std::string reason = Library::instance().lastError();
    // Makes sure that the 5-byte case below really cuts the text.
    ASSERT_GT(reason.size(), 8u);
    EXPECT_EQ(lastErrorText(), reason);

    // The NUL takes one byte of the given size: 1 leaves room for no text, 5 for four characters,
    // and a size equal to the reason's length loses its last character. One byte more holds it
    // all.
    const struct {
        int32_t size;
        std::string written;
    } cases[] = {
        {1, ""},
        {5, reason.substr(0, 4)},
        {static_cast<int32_t>(reason.size()), reason.substr(0, reason.size() - 1)},
        {static_cast<int32_t>(reason.size()) + 1, reason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The buffer is four bytes longer than the size passed to the function. Those '#' bytes
        // must survive, which shows that neither the text nor its terminator goes past the stated
        // size.
        std::string buffer(static_cast<std::size_t>(c.size) + 4, '#');
        EXPECT_EQ(tc_lasterror(buffer.data(), c.size), static_cast<int32_t>(reason.size()))
            << "the whole length, however much fits";
        EXPECT_EQ(std::string(buffer.c_str()), c.written);
        EXPECT_EQ(buffer.substr(static_cast<std::size_t>(c.size)), "####") << "nothing beyond";
    }
    char untouched[4] = {'#', '#', '#', '#'};
    // A null buffer, or a size of zero or less, gives 0 instead of the reason's length, although a
    // reason is set at this point, and writes nothing.
    EXPECT_EQ(tc_lasterror(nullptr, 10), 0);
    EXPECT_EQ(tc_lasterror(untouched, 0), 0);
    EXPECT_EQ(tc_lasterror(untouched, -1), 0);
    EXPECT_EQ(std::string(untouched, 4), "####");

    const test::HeldPort free(test::HeldPort::For::kListener);
    ASSERT_NE(free.port(), 0) << free.error();
    writeSettings("[termlink]\nendereco=127.0.0.1\nporta=" + std::to_string(free.port()) + "\n");
    ASSERT_TRUE(isTrue(tc_startserver())) << lastErrorText();
    char empty[8] = {'#'};
    EXPECT_EQ(tc_lasterror(empty, sizeof empty), 0) << "a start that succeeded clears it";
    // With no error to tell, a valid buffer still gets its terminator, so the caller can print it
    // without looking at the returned length.
    EXPECT_EQ(empty[0], '\0');
}

TEST_F(CApiStartTest, ABadSettingOrAPortInUseFailsAndCanBeRetried) {
    vInitialize();
    writeSettings("[termlink]\nendereco=127.0.0.1\nporta=abc\n");
    EXPECT_FALSE(isTrue(tc_startserver()));
    // The reason quotes both the key and the value found in the file, so whoever edits the
    // settings can see which entry was refused.
    EXPECT_NE(Library::instance().lastError().find("porta 'abc'"), std::string::npos)
        << Library::instance().lastError();

    // The port is held for the whole test, so that once the listener below
    // has gone only the library can take it.
    const test::HeldPort held(test::HeldPort::For::kListener);
    ASSERT_NE(held.port(), 0) << held.error();
    const std::uint16_t port = held.port();
    {
        // Constructing the acceptor binds the port and listens on it, so the library's own attempt
        // fails. The inner block matters: leaving it destroys the acceptor, and only then can the
        // retry below succeed.
        asio::ip::tcp::acceptor holder(io_, {asio::ip::make_address("127.0.0.1"), port});
        writeSettings("[termlink]\nendereco=127.0.0.1\nporta=" + std::to_string(port) + "\n");
        EXPECT_FALSE(isTrue(tc_startserver())) << "the port is taken";
        EXPECT_EQ(lastErrorText(), "cannot listen on 127.0.0.1:" + std::to_string(port) +
                                       ": Address already in use");
        // A failed start leaves no half-made server behind. The retry works with the same settings
        // file and without another vInitialize.
        EXPECT_EQ(Library::instance().server(), nullptr);
    }
    EXPECT_TRUE(isTrue(tc_startserver())) << Library::instance().lastError();
    Server* running = Library::instance().server();
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->port(), port);

    // These settings name another port. A second start that acted on them would fail or replace
    // the server; it has to return true and keep the same Server object.
    writeSettings("[termlink]\nporta=1\n");
    EXPECT_TRUE(isTrue(tc_startserver())) << "a call while running changes nothing";
    EXPECT_EQ(Library::instance().server(), running);
    // The server was started through tc_startserver and not by the fixture's startServer, so the
    // port has to be recorded here before terminal() can connect to it.
    port_ = port;
    auto client = terminal();
    EXPECT_GT(client->socketNumber(), 0);
}

}  // namespace
}  // namespace tivalo::termlink
