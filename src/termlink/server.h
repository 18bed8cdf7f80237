// The terminal server: a TCP listener and its connections, run by one I/O
// thread that the server owns.
//
// Threads: the constructor and destructor run on the owner's thread; every
// other member may be called from any thread while the server lives, and
// none of them waits on the network (a send is written at once by the
// calling thread with a non-blocking write when nothing is queued before it
// for that terminal, and otherwise queued for the I/O thread).
// The destructor closes every connection and joins the I/O thread; no call
// may run concurrently with it.
#ifndef TIVALO_TERMLINK_SERVER_H
#define TIVALO_TERMLINK_SERVER_H

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "termlink/clock.h"
#include "termlink/counters.h"
#include "termlink/inbox.h"
#include "termlink/protocol.h"
#include "termlink/ready_signal.h"
#include "termlink/server_limits.h"
#include "termlink/terminal_events.h"

struct TTABSOCK;  // uFuncoesDLL.h

namespace tivalo::termlink {

class DuePings;
struct ServerContext;
class Session;

// A snapshot of the server's counters, queue drops included.
struct CounterSnapshot {
    std::uint64_t accepted = 0;
    std::uint64_t refusedFull = 0;
    std::uint64_t acceptErrors = 0;
    std::uint64_t droppedBarcodes = 0;
    std::uint64_t droppedCards = 0;
    std::uint64_t droppedConfigs = 0;
    std::uint64_t droppedResponses = 0;
    std::uint64_t closed[kCloseReasonCount] = {};

    std::uint64_t closedFor(CloseReason reason) const {
        return closed[static_cast<std::size_t>(reason)];
    }
};

class Server {
public:
    // Listens on `address` (IPv4 or IPv6 text) and `port` (0: an ephemeral
    // port, see port()), then starts the I/O thread. Throws
    // std::system_error when the address is not valid or cannot be bound.
    // A null clock is the steady clock. `ready` (null: none), which must
    // outlive the server, follows the entries of the inbox.
    Server(const std::string& address, std::uint16_t port, const ServerLimits& limits = {},
           std::shared_ptr<const Clock> clock = nullptr, ReadySignal* ready = nullptr);
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }

    // Writes the whole table of connected terminals.
    void fillTable(TTABSOCK& table) const;

    // Sends a message to the connected terminal `socket`: written at once
    // when the kernel takes it, else queued behind what waits (see
    // Session::send). False when no such terminal is connected (nothing is
    // sent) or it is closing.
    bool send(std::int32_t socket, const wire::ServerMessage& message);
    // The same for a frame encoded already (wire::writePriceFrame, say);
    // nothing is allocated on the way.
    bool send(std::int32_t socket, std::span<const std::uint8_t> frame);

    // Queues a keep-alive to the connected terminal `socket` (false when no
    // such terminal is connected). Keep-alives go out from the I/O thread in
    // the order they were asked for, a few at a time and spaced in time
    // (ServerLimits::keepAliveBatch, keepAliveSpacing), so neither the I/O
    // thread nor the terminals' side ever has a keep-alive and its answer
    // for every terminal to handle at once, and what is sent meanwhile
    // never waits behind them; one still due is not queued twice.
    // Never waits for the I/O thread: the terminal's lookup (SlotTable::find)
    // and a few atomic operations, and at most one post to the I/O thread
    // while it has keep-alives left to send.
    bool sendKeepAlive(std::int32_t socket);

    // The queues of what the terminals sent.
    Inbox& inbox();
    // What happened to the terminals' connections (terminal_events.h).
    TerminalEvents& events();

    CounterSnapshot counters() const;

    // Runs one deadline check on the I/O thread against the clock and waits
    // for it (tests move an injected clock, then call this).
    void sweepNow();

private:
    void doAccept();
    void admit(asio::ip::tcp::socket socket);
    void armSweep();
    void sweep();
    void run();
    void sendDuePings();
    void scheduleDuePings();

    asio::io_context io_;
    std::unique_ptr<ServerContext> context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer sweepTimer_;
    asio::steady_timer retryTimer_;
    asio::steady_timer pingTimer_;
    std::uint16_t port_ = 0;
    bool stopping_ = false;  // I/O thread only
    // Keep-alives: marked by any thread, sent by the I/O thread. Each
    // session is at most once in the two lists together.
    std::unique_ptr<DuePings> markedPings_;
    std::deque<std::shared_ptr<Session>> duePings_;  // I/O thread only: taken, not yet sent
    std::thread thread_;
};

}  // namespace tivalo::termlink

#endif
