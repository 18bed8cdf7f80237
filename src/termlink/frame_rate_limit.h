// The flood limit of one connection: a token bucket of `burst` frames,
// refilled at `perSecond` frames a second. Not thread safe (the I/O thread
// owns it).
#ifndef TIVALO_TERMLINK_FRAME_RATE_LIMIT_H
#define TIVALO_TERMLINK_FRAME_RATE_LIMIT_H

#include <algorithm>
#include <chrono>

#include "termlink/clock.h"

namespace tivalo::termlink {

class FrameRateLimit {
public:
    FrameRateLimit(double perSecond, double burst, Clock::time_point now)
        : perSecond_(perSecond), burst_(burst), tokens_(burst), last_(now) {}

    // Takes one frame's token; false when the connection is over its limit.
    bool take(Clock::time_point now) {
        if (now > last_) {
            const double seconds = std::chrono::duration<double>(now - last_).count();
            tokens_ = std::min(burst_, tokens_ + seconds * perSecond_);
            last_ = now;
        }
        if (tokens_ < 1.0) return false;
        tokens_ -= 1.0;
        return true;
    }

private:
    double perSecond_;
    double burst_;
    double tokens_;
    Clock::time_point last_;
};

}  // namespace tivalo::termlink

#endif
