// The log's lines of the terminals' connections: one a connection up to a
// bound a minute, then one line of counts.
#include "console/terminal_event_lines.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace tivalo {
namespace test {
namespace {

using Clock = TerminalEventLines::Clock;
using Event = TerminalEventLines::Event;
using Line = RepeatFilter::Line;

Clock::time_point at(int second) { return Clock::time_point{} + std::chrono::seconds(second); }

Event connected(int slot) {
    return {Event::Kind::kConnected, QStringLiteral("10.0.0.9"), slot, 100 + slot, {}, 0};
}

TEST(TerminalEventLines, EachKindNamesTheAddressSlotAndSocket) {
    const struct {
        Event event;
        const char* line;
    } cases[] = {
        {connected(3), "terminal 10.0.0.9 connected (slot 3, socket 103)"},
        {{Event::Kind::kGone, QStringLiteral("10.0.0.9"), 3, 103, QStringLiteral("silent"), 0},
         "terminal 10.0.0.9 gone (slot 3, socket 103): silent"},
        {{Event::Kind::kFlood, QStringLiteral("192.168.1.20"), 0, 7, QStringLiteral("flood"), 0},
         "terminal 192.168.1.20 closed for a flood (slot 0, socket 7)"},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalEventLines::lineOf(c.event), c.line);
}

// A storm: the first lines of the minute, then counts; the counts once the
// minute has passed, and a fresh minute after it.
TEST(TerminalEventLines, AStormCostsTheBoundAndOneLineOfCountsAMinute) {
    TerminalEventLines lines;
    const std::size_t bound = TerminalEventLines::kLinesPerWindow;
    for (std::size_t i = 0; i < bound; ++i) {
        const std::vector<Line> written = lines.take(connected(static_cast<int>(i)), at(1));
        ASSERT_EQ(written.size(), 1u) << i;
        EXPECT_EQ(written[0].priority, LogPriority::kNotice);
    }
    EXPECT_TRUE(lines.take(connected(50), at(2)).empty());
    EXPECT_TRUE(lines
                    .take({Event::Kind::kGone, QStringLiteral("10.0.0.9"), 50, 150,
                           QStringLiteral("peer closed"), 0},
                          at(3))
                    .empty());
    EXPECT_TRUE(lines.take({Event::Kind::kFlood, QStringLiteral("10.0.0.9"), 51, 151, {}, 7}, at(4))
                    .empty());
    EXPECT_TRUE(lines.due(at(60)).empty()) << "the minute of the first event is not over";
    EXPECT_EQ(lines.due(at(61)),
              (std::vector<Line>{
                  {LogPriority::kWarning,
                   QStringLiteral("terminals in the last 60 s, beyond the 20 lines above: 1 "
                                  "connected, 1 gone, 1 closed for a flood, 7 more that the "
                                  "terminal library could not keep")}}));
    EXPECT_TRUE(lines.due(at(200)).empty());
    EXPECT_EQ(
        lines.take(connected(1), at(201)),
        (std::vector<Line>{{LogPriority::kNotice, TerminalEventLines::lineOf(connected(1))}}));
}

// Below the bound nothing is held, so no count line follows.
TEST(TerminalEventLines, AFewEventsAreLinesAndNoCountFollows) {
    TerminalEventLines lines;
    EXPECT_EQ(lines.take(connected(1), at(0)).size(), 1u);
    EXPECT_EQ(lines.take(connected(2), at(30)).size(), 1u);
    EXPECT_TRUE(lines.due(at(90)).empty());
}

}  // namespace
}  // namespace test
}  // namespace tivalo
