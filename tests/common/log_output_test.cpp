// The program's log: one line per text, repeats held back and counted once
// a minute, each line to every writer with its priority.
#include "common/qt/log_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>
#include <ostream>
#include <thread>
#include <vector>

namespace tivalo {
// Lines as the failures print them.
void PrintTo(const RepeatFilter::Line& line, std::ostream* out) {
    *out << static_cast<int>(line.priority) << ' ' << line.text.toStdString();
}

namespace test {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatFilter::Clock;
using Line = RepeatFilter::Line;
constexpr LogPriority kError = LogPriority::kError;
constexpr LogPriority kNotice = LogPriority::kNotice;

// Occurrences of texts at seconds after a start, and the lines written for
// each in turn (the counts that were due, then the text unless held back).
TEST(RepeatFilter, WritesATextOnceThenItsCountOnceAMinute) {
    // One call on the filter. `written` is the whole expected result in order, so an empty list
    // says that the text was held back or that no count was due.
    struct Step {
        // Counted from the start of the case, not from the step before.
        int second;
        LogPriority priority;
        const char* text;  // nullptr: only due() at that second
        std::vector<Line> written;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // In the first case the minute runs from second 0: nothing is due at 59, and at 60 the repeats
    // of 1 and 30 come out as 2. That count opens another minute, so the text at 61 is held back
    // and counted at 120. In the second case nothing was counted by 60, so the text is written
    // again at 61.
    const Case cases[] = {
        {"a repeat within the minute is counted, the count goes out when the minute has passed",
         {{0, kError, "a", {{kError, "a"}}},
          {1, kError, "a", {}},
          {30, kError, "a", {}},
          {59, kError, nullptr, {}},
          {60, kError, nullptr, {{kError, "a (2 more times)"}}},
          {61, kError, "a", {}},
          {120, kError, nullptr, {{kError, "a (1 more time)"}}}}},
        {"a text that did not come back within the minute is written at once again",
         {{0, kError, "a", {{kError, "a"}}},
          {60, kError, nullptr, {}},
          {61, kError, "a", {{kError, "a"}}}}},
        {"a count due is written before the next line, whatever its text",
         {{0, kError, "a", {{kError, "a"}}},
          {10, kError, "a", {}},
          {70, kNotice, "b", {{kError, "a (1 more time)"}, {kNotice, "b"}}}}},
        {"other texts, and the same text at another priority, are other lines",
         {{0, kError, "a", {{kError, "a"}}},
          {0, kError, "b", {{kError, "b"}}},
          {0, kNotice, "a", {{kNotice, "a"}}},
          {1, kError, "A", {{kError, "A"}}},
          {2, kError, "a ", {{kError, "a "}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new filter for each case, so no count carries over.
        RepeatFilter filter;
        // The filter takes the time as an argument, so minutes pass here without sleeping.
        const Clock::time_point start{};
        for (const Step& step : c.steps) {
            const Clock::time_point at = start + std::chrono::seconds(step.second);
            const std::vector<Line> lines =
                step.text ? filter.admit(step.priority, QString::fromUtf8(step.text), at)
                          : filter.due(at);
            EXPECT_EQ(lines, step.written) << "at second " << step.second;
        }
    }
}

TEST(RepeatFilter, ATextPushedOutByTooManyOthersHasItsCountWrittenFirst) {
    RepeatFilter filter;
    const Clock::time_point start{};
    // Admitted twice so that one repeat is still uncounted in the log when the text is pushed out.
    filter.admit(kError, QStringLiteral("first"), start);
    filter.admit(kError, QStringLiteral("first"), start + 1s);
    // Starts at 1 because "first" already takes one of the kTexts places: kTexts - 1 numbers fill
    // the rest without pushing anything out.
    for (std::size_t i = 1; i < RepeatFilter::kTexts; ++i)
        filter.admit(kError, QString::number(i), start + 2s);
    // Second 3 is well within the minute, so the count appears because the text loses its place,
    // not because it is due.
    const std::vector<Line> lines =
        filter.admit(kError, QStringLiteral("one too many"), start + 3s);
    EXPECT_EQ(lines,
              (std::vector<Line>{{kError, "first (1 more time)"}, {kError, "one too many"}}));
    EXPECT_EQ(filter.admit(kError, QStringLiteral("first"), start + 4s),
              (std::vector<Line>{{kError, "first"}}))
        << "forgotten, so written again at once";
}

// 2,000 failing scans in 20 s: two lines, not 2,000.
TEST(LogOutput, AFloodOfOneLineGivesTheLineAndOneCountAMinute) {
    // The clock lambda below reads this variable, so assigning to it moves the log's time. It and
    // the lists are declared before the log, which refers to them, and so outlive it.
    Clock::time_point now{};
    QStringList written;
    QList<LogPriority> priorities;
    // Both writers append to the same list, which shows their order; only the first records
    // priorities, giving one entry per line.
    LogOutput log(
        {[&](LogPriority p, const QString& line) {
             priorities << p;
             written << line;
         },
         [&](LogPriority, const QString& line) { written << QStringLiteral("2:") + line; }},
        [&] { return now; });
    for (int scan = 0; scan < 2000; ++scan) {
        // Ten milliseconds apart, the last scan is at 19.99 s, so no count comes due during the
        // loop.
        now = Clock::time_point{} + std::chrono::milliseconds(scan * 10);
        log.write(kError, QStringLiteral("QProduto: Cannot perform\nthis operation."));
    }
    EXPECT_EQ(written, (QStringList{"QProduto: Cannot perform / this operation.",
                                    "2:QProduto: Cannot perform / this operation."}))
        << "one line made single, to every writer";
    // From 19.99 s to 79.99 s, past the minute that began with the first line at 0.
    now += 60s;
    // Writes the due count without a new text: 2000 scans less the one written leave 1999.
    log.flushRepeats();
    EXPECT_EQ(written.mid(2),
              (QStringList{"QProduto: Cannot perform / this operation. (1999 more times)",
                           "2:QProduto: Cannot perform / this operation. (1999 more times)"}));
    EXPECT_EQ(priorities, (QList<LogPriority>{kError, kError}));
}

TEST(LogOutput, LinesFromManyThreadsAreEachWrittenWhole) {
    QStringList written;
    // The writer appends to a plain list without a lock, so this relies on the log calling it for
    // one line at a time.
    LogOutput log({[&](LogPriority, const QString& line) { written << line; }});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&log, t] {
            // The texts run from "0-0" to "7-99", all different, so the filter has no repeat to
            // hold back.
            for (int i = 0; i < 100; ++i) log.write(kNotice, QStringLiteral("%1-%2").arg(t).arg(i));
        });
    // The list may be read only once no thread can still append to it.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(written.size(), 800);
    written.removeDuplicates();
    EXPECT_EQ(written.size(), 800);
}

TEST(LogOutput, StandardErrorIsTheJournalOnlyWhenJournalStreamNamesIt) {
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(standardErrorIsJournal());
    ::setenv("JOURNAL_STREAM", "1:2", 1);
    EXPECT_FALSE(standardErrorIsJournal()) << "another file";
    ::setenv("JOURNAL_STREAM", "garbage", 1);
    EXPECT_FALSE(standardErrorIsJournal());
    // JOURNAL_STREAM holds device and inode numbers in decimal, joined by a colon. Taking them
    // from the real standard error makes the match work wherever the tests run, with or without a
    // journal.
    struct stat status {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &status), 0);
    ::setenv("JOURNAL_STREAM",
             QStringLiteral("%1:%2")
                 .arg(static_cast<qulonglong>(status.st_dev))
                 .arg(static_cast<qulonglong>(status.st_ino))
                 .toLatin1()
                 .constData(),
             1);
    EXPECT_TRUE(standardErrorIsJournal());
    ::unsetenv("JOURNAL_STREAM");
}

}  // namespace
}  // namespace test
}  // namespace tivalo
