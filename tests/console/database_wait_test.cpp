// The service's wait for its database: the pause after each failed try,
// and the log's lines of the tries, on a clock the test moves.
#include "engine/database_wait.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace tivalo {
// GoogleTest finds this by argument-dependent lookup when a comparison of lines fails, so it has
// to stand in the namespace that encloses DatabaseWait. Moved into the test namespaces below, it
// would no longer be found and the failure would not show priority and text.
void PrintTo(const DatabaseWait::Line& line, std::ostream* out) {
    *out << static_cast<int>(line.priority) << ' ' << line.text.toStdString();
}

namespace test {
namespace {

using Clock = DatabaseWait::Clock;
using Line = DatabaseWait::Line;
constexpr LogPriority kError = LogPriority::kError;
constexpr LogPriority kNotice = LogPriority::kNotice;
constexpr auto kUnreachable = ConnectFailure::kUnreachable;
constexpr auto kRefused = ConnectFailure::kRefused;

const QString kBox = QStringLiteral("Não foi possível estabelecer conexão com o Banco de dados!");
const QString kAway = QStringLiteral("database tivalo on db port 5432 as tivalo: timeout expired");
const QString kWrong = QStringLiteral(
    "database tivalo on db port 5432 as tivalo: password authentication failed for user "
    "\"tivalo\"");
const QString kNoTable = QStringLiteral("relation \"produto\" does not exist");

// Seconds count from the clock's epoch, so a test names its moments as plain numbers and nothing
// here sleeps or reads the real time.
Clock::time_point at(int second) { return Clock::time_point{} + std::chrono::seconds(second); }

// The first failure of a kind: the box (for a connection), the reason, and
// the wait with its first pause.
std::vector<Line> firstLines(std::optional<ConnectFailure> failure, const QString& reason,
                             int pause) {
    std::vector<Line> lines;
    // An empty failure stands for a list that did not load over a working connection: it gets the
    // reason and the wait, but no box line.
    if (failure) lines.push_back({kError, kBox});
    lines.push_back({kError, QStringLiteral("reason: ") + reason});
    // The chained calls fill the lowest marker left: the failure's text takes %1, then the pause
    // takes %2.
    lines.push_back({kNotice, QStringLiteral("waiting for the database (%1): the next try in %2 s, "
                                             "then less and less often, up to every 60 s")
                                  .arg(DatabaseWait::failureText(failure))
                                  .arg(pause)});
    return lines;
}

// The expected line for repeats of a failure already written. The seconds run from the last line
// written about it, not from the first failure: the count at second 1200 below says 600, because
// the one before it went out at second 600.
Line count(std::optional<ConnectFailure> failure, const QString& more, int seconds) {
    // The failure's text and the tries go in with one call, so a marker inside either would not be
    // filled by the other; the seconds then take %3.
    return {kNotice, QStringLiteral("still waiting for the database (%1): %2 in %3 s")
                         .arg(DatabaseWait::failureText(failure), more)
                         .arg(seconds)};
}

TEST(DatabaseWait, ThePauseDoublesFromOneSecondToAMinuteAndStartsOverAfterASuccess) {
    DatabaseWait wait;
    int second = 0;
    // Doubling 32 would give 64, so the sequence stops at 60 and stays there.
    for (const int expected : {1, 2, 4, 8, 16, 32, 60, 60, 60}) {
        const DatabaseWait::Next next = wait.failed(kUnreachable, kAway, at(second));
        EXPECT_EQ(next.pause.count(), expected) << "try " << wait.failures();
        // The clock moves by the pause just expected, so each try comes exactly when the wait
        // before it has ended.
        second += expected;
    }
    wait.succeeded(at(second));
    EXPECT_EQ(wait.failures(), 0);
    // The success is what brings the pause back to 1 s. A new kind of failure alone does not: in
    // the second case of the next test the pauses go on through 4, 8 and 16 s while the kind
    // changes.
    EXPECT_EQ(wait.failed(kRefused, kWrong, at(second + 100)).pause.count(), 1);
}

// Tries at seconds after the first, and the lines each writes.
TEST(DatabaseWait, AFailureIsWrittenOnceThenCountedEveryTenMinutes) {
    struct Step {
        int second;
        enum { kFail, kSucceed, kStop } what;
        // The failure and the reason are read for kFail alone; the other steps leave them empty.
        std::optional<ConnectFailure> failure;
        QString reason;
        // The exact lines of this step, in order. An empty list demands silence, it does not skip
        // the check.
        std::vector<Line> written;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // In the first case the tries at 1, 3, 599 and 600 make the count of 4: second 599 is still
    // too early, and the try that reaches ten minutes is counted too. Those at 660 and 1200 make
    // 2. With the first failure that is 7 over 1230 s, and the success adds no count since none is
    // pending.
    const Case cases[] = {
        {"the same failure again is counted, the count written ten minutes after its line",
         {{0, Step::kFail, kUnreachable, kAway, firstLines(kUnreachable, kAway, 1)},
          {1, Step::kFail, kUnreachable, kAway, {}},
          {3, Step::kFail, kUnreachable, kAway, {}},
          {599, Step::kFail, kUnreachable, kAway, {}},
          {600,
           Step::kFail,
           kUnreachable,
           kAway,
           {count(kUnreachable, QStringLiteral("4 more failed tries"), 600)}},
          {660, Step::kFail, kUnreachable, kAway, {}},
          {1200,
           Step::kFail,
           kUnreachable,
           kAway,
           {count(kUnreachable, QStringLiteral("2 more failed tries"), 600)}},
          {1230,
           Step::kSucceed,
           {},
           {},
           {{kNotice, QStringLiteral("the database answers: the product list loaded after 7 "
                                     "failed tries over 1230 s")}}}}},
        {"another failure: the count of the last one, then the new one's lines, no box for a "
         "list that did not load",
         {{0, Step::kFail, kUnreachable, kAway, firstLines(kUnreachable, kAway, 1)},
          {1, Step::kFail, kUnreachable, kAway, {}},
          {3, Step::kFail, kRefused, kWrong,
           [] {
               // Only the try at second 1 repeats the old failure; the one at second 3 is already
               // the new kind. The count goes first, so the log closes the old failure before it
               // opens the next.
               std::vector<Line> lines{count(kUnreachable, QStringLiteral("1 more failed try"), 3)};
               // The pause is 4 s because this is the third failure in a row, whatever its kind.
               for (const Line& line : firstLines(kRefused, kWrong, 4)) lines.push_back(line);
               return lines;
           }()},
          {7, Step::kFail, std::nullopt, kNoTable, firstLines(std::nullopt, kNoTable, 8)},
          {15, Step::kFail, kRefused, kWrong, firstLines(kRefused, kWrong, 16)}}},
        {"the count not yet written goes out at the stop, and at a success",
         {{0, Step::kFail, kRefused, kWrong, firstLines(kRefused, kWrong, 1)},
          {1, Step::kFail, kRefused, kWrong, {}},
          {2, Step::kStop, {}, {}, {count(kRefused, QStringLiteral("1 more failed try"), 2)}},
          {3, Step::kStop, {}, {}, {}}}},
        {"a first try that succeeds writes nothing", {{0, Step::kSucceed, {}, {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so no count, pause or last failure carries over from the
        // case before.
        DatabaseWait wait;
        for (const Step& step : c.steps) {
            std::vector<Line> lines;
            switch (step.what) {
                case Step::kFail:
                    lines = wait.failed(step.failure, step.reason, at(step.second)).lines;
                    break;
                case Step::kSucceed:
                    lines = wait.succeeded(at(step.second));
                    break;
                case Step::kStop:
                    // The stop hands out a pending count once: the second stop in the third case
                    // gets nothing.
                    lines = wait.stopped(at(step.second));
                    break;
            }
            EXPECT_EQ(lines, step.written) << "at second " << step.second;
        }
    }
}

// What the service manager shows: the kind of failure, then the reason on
// one line.
TEST(DatabaseWait, TheStatusNamesTheKindOfFailureAndTheReason) {
    const struct {
        std::optional<ConnectFailure> failure;
        const char* status;
    } cases[] = {
        {ConnectFailure::kUnreachable,
         "waiting for the database (the database server cannot be "
         "reached: a / b)"},
        {ConnectFailure::kNoPassword,
         "waiting for the database (the database server asks for a password and none is given "
         "(senha, or the password file): a / b)"},
        {ConnectFailure::kRefused,
         "waiting for the database (the database server refused the "
         "login: a / b)"},
        {std::nullopt,
         "waiting for the database (the database answers but the product list did "
         "not load: a / b)"},
    };
    for (const auto& c : cases) {
        DatabaseWait wait;
        // The reason has a line break inside and one at its end: the inner one becomes " / " and
        // the last one leaves nothing behind.
        EXPECT_EQ(wait.failed(c.failure, QStringLiteral("a\nb\n"), at(0)).status,
                  QString::fromUtf8(c.status));
    }
}

}  // namespace
}  // namespace test
}  // namespace tivalo
