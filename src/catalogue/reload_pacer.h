// The pace at which change notices from the database become product
// reloads: soon after a change, one at a time, and never more often than a
// reload every few seconds however many changes come.
#ifndef TIVALO_CATALOGUE_RELOAD_PACER_H
#define TIVALO_CATALOGUE_RELOAD_PACER_H

#include <chrono>
#include <functional>
#include <optional>

namespace tivalo {

// Plain C++ with the time given by the caller, so that it is the same under
// a test's clock and the program's. Not thread safe.
//
// - A notice asks for a reload: it starts `gather` after the first notice of
//   a burst (so the rest of the burst is taken in by the same reload), but
//   no sooner than `spacing` after the previous one started.
// - One reload at a time: a notice while one runs asks for one more once it
//   has ended (and its spacing has passed); any number of notices meanwhile
//   ask for that one alone.
// - The caller starts the reload when the pacer calls `reload` (which may
//   end it at once, calling reloadEnded from within), tells it when the
//   reload ended, and calls tick() at wakeAt() or later.
class ReloadPacer {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::milliseconds;

    static constexpr Duration kGather{250};
    static constexpr Duration kSpacing{5000};

    explicit ReloadPacer(std::function<void()> reload, Duration gather = kGather,
                         Duration spacing = kSpacing);

    // A change notice came at `now`.
    void notice(Clock::time_point now);
    // The reload last asked for ended at `now` (completed or failed).
    void reloadEnded(Clock::time_point now);
    // Time has passed: starts the reload that is due.
    void tick(Clock::time_point now);

    // When tick() must next be called: the start of the reload asked for;
    // nullopt when none waits for the clock (none asked for, or one runs).
    std::optional<Clock::time_point> wakeAt() const;
    bool reloading() const { return running_; }

private:
    void startIfDue(Clock::time_point now);

    std::function<void()> reload_;
    Duration gather_;
    Duration spacing_;
    bool running_ = false;
    std::optional<Clock::time_point> due_;  // a reload asked for starts then
    std::optional<Clock::time_point> lastStart_;
};

}  // namespace tivalo

#endif
