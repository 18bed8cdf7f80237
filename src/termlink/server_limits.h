// The bounds of one server; the defaults are the library's.
#ifndef TIVALO_TERMLINK_SERVER_LIMITS_H
#define TIVALO_TERMLINK_SERVER_LIMITS_H

#include <chrono>
#include <cstddef>

#include "termlink/inbox.h"
#include "termlink/uFuncoesDLL.h"

namespace tivalo::termlink {

struct ServerLimits {
    // Connections, handshaking or connected; cut to 1022.
    std::size_t max_terminals = TERMLINK_USABLE_SLOTS;
    InboxLimits inbox;
    // Bytes waiting to be sent to one terminal; one more closes it.
    std::size_t send_buffer_bytes = 32 * 1024;
    // SO_SNDBUF of each connection; 0 keeps the system's.
    int socket_send_buffer = 0;
    // A connection must say HELLO within this time of its accept.
    std::chrono::milliseconds handshake_timeout{5000};
    // A connected terminal that sends no frame for this long is closed.
    std::chrono::milliseconds silence_timeout{15000};
    // Flood limit: a burst of frame_burst frames, then frame_rate a second.
    double frame_rate = 200;
    double frame_burst = 400;
    // How often (real time) the deadlines are checked against the clock.
    std::chrono::milliseconds sweep_interval{250};
};

}  // namespace tivalo::termlink

#endif
