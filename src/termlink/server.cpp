/*
 * Runs the listener, the deadline sweep and the paced keep-alives as handlers on one io_context,
 * which a single thread drives. An accepted socket goes from doAccept() to admit(), which gives it
 * a table slot and a number and starts its Session; from then on the session's own reads keep it
 * going. Calls from other threads find the session through the context's table and either write
 * directly or post to the I/O thread. The flag stopping_ and the list duePings_ have no lock:
 * handlers use them, and the destructor touches the list itself only after the join.
 */
#include "termlink/server.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <climits>
#include <cstring>
#include <future>

#include "termlink/session.h"

namespace tivalo::termlink {
namespace {

// Socket numbers of the whole process: positive and never reused.
std::atomic<std::int64_t> nextSocket{1};

// The counter is 64 bits wide so that it runs past the 32-bit range instead of wrapping:
// 2147483647 is still handed out, 2147483648 gives nullopt, and so does each later call.
std::optional<std::int32_t> takeSocketNumber() {
    const std::int64_t id = nextSocket.fetch_add(1);
    if (id > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(id);
}

// The IPv4 address as in_addr.s_addr holds it (network order in memory);
// 0 for an IPv6 peer that is not IPv4-mapped.
std::uint32_t addressOf(const asio::ip::address& address) {
    asio::ip::address_v4::bytes_type bytes{};
    if (address.is_v4()) {
        bytes = address.to_v4().to_bytes();
    } else if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        bytes = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_bytes();
    }
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

bool isResourceShortage(const std::error_code& error) {
    return error == std::errc::too_many_files_open ||
           error == std::errc::too_many_files_open_in_system ||
           error == std::errc::no_buffer_space || error == std::errc::not_enough_memory;
}

asio::ip::tcp::endpoint endpointOf(const std::string& address, std::uint16_t port) {
    std::error_code error;
    const asio::ip::address ip = asio::ip::make_address(address, error);
    if (error) throw std::system_error(error, "not an IP address: '" + address + "'");
    return {ip, port};
}

}  // namespace

const char* closeReasonName(CloseReason reason) {
    // Picked by the enumerator's number, so the order here must follow CloseReason. If
    // kCloseReasonCount grows without a name added, the last entry is a null pointer, not "?".
    static constexpr std::array<const char*, kCloseReasonCount> kNames = {
        "peer closed",     "truncated frame",   "read error",     "write error", "unknown type",
        "oversized frame", "malformed body",    "protocol order", "bad version", "flood",
        "send overflow",   "handshake timeout", "silent",         "shutdown",
    };
    const auto index = static_cast<std::size_t>(reason);
    return index < kNames.size() ? kNames[index] : "?";
}

Server::Server(const std::string& address, std::uint16_t port, const ServerLimits& limits,
               std::shared_ptr<const Clock> clock, ReadySignal* ready)
    : context_(std::make_unique<ServerContext>(
          io_, limits, clock ? std::move(clock) : std::make_shared<SteadyClock>(), ready)),
      acceptor_(io_),
      sweepTimer_(io_),
      retryTimer_(io_),
      pingTimer_(io_),
      markedPings_(std::make_unique<DuePings>()) {
    // All steps that can fail on the address come before the thread starts, so an exception here
    // leaves no thread to join.
    const asio::ip::tcp::endpoint endpoint = endpointOf(address, port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    // Read back from the socket, because for port 0 the kernel chooses the number at bind.
    port_ = acceptor_.local_endpoint().port();
    // The accept and the sweep are set up before the thread exists: run() returns at once when the
    // io_context has no work.
    doAccept();
    armSweep();
    thread_ = std::thread([this] { run(); });
}

Server::~Server() {
    // Posted because the acceptor, the timers and stopping_ belong to the I/O thread. Once they
    // are cancelled and the sessions closed, the io_context runs out of work, run() returns and
    // the join below can finish.
    asio::post(io_, [this] {
        stopping_ = true;
        std::error_code ignored;
        acceptor_.close(ignored);
        sweepTimer_.cancel();
        retryTimer_.cancel();
        pingTimer_.cancel();
        for (const auto& session : context_->table.sessions()) {
            session->close(CloseReason::kShutdown);
        }
    });
    thread_.join();
    // Work posted after the I/O thread left (a send racing the shutdown)
    // finds its session closed.
    io_.restart();
    // Without the restart() above, poll() would run nothing, since an io_context that ran out of
    // work stays stopped.
    io_.poll();
    // A marked session holds a shared_ptr to itself (dueHold_) while it is in the list; taking the
    // list moves those references out so that the sessions can be freed.
    markedPings_->takeAll(duePings_);
    duePings_.clear();
    context_->table.clear();
}

// A normal return means the io_context has no work left. After an exception run() may simply be
// called again, with no restart().
void Server::run() {
    for (;;) {
        try {
            io_.run();
            return;
        } catch (...) {
            // A handler failed (out of memory, say); its connection is left
            // to the deadlines and the server goes on.
        }
    }
}

void Server::doAccept() {
    acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
        if (stopping_ || error == asio::error::operation_aborted) return;
        if (error) {
            context_->counters.acceptErrors.fetch_add(1, std::memory_order_relaxed);
            if (isResourceShortage(error)) {
                // A refused accept leaves the connection in the backlog, so trying again at once
                // would fail in a tight loop until descriptors or memory are freed.
                retryTimer_.expires_after(std::chrono::milliseconds(50));
                retryTimer_.async_wait([this](std::error_code waitError) {
                    if (!waitError && !stopping_) doAccept();
                });
                // The timer starts the next accept, so the doAccept() below must be skipped or two
                // would be outstanding.
                return;
            }
        } else {
            admit(std::move(socket));
        }
        doAccept();
    });
}

void Server::admit(asio::ip::tcp::socket socket) {
    std::error_code error;
    const asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
    if (error) {  // gone before it was taken
        context_->counters.acceptErrors.fetch_add(1, std::memory_order_relaxed);
        socket.close(error);
        return;
    }
    // Frames are small, and Nagle's algorithm could hold them back. A failure of this option or
    // the next is ignored, as the connection works without them.
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    if (context_->limits.socketSendBuffer > 0) {
        socket.set_option(asio::socket_base::send_buffer_size(context_->limits.socketSendBuffer),
                          error);
    }
    auto session =
        std::make_shared<Session>(*context_, std::move(socket), addressOf(peer.address()));
    // The slot comes first, so a connection refused for want of one uses up no socket number.
    const std::optional<std::size_t> slot = context_->table.reserve(session);
    const std::optional<std::int32_t> id = slot ? takeSocketNumber() : std::nullopt;
    if (!slot || !id) {
        // Slot found but numbers exhausted: refuse() does not release a slot, so it is given back
        // here.
        if (slot) context_->table.release(*slot, session.get());
        context_->counters.refusedFull.fetch_add(1, std::memory_order_relaxed);
        session->refuse(wire::GoodbyeReason::kServerFull);
        return;
    }
    context_->counters.accepted.fetch_add(1, std::memory_order_relaxed);
    // The pending read holds a shared_ptr to the session, which keeps it alive after this
    // function's own is gone.
    session->start(*slot, *id);
}

void Server::armSweep() {
    sweepTimer_.expires_after(context_->limits.sweepInterval);
    sweepTimer_.async_wait([this](std::error_code error) {
        // The flag matters as well as the error: a wait that had already expired when cancel() was
        // called still completes without one.
        if (error || stopping_) return;
        sweep();
        armSweep();
    });
}

void Server::sweep() {
    const Clock::time_point now = context_->clock->now();
    for (const auto& session : context_->table.sessions()) session->checkDeadlines(now);
}

// Must not be called on the I/O thread, which would then wait for a handler only it can run. The
// wait also keeps `done`, a local captured by reference, alive until the handler has set it.
void Server::sweepNow() {
    std::promise<void> done;
    asio::post(io_, [this, &done] {
        sweep();
        done.set_value();
    });
    done.get_future().wait();
}

void Server::fillTable(TTABSOCK& table) const { context_->table.fill(table); }

bool Server::send(std::int32_t socket, const wire::ServerMessage& message) {
    wire::FrameBytes frame;
    const std::size_t size = wire::writeFrame(frame, message);
    // The stack buffer need not outlive the call: Session::put() hands the bytes to the kernel or
    // copies them into its queue.
    return send(socket, std::span<const std::uint8_t>(frame.data(), size));
}

bool Server::send(std::int32_t socket, std::span<const std::uint8_t> frame) {
    // The shared_ptr keeps the session alive through the send even if the I/O thread closes it and
    // releases its slot meanwhile.
    const std::shared_ptr<Session> session = context_->table.find(socket);
    return session && session->send(frame);
}

bool Server::sendKeepAlive(std::int32_t socket) {
    std::shared_ptr<Session> session = context_->table.find(socket);
    if (!session) return false;
    // Already marked: the keep-alive still due answers this request too. Pushing the session again
    // would overwrite its dueNext_ link and corrupt the list.
    if (!session->markPingDue()) return true;
    // While a sendDuePings() is posted or running it takes this one too.
    if (markedPings_->push(std::move(session))) asio::post(io_, [this] { sendDuePings(); });
    return true;
}

// Sends one batch and arranges the next. With 20 due and a batch of 8, three runs send 8, 8 and 4.
// endRun() is reached only when duePings_ is empty, so until then the running flag stays set and
// no sendKeepAlive() posts a second run.
void Server::sendDuePings() {
    if (stopping_) return;
    // A configured batch of 0 counts as 1; otherwise no run would take anything and the runs would
    // never end.
    const std::size_t batchSize = std::max<std::size_t>(context_->limits.keepAliveBatch, 1);
    // Appended behind what earlier batches left, which keeps the order of the requests.
    markedPings_->takeAll(duePings_);
    std::vector<std::shared_ptr<Session>> batch;
    batch.reserve(std::min(batchSize, duePings_.size()));
    while (batch.size() < batchSize && !duePings_.empty()) {
        batch.push_back(std::move(duePings_.front()));
        duePings_.pop_front();
    }
    // The next batch is settled before this one goes out, so a send that
    // throws stops no keep-alive after it.
    if (!duePings_.empty() || markedPings_->endRun()) scheduleDuePings();
    for (const auto& session : batch) session->sendDuePing();
}

void Server::scheduleDuePings() {
    // What was posted meanwhile (replies, above all, and the terminals'
    // frames) runs before the next batch either way.
    if (context_->limits.keepAliveSpacing.count() <= 0) {
        asio::post(io_, [this] { sendDuePings(); });
        return;
    }
    // expires_after() cancels a wait still pending, but there is none here, since only one run is
    // active at a time.
    pingTimer_.expires_after(context_->limits.keepAliveSpacing);
    pingTimer_.async_wait([this](std::error_code error) {
        if (!error) sendDuePings();
    });
}

Inbox& Server::inbox() { return context_->inbox; }

TerminalEvents& Server::events() { return context_->events; }

// The values are read one after another while other threads may be counting, so they need not
// belong to a single moment.
CounterSnapshot Server::counters() const {
    const Counters& c = context_->counters;
    CounterSnapshot s;
    s.accepted = c.accepted.load();
    s.refusedFull = c.refusedFull.load();
    s.acceptErrors = c.acceptErrors.load();
    s.droppedBarcodes = context_->inbox.barcodes().dropped();
    s.droppedCards = context_->inbox.cards().dropped();
    s.droppedConfigs = context_->inbox.configs().dropped();
    s.droppedResponses = context_->inbox.responses().dropped();
    for (std::size_t i = 0; i < kCloseReasonCount; ++i) {
        s.closed[i] = c.closed(static_cast<CloseReason>(i));
    }
    return s;
}

}  // namespace tivalo::termlink
