// The bounds of one server; the defaults are the library's.
#ifndef TIVALO_TERMLINK_SERVER_LIMITS_H
#define TIVALO_TERMLINK_SERVER_LIMITS_H

#include <chrono>
#include <cstddef>

#include "termlink/inbox.h"
#include "termlink/slot_limits.h"

namespace tivalo::termlink {

// The flood limit of every connection: a burst of kFrameBurst frames, then
// kFrameRate frames a second; a frame beyond closes the connection.
inline constexpr double kFrameRate = 200;
inline constexpr double kFrameBurst = 400;

struct ServerLimits {
    // Connections, handshaking or connected; cut to 1022.
    std::size_t maxTerminals = kUsableSlots;
    InboxLimits inbox;
    // Bytes waiting to be sent to one terminal; one more closes it.
    std::size_t sendBufferBytes = 32 * 1024;
    // SO_SNDBUF asked for each connection, so that the kernel too holds a
    // bounded amount for a terminal that does not read: Linux doubles it
    // for its bookkeeping (32 KiB gives 64 KiB) and keeps it above its
    // minimum. 0 keeps the system's, which grows to megabytes.
    int socketSendBuffer = 32 * 1024;
    // A connection must say HELLO within this time of its accept.
    std::chrono::milliseconds handshakeTimeout{5000};
    // A connected terminal that sends no frame for this long is closed.
    std::chrono::milliseconds silenceTimeout{15000};
    // Flood limit: a burst of frameBurst frames, then frameRate a second.
    double frameRate = kFrameRate;
    double frameBurst = kFrameBurst;
    // How often (real time) the deadlines are checked against the clock.
    std::chrono::milliseconds sweepInterval{250};
    // Keep-alives go out keepAliveBatch at a time, one batch every
    // keepAliveSpacing (real time), so that a round to every terminal is
    // spread over about 128 ms at 1,022 terminals rather than sent, and
    // answered, as one burst of a thousand frames each way. A spacing of 0
    // sends the batches one after the other.
    std::size_t keepAliveBatch = 8;
    std::chrono::microseconds keepAliveSpacing{1000};
};

}  // namespace tivalo::termlink

#endif
