// Counts of what the server refused, dropped and closed, for tests and
// diagnostics (not part of the C interface). Thread safe; counts only grow.
#ifndef TIVALO_TERMLINK_COUNTERS_H
#define TIVALO_TERMLINK_COUNTERS_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tivalo::termlink {

// Why a connection ended.
enum class CloseReason : std::uint8_t {
    kPeerClosed,        // the terminal closed between frames
    kTruncated,         // the terminal closed inside a frame
    kReadError,         // the socket failed while reading (reset, ...)
    kWriteError,        // the socket failed while writing
    kUnknownType,       // a frame type the server does not accept
    kOversize,          // a body length above the limit
    kMalformed,         // a body that does not match its type
    kProtocolOrder,     // a first frame other than HELLO, or a second HELLO
    kBadVersion,        // a HELLO with a version the server does not speak
    kFlood,             // frames above the per-connection rate
    kSendOverflow,      // the terminal does not read: its send buffer is full
    kHandshakeTimeout,  // no HELLO in time
    kSilent,            // no frame for the silence timeout (keep-alive)
    kShutdown,          // the server stopped
};
inline constexpr std::size_t kCloseReasonCount = 14;

const char* closeReasonName(CloseReason reason);

class Counters {
public:
    void countClose(CloseReason reason) {
        closed_[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
    }
    std::uint64_t closed(CloseReason reason) const {
        return closed_[static_cast<std::size_t>(reason)].load(std::memory_order_relaxed);
    }

    // Connections taken into a slot.
    std::atomic<std::uint64_t> accepted{0};
    // Connections refused because every slot was taken.
    std::atomic<std::uint64_t> refusedFull{0};
    // Failed accepts (descriptor limit and the like); the server retries.
    std::atomic<std::uint64_t> acceptErrors{0};

private:
    std::array<std::atomic<std::uint64_t>, kCloseReasonCount> closed_{};
};

}  // namespace tivalo::termlink

#endif
