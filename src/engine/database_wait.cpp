/*
 * Turns the outcome of each database try into a pause, log lines and a status text, and leaves the
 * waiting and the writing to the caller. `failed` only counts a repeat of the remembered failure
 * and logs a new one in full. `countInto` turns the pending count into one line, and `failed`,
 * `succeeded` and `stopped` all go through it, so a count is written once. `succeeded` ends the
 * run and resets the object, so the next failure starts again at a 1 s pause.
 */
#include "engine/database_wait.h"

#include <algorithm>

#include "catalogue/uDM1.h"
#include "console/error_output.h"

namespace tivalo {

namespace {

// "1 failed try", "2 failed tries"; `more`: "1 more failed try".
QString tries(int n, bool more = false) {
    return QStringLiteral("%1 %2failed %3")
        .arg(n)
        .arg(more ? QStringLiteral("more ") : QString())
        .arg(n == 1 ? QStringLiteral("try") : QStringLiteral("tries"));
}

// Whole seconds, cut toward zero: 1999 ms reads "1 s".
QString seconds(DatabaseWait::Clock::duration elapsed) {
    return QStringLiteral("%1 s").arg(
        std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

}  // namespace

QString DatabaseWait::failureText(std::optional<ConnectFailure> failure) {
    if (!failure) return QStringLiteral("the database answers but the product list did not load");
    switch (*failure) {
        case ConnectFailure::kUnreachable:
            return QStringLiteral("the database server cannot be reached");
        case ConnectFailure::kNoPassword:
            return QStringLiteral(
                "the database server asks for a password and none is given (senha, or the "
                "password file)");
        case ConnectFailure::kRefused:
            break;
    }
    return QStringLiteral("the database server refused the login");
}

void DatabaseWait::countInto(std::vector<Line>& lines, Clock::time_point now) {
    if (unwritten_ > 0) {
        lines.push_back(
            {LogPriority::kNotice,
             QStringLiteral("still waiting for the database (%1): %2 in %3")
                 .arg(failureText(failure_), tries(unwritten_, true), seconds(now - written_))});
    }
    // Done even when no line was added: the first failure of a run relies on it to start the
    // kCountEvery interval.
    unwritten_ = 0;
    written_ = now;
}

DatabaseWait::Next DatabaseWait::failed(std::optional<ConnectFailure> failure,
                                        const QString& reason, Clock::time_point now) {
    Next next;
    if (failures_++ == 0) firstFailure_ = now;
    // The exponent is capped before the shift, so a long run cannot shift past the width of int.
    // The seventh failure gives 1 << 6 = 64 s, which the next line cuts to 60.
    const int doublings = std::min(failures_ - 1, 6);
    next.pause = std::min(std::chrono::seconds(1 << doublings), kLongestPause);

    // A fresh object holds nullopt and an empty reason, which a first failure could match;
    // `failures_ > 1` makes sure that one is logged too. A change of either kind or reason counts
    // as a new failure.
    if (failures_ > 1 && failure == failure_ && reason == reason_) {
        ++unwritten_;
        if (now - written_ >= kCountEvery) countInto(next.lines, now);
    } else {
        // Must come before the two assignments: the pending count belongs to the old failure, and
        // countInto takes its text from `failure_`.
        countInto(next.lines, now);
        failure_ = failure;
        reason_ = reason;
        if (failure) {
            next.lines.push_back(
                {LogPriority::kError, QString::fromUtf8(TDM1::kConnectFailedMessage)});
        }
        next.lines.push_back({LogPriority::kError, kReasonPrefix + reason});
        next.lines.push_back(
            {LogPriority::kNotice,
             QStringLiteral("waiting for the database (%1): the next try in %2, then less and "
                            "less often, up to every %3")
                 .arg(failureText(failure), seconds(next.pause), seconds(kLongestPause))});
    }
    next.status = QStringLiteral("waiting for the database (%1: %2)")
                      .arg(failureText(failure), singleLine(reason));
    return next;
}

std::vector<DatabaseWait::Line> DatabaseWait::succeeded(Clock::time_point now) {
    std::vector<Line> lines;
    if (failures_ == 0) return lines;
    // The pending repeats come first, then the total of the run. Both need the fields that the
    // reset below clears.
    countInto(lines, now);
    lines.push_back({LogPriority::kNotice,
                     QStringLiteral("the database answers: the product list loaded after %1 "
                                    "over %2")
                         .arg(tries(failures_), seconds(now - firstFailure_))});
    *this = DatabaseWait();
    return lines;
}

// Keeps the run itself, so `failures_` stays. A second call adds no line, as the first set the
// count to 0.
std::vector<DatabaseWait::Line> DatabaseWait::stopped(Clock::time_point now) {
    std::vector<Line> lines;
    countInto(lines, now);
    return lines;
}

}  // namespace tivalo
