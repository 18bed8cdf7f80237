// Which changes of the change log a console takes as applied, and when it
// trusts the log no more, without a server.
#include <gtest/gtest.h>

#include "catalogue/change_log.h"
#include "common/qt/error.h"
#include "qt_printers.h"

namespace tivalo {
namespace {

ChangeLogRead log(std::int64_t maxSeq, std::uint64_t xmin, std::uint64_t xmax) {
    ChangeLogRead read;
    read.origin = QStringLiteral("o1");
    read.maxSeq = maxSeq;
    read.lastValue = maxSeq;
    read.xmin = xmin;
    read.xmax = xmax;
    return read;
}

ChangeLogMark mark(std::int64_t maxSeq, std::uint64_t xmin, std::uint64_t xmax, SeqRanges seen) {
    return {QStringLiteral("server"), log(maxSeq, xmin, xmax), std::move(seen)};
}

ChangeLogPoll poll(ChangeLogRead read, std::vector<std::int64_t> seqs) {
    ChangeLogPoll p;
    p.log = read;
    for (const std::int64_t seq : seqs) p.rows.emplace_back(seq, static_cast<std::int32_t>(seq));
    return p;
}

// The pitfall: seq 10 is given to a transaction that commits after the one
// holding 11. The poll that saw 11 must go on asking for 10, and the floor
// may pass 10 only once every transaction that could hold it is over.
TEST(ChangeLogState, ASeqCommittedAfterAHigherOneIsStillRead) {
    ChangeLogState state(mark(9, 100, 100, {{1, 9}}));
    EXPECT_EQ(state.floor(), 9);

    // Transaction 100 holds seq 10 and is open; 101 committed seq 11.
    state.advance(poll(log(11, 100, 102), {11}));
    EXPECT_EQ(state.floor(), 9) << "10 may still come";
    EXPECT_EQ(state.appliedAboveFloor(), (SeqRanges{{11, 11}}));

    // 100 is open still: polls keep asking for 10, and not for 11 again.
    state.advance(poll(log(11, 100, 102), {}));
    EXPECT_EQ(state.floor(), 9);

    // 100 committed: 10 comes, and with xmin past 102 everything to 11 is
    // settled.
    state.advance(poll(log(11, 102, 103), {10}));
    EXPECT_EQ(state.floor(), 11);
    EXPECT_TRUE(state.appliedAboveFloor().empty());
}

TEST(ChangeLogState, AMarkWithTransactionsOpenSettlesNothingBelowItsRowsUntilTheyEnd) {
    // The reload saw 5..7 and 9; 8 and whatever is below 5 may be in flight.
    ChangeLogState state(mark(9, 50, 60, {{5, 7}, {9, 9}}));
    EXPECT_EQ(state.floor(), 0);
    EXPECT_EQ(state.appliedAboveFloor(), (SeqRanges{{5, 7}, {9, 9}}));
    state.advance(poll(log(9, 50, 61), {8}));
    EXPECT_EQ(state.floor(), 0);
    state.advance(poll(log(9, 61, 61), {}));
    EXPECT_EQ(state.floor(), 9);
}

TEST(ChangeLogState, AnEmptyLogWithNoTransactionOpenIsSettled) {
    ChangeLogState state(mark(0, 7, 7, {}));
    EXPECT_EQ(state.floor(), 0);
    state.advance(poll(log(1, 8, 8), {1}));
    EXPECT_EQ(state.floor(), 1);
}

TEST(ChangeLogState, DistrustsWhatOnlyAFullReloadMends) {
    ChangeLogState state(mark(20, 100, 100, {{1, 20}}));
    struct Case {
        const char* what;
        std::function<void(ChangeLogPoll&)> change;
        bool trusted;
    } cases[] = {
        {"a plain poll", [](ChangeLogPoll&) {}, true},
        {"old rows trimmed below the floor", [](ChangeLogPoll& p) { p.log.trimmedThrough = 15; },
         true},
        {"another origin: installed anew",
         [](ChangeLogPoll& p) { p.log.origin = QStringLiteral("o2"); }, false},
        {"the sequence went back", [](ChangeLogPoll& p) { p.log.lastValue = 3; }, false},
        {"rows removed above the floor", [](ChangeLogPoll& p) { p.log.trimmedThrough = 25; },
         false},
        {"a TRUNCATE of the products",
         [](ChangeLogPoll& p) { p.rows.emplace_back(21, std::nullopt); }, false},
        {"more rows than a poll reads", [](ChangeLogPoll& p) { p.capped = true; }, false},
    };
    for (const Case& c : cases) {
        ChangeLogPoll p = poll(log(21, 100, 100), {21});
        c.change(p);
        EXPECT_EQ(!state.distrust(p).has_value(), c.trusted) << c.what;
    }
}

TEST(ChangeLogState, AMarkWithRowsAboveTheSequenceIsRefused) {
    ChangeLogMark set = mark(20, 1, 1, {{1, 20}});
    EXPECT_FALSE(ChangeLogState::unusable(set));
    set.log.lastValue = 3;  // set back, with rows 4..20 still there
    EXPECT_TRUE(ChangeLogState::unusable(set));
}

TEST(ChangeLogState, CodesAreEachGivenOnce) {
    ChangeLogPoll p = poll(log(4, 1, 1), {});
    p.rows = {{1, 7}, {2, 3}, {3, 7}, {4, 3}};
    EXPECT_EQ(ChangeLogState::codes(p), (std::vector<std::int32_t>{3, 7}));
}

TEST(ChangeLogState, BigintArraysRoundTripAndOthersAreRefused) {
    EXPECT_EQ(parseBigintArray("{}"), std::vector<std::int64_t>{});
    EXPECT_EQ(parseBigintArray("{1,-2,9000000000}"),
              (std::vector<std::int64_t>{1, -2, 9000000000}));
    EXPECT_EQ(bigintArrayText({1, -2, 9000000000}), QByteArray("{1,-2,9000000000}"));
    for (const char* bad : {"", "{", "1,2", "{1,,2}", "{a}", "{1 }"})
        EXPECT_THROW(parseBigintArray(bad), Error) << bad;
}

}  // namespace
}  // namespace tivalo
