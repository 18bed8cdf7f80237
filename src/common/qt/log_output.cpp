/*
 * Makes text into single lines, holds back repeats and hands the rest to a list of writers. A line
 * runs from writeLogLine through LogOutput::write and RepeatFilter::admit to pass, under the mutex
 * that guards the filter. The filter pairs a list ordered by last sighting with a map of iterators
 * into it, and the two must change together. No timer runs here: counts come out only when admit
 * or due is called.
 */
#include "common/qt/log_output.h"

#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <QStringList>
#include <cstdio>
#include <cstdlib>

namespace tivalo {

QString singleLine(const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QStringList lines;
    for (QString line : plain.split(u'\n')) {
        // Done before the trim, so a line holding only control characters ends up empty and is
        // dropped.
        for (QChar& c : line)
            if (c.category() == QChar::Other_Control) c = u' ';
        line = line.trimmed();
        if (!line.isEmpty()) lines << line;
    }
    return lines.join(QStringLiteral(" / "));
}

QString timeStampedLine(const QDateTime& when, const QString& text) {
    return when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + u' ' + singleLine(text);
}

// RepeatFilter

RepeatFilter::Line RepeatFilter::countLine(const Entry& entry) {
    return Line{entry.priority,
                QStringLiteral("%1 (%2 more %3)")
                    .arg(entry.text)
                    .arg(entry.repeats)
                    .arg(entry.repeats == 1 ? QStringLiteral("time") : QStringLiteral("times"))};
}

QString RepeatFilter::keyOf(LogPriority priority, const QString& text) {
    return QString::number(static_cast<int>(priority)) + u'\x1f' + text;
}

void RepeatFilter::dueInto(Clock::time_point now, std::vector<Line>& lines) {
    // The order is by last sighting, not by `written`, so the scan cannot stop at the first entry
    // still inside its window.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (now - it->written < kWindow) {
            ++it;
            continue;
        }
        if (it->repeats == 0) {
            // The map goes first, because the key lives in the node that the next line frees.
            byText_.erase(it->key);
            it = entries_.erase(it);
            continue;
        }
        lines.push_back(countLine(*it));
        // A text written at 0 s and repeated at 10 s and 20 s gives "(2 more times)" at the first
        // call from 60 s on.
        it->written = now;
        it->repeats = 0;
        ++it;
    }
}

std::vector<RepeatFilter::Line> RepeatFilter::due(Clock::time_point now) {
    std::vector<Line> lines;
    dueInto(now, lines);
    return lines;
}

std::vector<RepeatFilter::Line> RepeatFilter::admit(LogPriority priority, const QString& text,
                                                    Clock::time_point now) {
    std::vector<Line> lines;
    // Runs before the lookup: a text without repeats whose window has passed is gone by then and
    // is written again, while one just counted stays, and this occurrence is repeat 1 of its new
    // window.
    dueInto(now, lines);
    // The same text at another priority is another line.
    const QString key = keyOf(priority, text);
    if (const auto found = byText_.find(key); found != byText_.end()) {
        ++found->second->repeats;
        // Splicing keeps the iterators in byText_ valid and leaves the least recently seen text at
        // the front.
        entries_.splice(entries_.end(), entries_, found->second);
        return lines;
    }
    if (entries_.size() >= kTexts) {
        const Entry& oldest = entries_.front();
        if (oldest.repeats > 0) lines.push_back(countLine(oldest));
        // `oldest` refers into the front node, so pop_front comes last.
        byText_.erase(oldest.key);
        entries_.pop_front();
    }
    entries_.push_back(Entry{key, priority, text, now, 0});
    byText_.emplace(key, std::prev(entries_.end()));
    lines.push_back(Line{priority, text});
    return lines;
}

// LogOutput

LogOutput::LogOutput(std::vector<LogWriter> writers, Now now)
    : writers_(std::move(writers)),
      now_(now ? std::move(now) : Now([] { return RepeatFilter::Clock::now(); })) {}

void LogOutput::pass(const std::vector<RepeatFilter::Line>& lines) {
    for (const RepeatFilter::Line& line : lines)
        for (const LogWriter& writer : writers_) writer(line.priority, line.text);
}

void LogOutput::write(LogPriority priority, const QString& text) {
    const QString line = singleLine(text);
    // Held while the writers run, so lines of different threads keep their order; a writer must
    // not log to this same object.
    const std::lock_guard lock(mutex_);
    pass(repeats_.admit(priority, line, now_()));
}

void LogOutput::flushRepeats() {
    const std::lock_guard lock(mutex_);
    pass(repeats_.due(now_()));
}

// The writers

bool standardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat status {};
    if (::fstat(STDERR_FILENO, &status) != 0) return false;
    // The variable is inherited and can outlast a redirection of standard error, hence the
    // comparison with the actual descriptor.
    return static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
}

LogWriter standardErrorWriter() {
    return [](LogPriority, const QString& line) {
        const QByteArray bytes =
            (timeStampedLine(QDateTime::currentDateTime(), line) + u'\n').toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    };
}

LogWriter journalWriter() {
    return [](LogPriority priority, const QString& line) {
        // Fails quietly where no journal runs (no socket to send to).
        sd_journal_send("MESSAGE=%s", line.toUtf8().constData(), "PRIORITY=%d",
                        static_cast<int>(priority), "SYSLOG_IDENTIFIER=buscapreco", nullptr);
    };
}

LogOutput& programLog() {
    // Initialised once even when threads race; the journal check is not repeated later.
    static LogOutput log = [] {
        std::vector<LogWriter> writers{journalWriter()};
        if (!standardErrorIsJournal()) writers.insert(writers.begin(), standardErrorWriter());
        return LogOutput(std::move(writers));
    }();
    return log;
}

void writeLogLine(LogPriority priority, const QString& text) { programLog().write(priority, text); }

}  // namespace tivalo
