// The time source of the server's timeouts (handshake, silence, flood
// limit), injected so that tests move time instead of sleeping.
#ifndef TIVALO_TERMLINK_CLOCK_H
#define TIVALO_TERMLINK_CLOCK_H

#include <chrono>

namespace tivalo::termlink {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    // Monotonic; called from the I/O thread, so it must be thread safe.
    virtual time_point now() const = 0;
};

class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace tivalo::termlink

#endif
