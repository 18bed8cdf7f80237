/*
 * Notices, reload ends and ticks all go through startIfDue, so the conditions for starting a
 * reload are tested in one place.
 */
#include "catalogue/reload_pacer.h"

#include <algorithm>
#include <utility>

namespace tivalo {

ReloadPacer::ReloadPacer(std::function<void()> reload, Duration gather, Duration spacing)
    : reload_(std::move(reload)), gather_(gather), spacing_(spacing) {}

void ReloadPacer::notice(Clock::time_point now) {
    if (!due_) {
        due_ = now + gather_;
        // With the defaults, a notice 1 s after the last start is due 5 s after that start, not
        // 1.25 s.
        if (lastStart_) due_ = std::max(*due_, *lastStart_ + spacing_);
    }
    startIfDue(now);
}

void ReloadPacer::reloadEnded(Clock::time_point now) {
    if (!running_) return;
    running_ = false;
    startIfDue(now);
}

void ReloadPacer::tick(Clock::time_point now) { startIfDue(now); }

std::optional<ReloadPacer::Clock::time_point> ReloadPacer::wakeAt() const {
    // A due time can be set meanwhile; reloadEnded looks at it.
    if (running_) return std::nullopt;
    return due_;
}

void ReloadPacer::startIfDue(Clock::time_point now) {
    if (running_ || !due_ || now < *due_) return;
    // The state first: the reload may end, and a notice come, from within.
    running_ = true;
    due_.reset();
    lastStart_ = now;
    reload_();
}

}  // namespace tivalo
