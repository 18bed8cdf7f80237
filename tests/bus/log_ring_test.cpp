// The service's numbered message log.
#include <gtest/gtest.h>

#include "console/log_ring.h"
#include "qt_printers.h"

namespace tivalo {
namespace {

// Checks that lines appended to a ring of four are numbered from 0, and that a reader gets back
// the lines still held together with the number of the first.
TEST(LogRingTest, NumbersLinesAndGivesThoseSinceANumber) {
    LogRing ring(4);
    EXPECT_EQ(ring.next(), 0u);
    EXPECT_TRUE(ring.since(0).lines.isEmpty());
    ring.append({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    EXPECT_EQ(ring.next(), 3u);
    const struct {
        std::uint64_t from;
        std::uint64_t first;
        QStringList lines;
    } cases[] = {
        {0, 0, {"a", "b", "c"}},
        {1, 1, {"b", "c"}},
        {3, 3, {}},   // nothing new yet
        {99, 3, {}},  // a number not given yet
    };
    for (const auto& c : cases) {
        const LogRing::Lines got = ring.since(c.from);
        // For 99 the answer falls back to next(), 3, with no lines.
        EXPECT_EQ(got.first, c.first) << c.from;
        EXPECT_EQ(got.lines, c.lines) << c.from;
    }
}

TEST(LogRingTest, KeepsTheLastLinesOnly) {
    LogRing ring(4);
    // Ten lines into four places push out 0 to 5, so oldest() is 10 - 4 = 6.
    for (int i = 0; i < 10; ++i) ring.append({QString::number(i)});
    EXPECT_EQ(ring.next(), 10u);
    EXPECT_EQ(ring.oldest(), 6u);
    // Older lines are gone: the answer starts at the oldest held.
    const LogRing::Lines gone = ring.since(2);
    EXPECT_EQ(gone.first, 6u);
    EXPECT_EQ(gone.lines, (QStringList{"6", "7", "8", "9"}));
    const LogRing::Lines last = ring.last(2);
    EXPECT_EQ(last.first, 8u);
    EXPECT_EQ(last.lines, (QStringList{"8", "9"}));
    // Asking for more than is held gives what there is, from 6.
    EXPECT_EQ(ring.last(100).first, 6u);
    // The second argument caps the count from the front: of 7, 8 and 9 only 7 is given.
    EXPECT_EQ(ring.since(7, 1).lines, QStringList{"7"});
}

}  // namespace
}  // namespace tivalo
