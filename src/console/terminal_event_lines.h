// The log's lines of the terminals' connections: a terminal connected, gone,
// or closed for a flood, with its address and slot; at most kLinesPerWindow
// a minute, the rest counted.
#ifndef TIVALO_CONSOLE_TERMINAL_EVENT_LINES_H
#define TIVALO_CONSOLE_TERMINAL_EVENT_LINES_H

#include <QString>
#include <chrono>
#include <cstddef>
#include <vector>

#include "common/qt/log_output.h"

namespace tivalo {

// Plain state; each call is given the time. The first kLinesPerWindow
// events of a window of kWindow (from its first event) are a line each; the
// rest are counted by kind, and the counts follow as one line once the
// window has passed (at the next event, or due()). So a storm of
// connections costs kLinesPerWindow + 1 lines a minute.
class TerminalEventLines {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kLinesPerWindow = 20;
    static constexpr std::chrono::seconds kWindow{60};

    struct Event {
        enum class Kind { kConnected, kGone, kFlood };
        Kind kind;
        QString address;
        int slot = 0;
        int socket = 0;
        QString reason;     // why it is gone
        unsigned lost = 0;  // events dropped before this one
    };

    std::vector<RepeatFilter::Line> take(const Event& event, Clock::time_point now);
    std::vector<RepeatFilter::Line> due(Clock::time_point now);

    static QString lineOf(const Event& event);

private:
    void dueInto(Clock::time_point now, std::vector<RepeatFilter::Line>& lines);

    bool open_ = false;
    Clock::time_point start_{};
    std::size_t written_ = 0;
    long long connected_ = 0, gone_ = 0, floods_ = 0, lost_ = 0;
};

}  // namespace tivalo

#endif
