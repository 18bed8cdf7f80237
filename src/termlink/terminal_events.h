// What happened to the terminals' connections, for the caller's log: a
// terminal connected, gone, or closed for flooding. A bounded queue: the I/O
// thread pushes (at a connection's start and end only), the caller takes.
#ifndef TIVALO_TERMLINK_TERMINAL_EVENTS_H
#define TIVALO_TERMLINK_TERMINAL_EVENTS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "termlink/counters.h"

namespace tivalo::termlink {

struct TerminalEvent {
    enum class Kind : std::uint8_t { kConnected, kGone, kFlood };
    Kind kind;
    std::int32_t socket;
    std::size_t slot;
    std::uint32_t address;  // as TabUID holds it
    CloseReason reason;     // kGone and kFlood
    // Events dropped just before this one, the queue being full.
    std::uint32_t lost = 0;
};

// Thread safe. Holds at most `capacity` events: one more drops the oldest,
// counted in the `lost` of the next one taken.
class TerminalEvents {
public:
    static constexpr std::size_t kCapacity = 4096;
    explicit TerminalEvents(std::size_t capacity = kCapacity) : capacity_(capacity) {}

    void push(TerminalEvent event) {
        std::lock_guard lock(mutex_);
        if (events_.size() >= capacity_) {
            lost_ += 1 + events_.front().lost;
            events_.pop_front();
        }
        events_.push_back(event);
    }

    std::optional<TerminalEvent> take() {
        std::lock_guard lock(mutex_);
        if (events_.empty()) return std::nullopt;
        TerminalEvent event = events_.front();
        events_.pop_front();
        event.lost += lost_;
        lost_ = 0;
        return event;
    }

private:
    std::mutex mutex_;
    const std::size_t capacity_;
    std::deque<TerminalEvent> events_;
    std::uint32_t lost_ = 0;
};

}  // namespace tivalo::termlink

#endif
