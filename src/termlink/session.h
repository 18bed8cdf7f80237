// One terminal's connection.
//
// Lifetime: shared; held by the slot table while the connection holds a
// slot, by each pending asynchronous operation and, while its keep-alive is
// due, by the server's list of due keep-alives. Everything but send() and
// markPingDue() runs on the I/O thread. Every error path ends in close(),
// which counts the reason, frees the slot and never throws.
//
// Writing: a frame for a connection with nothing queued is written at once
// by the thread that sends it (a non-blocking send under the send lock);
// what the kernel does not take waits in the pending buffer for the I/O
// thread, and every frame after it waits behind it, so the frames of one
// connection go out in the order they were sent. close() marks the send
// side closed under the same lock before it closes the socket, so no thread
// writes to a descriptor that is closed (or already another connection's),
// nor after a GOODBYE.
#ifndef TIVALO_TERMLINK_SESSION_H
#define TIVALO_TERMLINK_SESSION_H

#include <array>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "termlink/clock.h"
#include "termlink/counters.h"
#include "termlink/frame_decoder.h"
#include "termlink/frame_rate_limit.h"
#include "termlink/hop_probe.h"
#include "termlink/inbox.h"
#include "termlink/protocol.h"
#include "termlink/server_limits.h"
#include "termlink/slot_table.h"
#include "termlink/terminal_events.h"

namespace tivalo::termlink {

// What the sessions of one server share. Owned by the server, which outlives
// every session's use of it.
struct ServerContext {
    ServerContext(asio::io_context& ioContext, const ServerLimits& serverLimits,
                  std::shared_ptr<const Clock> timeSource, ReadySignal* ready)
        : io(ioContext),
          limits(serverLimits),
          clock(std::move(timeSource)),
          inbox(serverLimits.inbox, ready),
          table(serverLimits.maxTerminals) {}

    asio::io_context& io;
    const ServerLimits limits;
    const std::shared_ptr<const Clock> clock;
    Counters counters;
    Inbox inbox;
    SlotTable table;
    TerminalEvents events;
};

// The sessions whose keep-alive is due, in the order they were marked, and
// whether a run that sends them is on its way. Any thread pushes, one
// thread at a time (the I/O thread) runs: takes and sends, batch after
// batch, and neither ever waits for the other: a push is a compare-and-swap
// on the list's head, a take one exchange of it. The list links the
// sessions through fields of their own, so a push allocates nothing, and
// holds a reference to each session in it. Destroying the list drops what
// it still holds.
class DuePings {
public:
    DuePings() = default;
    ~DuePings();
    DuePings(const DuePings&) = delete;
    DuePings& operator=(const DuePings&) = delete;

    // Adds `session`, whose markPingDue() has just returned true (so it is
    // in no list until its sendDuePing()). True when no run is on its way:
    // the caller starts one. A run that is on its way takes this one too.
    bool push(std::shared_ptr<Session> session);

    // Moves every session pushed so far to the end of `out`, oldest first.
    void takeAll(std::deque<std::shared_ptr<Session>>& out);

    // The run has nothing left of what it took: it ends, unless a session
    // was pushed after its last take (that push found the run on its way
    // and started none). True then: the run goes on, and the caller
    // schedules its next take.
    bool endRun();

    bool empty() const { return head_.load() == nullptr; }

private:
    std::atomic<Session*> head_{nullptr};  // the newest; each links to the one before
    std::atomic<bool> running_{false};     // a run is posted or running
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(ServerContext& context, asio::ip::tcp::socket socket, std::uint32_t address);

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts reading as the connection of `slot`, with socket number `id`.
    void start(std::size_t slot, std::int32_t id);

    // Refuses a connection that got no slot: tells the terminal why when
    // it can, then closes. Counted by the caller.
    void refuse(wire::GoodbyeReason reason);

    // Sends one encoded frame: written at once when nothing is queued
    // before it, else queued for the I/O thread. Any thread; never blocks
    // on the network. False when the connection is closed or closing, or
    // the write failed (the connection then closes as a write error); a
    // frame that would take the queued bytes over the send buffer closes
    // the connection (kSendOverflow).
    bool send(std::span<const std::uint8_t> frame);

    // Marks a keep-alive as due; false when one already is (the caller then
    // has nothing to queue). Any thread; one atomic exchange.
    bool markPingDue() { return !pingDue_.exchange(true); }

    // Sends the keep-alive that was due; from then on markPingDue() marks a
    // new one. I/O thread.
    void sendDuePing();

    // Closes the connection if its handshake or silence deadline has passed.
    void checkDeadlines(Clock::time_point now);

    // Ends the connection for `reason` (counted once; later calls do nothing).
    void close(CloseReason reason);

private:
    static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

    void doRead();
    void onRead(std::error_code error, std::size_t size);
    void handleFrame();
    void handleMessage(wire::TerminalMessage&& message);
    void welcome();
    void sendMessage(const wire::ServerMessage& message);
    enum class Outcome {
        kDone,        // written whole, or queued behind a write on its way
        kStartWrite,  // queued: the caller starts the I/O thread's write
        kClosed,      // the connection was closed already
        kOverflow,    // over the send buffer: the connection must close
        kWriteError,  // the kernel refused the write: the connection must close
    };
    // Writes or queues a frame (under the send lock).
    Outcome put(std::span<const std::uint8_t> frame);
    void startWrite();
    void onWritten(std::error_code error, std::size_t size);
    void requestClose(CloseReason reason);
    void sayGoodbye(wire::GoodbyeReason reason);

    ServerContext& context_;
    asio::ip::tcp::socket socket_;
    const std::uint32_t address_;

    // I/O thread only.
    std::size_t slot_ = kNoSlot;
    std::int32_t id_ = 0;
    bool connected_ = false;  // HELLO accepted
    bool closed_ = false;
    Clock::time_point acceptedAt_;
    Clock::time_point lastFrame_;
    FrameRateLimit rateLimit_;
    FrameDecoder decoder_{wire::Direction::kToServer};
    std::array<std::uint8_t, 2048> readBuffer_{};

    // Send side, shared with the caller's thread.
    std::mutex outMutex_;
    bool outClosed_ = false;       // no more frames are taken; set before the socket closes
    bool writeScheduled_ = false;  // a write is running or posted: frames queue behind it
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint8_t> writing_;  // the buffer of the running write
    std::atomic<bool> closeRequested_{false};
    // The benchmark's marks (empty in the shipped library): the output's
    // under outMutex_, the rest on the I/O thread.
    [[no_unique_address]] HopMarks hops_;

    // Keep-alive. While pingDue_ is set the session is in a DuePings list
    // or on its way to sendDuePing(); the link fields are written by the
    // thread that marked it before its push and read by the taker.
    friend class DuePings;
    std::atomic<bool> pingDue_{false};
    Session* dueNext_ = nullptr;
    std::shared_ptr<Session> dueHold_;  // the list's reference
};

}  // namespace tivalo::termlink

#endif
