// The terminal list: the refresh every 3 s and the click that selects.
#include <gtest/gtest.h>

#include <cstring>

#include "service/terminal_table.h"
#include "service_fixture.h"

namespace tivalo::test {
namespace {

using fake_termlink::callsNamed;
using fake_termlink::makeTable;
using fake_termlink::Slot;
using fake_termlink::state;

// The first integer argument of each recorded bEnviaVivo call, in call order. Duplicates stay, so
// a socket listed in two slots appears twice.
std::vector<std::int64_t> keptAlive() {
    std::vector<std::int64_t> socks;
    for (const auto& c : callsNamed("bEnviaVivo")) socks.push_back(c.ints[0]);
    return socks;
}

// `table` with NumSockConec `count`, negative counts included.
TTABSOCK withCount(TTABSOCK table, std::int32_t count) {
    // `table` is a by-value copy, so only the returned table carries the count.
    table.NumSockConec = count;
    return table;
}

// The expected lists describe a scan that takes a slot first and only then compares the number
// taken with NumSockConec. Count 2 ends after slots 0 and 5 and leaves 6 out, while 0, -1 and
// INT32_MIN still give slot 0. Slot 1021 is the last one examined, so count 3 over slots 1021,
// 1022 and 1023 gives 1021 alone.
TEST(ListedSlots, FollowsTheScanBounds) {
    const struct {
        const char* name;
        TTABSOCK table;
        std::vector<int> expected;
    } cases[] = {
        {"empty", makeTable({}), {}},
        {"slots 0 and 5, count 2", makeTable({{0, 11}, {5, 16}, {6, 17}}, 2), {0, 5}},
        {"count 0 with a socket in slot 0", makeTable({{0, 11}, {1, 12}}, 0), {0}},
        {"slot 1022 is never examined", makeTable({{1021, 5}, {1022, 6}, {1023, 7}}, 3), {1021}},
        {"count larger than the sockets", makeTable({{3, 9}}, 50), {3}},
        {"gaps", makeTable({{0, 1}, {5, 2}, {6, 3}}), {0, 5, 6}},
        {"negative socket", makeTable({{2, -4}}), {2}},
        // What a faulty library could write.
        {"NumSockConec -1", withCount(makeTable({{0, 11}, {1, 12}}), -1), {0}},
        {"NumSockConec INT32_MIN", withCount(makeTable({{0, 11}, {1, 12}}), INT32_MIN), {0}},
        {"NumSockConec INT32_MAX",
         withCount(makeTable({{0, 1}, {1021, 2}, {1023, 3}}), INT32_MAX),
         {0, 1021}},
        {"one socket in two slots", makeTable({{0, 9}, {3, 9}}), {0, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(listedSlots(c.table), c.expected) << c.name;
}

// The socket is printed as a signed number: -3 ends the entry with ":-3", not with its unsigned
// 32-bit form 4294967293.
TEST(TerminalEntry, AddressColonSignedSocket) {
    EXPECT_EQ(terminalEntry(QStringLiteral("10.0.0.1"), 11), QStringLiteral("10.0.0.1:11"));
    EXPECT_EQ(terminalEntry(QStringLiteral("10.0.0.1"), -3), QStringLiteral("10.0.0.1:-3"));
}

class TerminalListTest : public ServiceTest {
protected:
    // Clears the record before the tick, where refreshWith clears it after, so the calls of this
    // refresh are left for keptAlive and callNames to check.
    void refresh(const TTABSOCK& table) {
        state().table = table;
        state().calls.clear();
        service.Timer1Timer();
    }
    // A click on the entry at `position`.
    void click(int position) {
        // ListBConecClick takes no position; the view's highlight carries it, so it has to be set
        // first.
        view.highlighted = position;
        service.ListBConecClick();
    }
};

// In the expected entries the last byte of an address is the slot plus one, cut to 8 bits: slot 5
// gives 6, and slot 1021 gives 1022 - 3 * 256 = 254.
TEST_F(TerminalListTest, RefreshListsKeepsAliveAndSelects) {
    const struct {
        const char* name;
        TTABSOCK table;
        std::int32_t selectedBefore;
        QStringList entries;
        std::vector<std::int64_t> alive;
        // A position in `entries`, not a slot: socket 32 in slot 9 is the third entry, hence 2. It
        // is -1 when the list is empty.
        int highlighted;
        std::int32_t selectedAfter;
    } cases[] = {
        {"slots 0 and 5 with NumSockConec 2",
         makeTable({{0, 11}, {5, 16}, {6, 17}}, 2),
         -1,
         {"10.0.0.1:11", "10.0.0.6:16"},
         {11, 16},
         0,
         11},
        {"NumSockConec 0 with a socket in slot 0",
         makeTable({{0, 11}, {1, 12}}, 0),
         11,
         {"10.0.0.1:11"},
         {11},
         0,
         11},
        {"slot 1022 neither listed nor kept alive",
         makeTable({{1021, 5}, {1022, 6}}, 2),
         6,
         {"10.0.0.254:5"},
         {5},
         0,
         5},
        {"selected terminal moved to another slot",
         makeTable({{2, 30}, {7, 31}, {9, 32}}),
         32,
         {"10.0.0.3:30", "10.0.0.8:31", "10.0.0.10:32"},
         {30, 31, 32},
         2,
         32},
        {"one terminal, selected", makeTable({{4, 9}}), 9, {"10.0.0.5:9"}, {9}, 0, 9},
        {"two terminals, the second selected",
         makeTable({{0, 1}, {1, 2}}),
         2,
         {"10.0.0.1:1", "10.0.0.2:2"},
         {1, 2},
         1,
         2},
        // The selected terminal is gone: the first entry and its terminal.
        {"selected terminal gone",
         makeTable({{0, 1}, {3, 4}}),
         99,
         {"10.0.0.1:1", "10.0.0.4:4"},
         {1, 4},
         0,
         1},
        {"nothing selected yet",
         makeTable({{8, 5}, {9, 6}}),
         -1,
         {"10.0.0.9:5", "10.0.0.10:6"},
         {5, 6},
         0,
         5},
        {"empty table", makeTable({}), 7, {}, {}, -1, -1},
        // A faulty table: the first entry of the selected socket is highlighted.
        {"selected socket in two slots",
         makeTable({{1, 4}, {2, 9}, {6, 9}}),
         9,
         {"10.0.0.2:4", "10.0.0.3:9", "10.0.0.7:9"},
         {4, 9, 9},
         1,
         9},
    };
    for (const auto& c : cases) {
        // Each row first runs a refresh that lists selectedBefore alone, or nobody for -1, so the
        // selection left by the row before does not carry over.
        select(c.selectedBefore);
        refresh(c.table);
        EXPECT_EQ(view.entries, c.entries) << c.name;
        EXPECT_EQ(keptAlive(), c.alive) << c.name;
        EXPECT_EQ(view.highlighted, c.highlighted) << c.name;
        EXPECT_EQ(service.SockSelecionado(), c.selectedAfter) << c.name;
    }
}

TEST_F(TerminalListTest, EachTerminalIsNamedThenKeptAliveInSlotOrder) {
    refresh(makeTable({{0, 11}, {5, 16}}));
    // One fetch of the table, then a pair of calls per terminal: the second address is asked for
    // only after the first terminal has been kept alive.
    EXPECT_EQ(callNames(), (std::vector<std::string>{"GetTabConectados", "TCinet_ntoa",
                                                     "bEnviaVivo", "TCinet_ntoa", "bEnviaVivo"}));
    EXPECT_EQ(callsNamed("GetTabConectados")[0].ints, std::vector<std::int64_t>{1});
}

// 21 bytes without a NUL are all kept, and a NUL ends the address early. The explicit length 8
// keeps "junk" in the test string, which would otherwise stop at the NUL itself. Bytes above 0x7F
// become one character each: 0xFF gives ÿ and 0x81 gives U+0081.
TEST_F(TerminalListTest, AnAddressIsReadWithinItsBuffer) {
    const struct {
        std::string written;  // by TCinet_ntoa, no NUL added
        QString entry;
    } cases[] = {
        {std::string(21, '9'), QString(21, u'9') + QStringLiteral(":11")},
        {std::string("1.2\0junk", 8), QStringLiteral("1.2:11")},
        {"\xff\x81:x", QString::fromUtf8("ÿ\u0081:x:11")},
        {"", QStringLiteral(":11")},
    };
    for (const auto& c : cases) {
        state().address = c.written;
        refresh(makeTable({{0, 11}}));
        EXPECT_EQ(view.entries, QStringList{c.entry}) << c.written;
    }
}

TEST_F(TerminalListTest, TableIsCopiedWhole) {
    // Count 1 ends the listing at slot 0, so the socket in slot 1023 and the TabUID at 1000 match
    // only if the whole table is stored, not just its listed part.
    TTABSOCK table = makeTable({{0, 11}, {1023, 99}}, 1);
    table.TabUID[1000] = 0xDEADBEEF;
    refresh(table);
    EXPECT_EQ(std::memcmp(&service.TabConec(), &table, sizeof table), 0);
}

TEST_F(TerminalListTest, EveryRefreshReplacesTheListAndHighlightsAgain) {
    select(2);
    // select has already run a refresh, so the test counts from here.
    const int before = view.listUpdates;
    refresh(makeTable({{0, 1}, {1, 2}}));
    refresh(makeTable({{0, 1}, {1, 2}}));
    EXPECT_EQ(view.listUpdates - before, 2);
    EXPECT_EQ(view.entries.size(), 2);
    EXPECT_EQ(view.highlighted, 1);
    EXPECT_EQ(keptAlive(), (std::vector<std::int64_t>{1, 2}));  // once each per refresh
}

TEST_F(TerminalListTest, ClickSelectsTheTerminalOfTheEntryClicked) {
    // Slots 0, 5 and 6: the third entry is the terminal of slot 6, not the
    // first terminal at or after slot 2.
    refresh(makeTable({{0, 100}, {5, 105}, {6, 106}}));
    const struct {
        int position;
        std::int32_t selected;
    } cases[] = {{2, 106}, {1, 105}, {0, 100}};
    // The refresh has already selected 100, so position 0 comes last: there a click that did
    // nothing would leave 105 and fail.
    for (const auto& c : cases) {
        click(c.position);
        EXPECT_EQ(service.SockSelecionado(), c.selected) << c.position;
    }
    // A clicked selection has to outlast the next tick. The loop ended on 100, so 106 is clicked
    // again; the refresh must find it at entry 2 instead of falling back to the first entry.
    click(2);
    refresh(makeTable({{0, 100}, {5, 105}, {6, 106}}));
    EXPECT_EQ(view.highlighted, 2);
    EXPECT_EQ(service.SockSelecionado(), 106);
}

TEST_F(TerminalListTest, ClickUsesTheListOfTheLastRefresh) {
    refresh(makeTable({{0, 100}, {5, 105}}));
    state().table = makeTable({{0, 200}, {5, 205}});  // not fetched yet
    click(1);
    // Position 1 is looked up in the table stored by the last tick; a fetch made by the click
    // would give 205.
    EXPECT_EQ(service.SockSelecionado(), 105);
}

// Two entries make 0 and 1 the valid positions; -1 and 2 lie just outside them, and the 42 chosen
// by the refresh must stay.
TEST_F(TerminalListTest, ClickWithNothingHighlightedChangesNothing) {
    refresh(makeTable({{0, 42}, {1, 43}}));
    click(-1);
    EXPECT_EQ(service.SockSelecionado(), 42);
    click(2);  // a position the list does not hold
    EXPECT_EQ(service.SockSelecionado(), 42);

    // The empty table sets the selection to -1, and position 0 is now already past the end of the
    // list.
    refresh(makeTable({}));
    click(0);
    EXPECT_EQ(service.SockSelecionado(), -1);
}

}  // namespace
}  // namespace tivalo::test
