// The program's log: lines of text for whoever looks after the shop's PC,
// written to standard error with a time stamp and to the system journal
// with a priority.
#ifndef TIVALO_COMMON_LOG_OUTPUT_H
#define TIVALO_COMMON_LOG_OUTPUT_H

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tivalo {

// The journal's priorities the program uses (syslog's numbers).
enum class LogPriority { kError = 3, kWarning = 4, kNotice = 5 };

// `text` as one line: its lines trimmed and joined by " / " (blank lines
// dropped), every other control character a blank.
QString singleLine(const QString& text);

// The local time as "yyyy-MM-dd hh:mm:ss.zzz", a blank and singleLine(text).
QString timeStampedLine(const QDateTime& when, const QString& text);

// Holds back a line repeated with the same text, so that a trouble that
// comes back at any rate (a scan answered with an error, a reload failing)
// costs one line a minute, not one line each time. A text is written the
// first time; the same text again within kWindow of that is only counted;
// once kWindow has passed, the count is written as one line, the text
// followed by " (N more times)" (" (1 more time)"), and the next kWindow counts afresh. A text
// that did not come back within kWindow is forgotten, so its next occurrence
// is written at once. Texts are compared exactly (priority included).
//
// At most kTexts texts are followed: beyond that the one seen least recently
// is dropped, its count written first. Not thread safe (LogOutput locks).
class RepeatFilter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::size_t kTexts = 256;

    struct Line {
        LogPriority priority;
        QString text;
        bool operator==(const Line&) const = default;
    };

    // The lines to write now for one more occurrence of `text` at `now`:
    // the counts that are due (see due()), then `text` unless it is held
    // back.
    std::vector<Line> admit(LogPriority priority, const QString& text, Clock::time_point now);
    // The count lines whose kWindow has passed at `now`, and forgets the
    // texts that did not come back.
    std::vector<Line> due(Clock::time_point now);

private:
    struct Entry {
        QString key;  // the priority and the text
        LogPriority priority;
        QString text;
        Clock::time_point written;  // when the text or its last count was written
        long long repeats = 0;      // since then
    };
    using Entries = std::list<Entry>;  // the most recently seen last

    static QString keyOf(LogPriority priority, const QString& text);
    static Line countLine(const Entry& entry);
    void dueInto(Clock::time_point now, std::vector<Line>& lines);

    Entries entries_;
    std::unordered_map<QString, Entries::iterator> byText_;
};

// Where the lines of a LogOutput go. Each writer takes a line already made
// single (singleLine) and filtered.
using LogWriter = std::function<void(LogPriority priority, const QString& line)>;

// The program's log. Any thread: writes are serialised.
class LogOutput {
public:
    using Now = std::function<RepeatFilter::Clock::time_point()>;

    // `now`: the steady clock when empty.
    explicit LogOutput(std::vector<LogWriter> writers, Now now = {});

    // One line (singleLine(text)), unless it is a repeat held back.
    void write(LogPriority priority, const QString& text);
    // Writes the counts that are due; the program calls it now and then (a
    // count also goes out with the next line written).
    void flushRepeats();

private:
    void pass(const std::vector<RepeatFilter::Line>& lines);

    std::mutex mutex_;
    std::vector<LogWriter> writers_;
    Now now_;
    RepeatFilter repeats_;
};

// The writers of the program's log. Standard error: timeStampedLine(now,
// line) and a line break, in one write. The journal: MESSAGE, PRIORITY and
// SYSLOG_IDENTIFIER=buscapreco through sd_journal_send; nothing where no
// journal runs. When standard error is itself a journal stream (a systemd
// service whose output goes to the journal, JOURNAL_STREAM), the line goes
// to the journal alone, with its priority, so that it is not there twice.
LogWriter standardErrorWriter();
LogWriter journalWriter();
// Whether standard error is the journal stream that JOURNAL_STREAM names.
bool standardErrorIsJournal();

// The program's own log, made on first use: standard error and the journal.
LogOutput& programLog();

// programLog().write(priority, text).
void writeLogLine(LogPriority priority, const QString& text);

}  // namespace tivalo

#endif
