// The service's wait for its database at start: a database away, or one
// that refuses the login, is tried again and again, less and less often,
// and the log says why once, then how many tries failed, not a line a try.
#ifndef TIVALO_ENGINE_DATABASE_WAIT_H
#define TIVALO_ENGINE_DATABASE_WAIT_H

#include <QString>
#include <chrono>
#include <optional>
#include <vector>

#include "catalogue/pg_connection.h"
#include "common/qt/log_output.h"

namespace tivalo {

// Plain state, no clock of its own: each call is given the time.
//
// - The n-th failed try in a row is followed by a pause of 2^(n-1) s, at
//   most kLongestPause: 1, 2, 4, ... 32, 60, 60 s.
// - A failure whose kind and reason differ from the last one's is logged
//   (the box the window would show and the reason, for a connection that
//   could not be made; the reason alone for a list that did not load),
//   with a notice of the wait. The same failure again is only counted; once
//   kCountEvery has passed since its last line, the count follows as one
//   line, and so it does, first, when the failure changes, when a try
//   succeeds and when the service stops.
// - A try that succeeds after failed ones is a notice: how many, over how
//   long.
class DatabaseWait {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kLongestPause{60};
    static constexpr std::chrono::minutes kCountEvery{10};

    struct Line {
        LogPriority priority;
        QString text;
        bool operator==(const Line&) const = default;
    };
    struct Next {
        std::chrono::seconds pause;  // before the next try
        std::vector<Line> lines;     // to write now
        QString status;              // for the service manager
    };

    // A try failed at `now`: `failure` says why the connection could not be
    // made (nullopt: connected, but the list did not load); `reason` the
    // failure as ConectaBanco gives it.
    Next failed(std::optional<ConnectFailure> failure, const QString& reason,
                Clock::time_point now);
    // The try at `now` loaded the list.
    std::vector<Line> succeeded(Clock::time_point now);
    // The service stops at `now`: the count not yet written.
    std::vector<Line> stopped(Clock::time_point now);

    // Failed tries in a row so far.
    int failures() const { return failures_; }

    // "the server cannot be reached", ...; for the status and the lines.
    static QString failureText(std::optional<ConnectFailure> failure);

private:
    void countInto(std::vector<Line>& lines, Clock::time_point now);

    int failures_ = 0;
    Clock::time_point firstFailure_{};
    // The failure last logged, its count since its last line, and when.
    std::optional<ConnectFailure> failure_;
    QString reason_;
    int unwritten_ = 0;
    Clock::time_point written_{};
};

}  // namespace tivalo

#endif
