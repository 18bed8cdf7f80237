/*
 * Limits the log lines about terminal connections and hands them back for the caller to write.
 * take() first closes a window that has run out, then gives the event its own line or counts it.
 * due() does the closing alone, so the counts come out even when no further event arrives.
 */
#include "console/terminal_event_lines.h"

#include <QStringList>

namespace tivalo {

QString TerminalEventLines::lineOf(const Event& event) {
    const QString where = QStringLiteral("(slot %1, socket %2)").arg(event.slot).arg(event.socket);
    switch (event.kind) {
        case Event::Kind::kConnected:
            return QStringLiteral("terminal %1 connected %2").arg(event.address, where);
        case Event::Kind::kGone:
            return QStringLiteral("terminal %1 gone %2: %3")
                .arg(event.address, where, event.reason);
        case Event::Kind::kFlood:
            break;
    }
    return QStringLiteral("terminal %1 closed for a flood %2").arg(event.address, where);
}

void TerminalEventLines::dueInto(Clock::time_point now, std::vector<RepeatFilter::Line>& lines) {
    // A window closes at exactly kWindow, and only when one of these calls comes, so it may last
    // longer.
    if (!open_ || now - start_ < kWindow) return;
    QStringList counts;
    if (connected_ > 0) counts << QStringLiteral("%1 connected").arg(connected_);
    if (gone_ > 0) counts << QStringLiteral("%1 gone").arg(gone_);
    if (floods_ > 0) counts << QStringLiteral("%1 closed for a flood").arg(floods_);
    if (lost_ > 0)
        counts << QStringLiteral("%1 more that the terminal library could not keep").arg(lost_);
    if (!counts.isEmpty()) {
        // The seconds are those really elapsed: 25 connections at once and the next call 95 s
        // later give "in the last 95 s, beyond the 20 lines above: 5 connected".
        lines.push_back(
            {floods_ > 0 ? LogPriority::kWarning : LogPriority::kNotice,
             QStringLiteral("terminals in the last %1 s, beyond the %2 lines above: %3")
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(now - start_).count())
                 .arg(kLinesPerWindow)
                 .arg(counts.join(QStringLiteral(", ")))});
    }
    *this = TerminalEventLines();
}

std::vector<RepeatFilter::Line> TerminalEventLines::take(const Event& event,
                                                         Clock::time_point now) {
    std::vector<RepeatFilter::Line> lines;
    // Comes before the event is looked at: the old counts are reported and cleared first, and the
    // event then opens a new window.
    dueInto(now, lines);
    if (!open_) {
        open_ = true;
        start_ = now;
    }
    // Added even when the event gets its own line, so a summary can consist of lost events alone.
    lost_ += event.lost;
    if (written_ < kLinesPerWindow) {
        ++written_;
        lines.push_back(
            {event.kind == Event::Kind::kFlood ? LogPriority::kWarning : LogPriority::kNotice,
             lineOf(event)});
        return lines;
    }
    switch (event.kind) {
        case Event::Kind::kConnected:
            ++connected_;
            break;
        case Event::Kind::kGone:
            ++gone_;
            break;
        case Event::Kind::kFlood:
            ++floods_;
            break;
    }
    return lines;
}

std::vector<RepeatFilter::Line> TerminalEventLines::due(Clock::time_point now) {
    std::vector<RepeatFilter::Line> lines;
    dueInto(now, lines);
    return lines;
}

}  // namespace tivalo
