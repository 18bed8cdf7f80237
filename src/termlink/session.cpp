#include "termlink/session.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cerrno>

namespace tivalo::termlink {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

CloseReason reasonFor(wire::FrameError error) {
    switch (error) {
        case wire::FrameError::kUnknownType:
            return CloseReason::kUnknownType;
        case wire::FrameError::kOversize:
            return CloseReason::kOversize;
        case wire::FrameError::kNone:
        case wire::FrameError::kMalformed:
            break;
    }
    return CloseReason::kMalformed;
}

// The GOODBYE reason told for a close, when the terminal is told at all.
std::optional<wire::GoodbyeReason> goodbyeFor(CloseReason reason) {
    switch (reason) {
        case CloseReason::kUnknownType:
        case CloseReason::kOversize:
        case CloseReason::kMalformed:
        case CloseReason::kProtocolOrder:
            return wire::GoodbyeReason::kProtocolError;
        case CloseReason::kBadVersion:
            return wire::GoodbyeReason::kUnsupportedVersion;
        case CloseReason::kFlood:
            return wire::GoodbyeReason::kFlood;
        case CloseReason::kHandshakeTimeout:
        case CloseReason::kSilent:
            return wire::GoodbyeReason::kTimeout;
        default:
            return std::nullopt;
    }
}

// Releases buffer memory a burst left behind, so idle connections stay small.
void trim(std::vector<std::uint8_t>& buffer) {
    buffer.clear();
    if (buffer.capacity() > 4096) buffer.shrink_to_fit();
}

}  // namespace

DuePings::~DuePings() {
    std::deque<std::shared_ptr<Session>> dropped;
    takeAll(dropped);
}

bool DuePings::push(std::shared_ptr<Session> session) {
    Session* const node = session.get();
    node->dueHold_ = std::move(session);
    node->dueNext_ = head_.load();
    // Publishes the link fields to the taker (both sides sequentially
    // consistent, the list's head and the run's flag).
    while (!head_.compare_exchange_weak(node->dueNext_, node)) {
    }
    return !running_.exchange(true);
}

bool DuePings::endRun() {
    running_.store(false);
    // A session pushed after the last take may have found the flag still
    // set and started nothing: look once more.
    return !empty() && !running_.exchange(true);
}

void DuePings::takeAll(std::deque<std::shared_ptr<Session>>& out) {
    // The list runs newest first: turn it round, then append.
    Session* newest = head_.exchange(nullptr);
    Session* oldest = nullptr;
    while (newest != nullptr) {
        Session* const next = newest->dueNext_;
        newest->dueNext_ = oldest;
        oldest = newest;
        newest = next;
    }
    while (oldest != nullptr) {
        Session* const next = oldest->dueNext_;
        oldest->dueNext_ = nullptr;
        out.push_back(std::move(oldest->dueHold_));
        oldest = next;
    }
}

Session::Session(ServerContext& context, asio::ip::tcp::socket socket, std::uint32_t address)
    : context_(context),
      socket_(std::move(socket)),
      address_(address),
      acceptedAt_(context.clock->now()),
      lastFrame_(acceptedAt_),
      rateLimit_(context.limits.frameRate, context.limits.frameBurst, acceptedAt_) {}

void Session::start(std::size_t slot, std::int32_t id) {
    slot_ = slot;
    id_ = id;
    doRead();
}

void Session::refuse(wire::GoodbyeReason reason) {
    closed_ = true;
    {
        std::lock_guard lock(outMutex_);
        outClosed_ = true;
    }
    sayGoodbye(reason);
    std::error_code ignored;
    socket_.close(ignored);
}

Session::Outcome Session::put(std::span<const std::uint8_t> frame) {
    std::lock_guard lock(outMutex_);
    if (outClosed_) return Outcome::kClosed;
    hops_.outputTaken(id_, frame.size(),
                      !frame.empty() && frame[0] == static_cast<std::uint8_t>(wire::Type::kPrice));
    std::span<const std::uint8_t> rest = frame;
    if (!writeScheduled_) {
        // Nothing queued and no write on its way: the frame goes out now,
        // from this thread. The lock keeps close() from closing the socket
        // meanwhile.
        const ssize_t sent = ::send(socket_.native_handle(), frame.data(), frame.size(),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            outClosed_ = true;
            return Outcome::kWriteError;
        }
        const auto taken = static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
        hops_.outputWritten(id_, taken);
        if (taken == frame.size()) return Outcome::kDone;
        rest = frame.subspan(taken);
    }
    if (pending_.size() + writing_.size() + rest.size() > context_.limits.sendBufferBytes) {
        outClosed_ = true;
        pending_ = {};
        return Outcome::kOverflow;
    }
    pending_.insert(pending_.end(), rest.begin(), rest.end());
    if (writeScheduled_) return Outcome::kDone;
    // The kernel took part of the frame or none of it: the I/O thread writes
    // the rest once the socket can take it, and later frames queue behind.
    writeScheduled_ = true;
    return Outcome::kStartWrite;
}

bool Session::send(std::span<const std::uint8_t> frame) {
    switch (put(frame)) {
        case Outcome::kDone:
            return true;
        case Outcome::kStartWrite:
            asio::post(context_.io, [self = shared_from_this()] { self->startWrite(); });
            return true;
        case Outcome::kClosed:
            return false;
        case Outcome::kOverflow:
            requestClose(CloseReason::kSendOverflow);
            return false;
        case Outcome::kWriteError:
            requestClose(CloseReason::kWriteError);
            return false;
    }
    return false;
}

void Session::sendDuePing() {
    // After this a new mark may push the session again, so the link fields
    // were taken before (DuePings::takeAll).
    pingDue_.store(false);
    if (closed_) return;
    // Every keep-alive is the same frame, encoded once.
    static const std::vector<std::uint8_t> kPingFrame =
        wire::encodeFrame(wire::ServerMessage{wire::Ping{}});
    switch (put(kPingFrame)) {
        case Outcome::kDone:
        case Outcome::kClosed:
            break;
        case Outcome::kStartWrite:
            startWrite();
            break;
        case Outcome::kOverflow:
            close(CloseReason::kSendOverflow);
            break;
        case Outcome::kWriteError:
            close(CloseReason::kWriteError);
            break;
    }
}

void Session::checkDeadlines(Clock::time_point now) {
    if (closed_) return;
    if (!connected_ && now - acceptedAt_ >= context_.limits.handshakeTimeout) {
        close(CloseReason::kHandshakeTimeout);
    } else if (connected_ && now - lastFrame_ >= context_.limits.silenceTimeout) {
        close(CloseReason::kSilent);
    }
}

void Session::close(CloseReason reason) {
    if (closed_) return;
    closed_ = true;
    context_.counters.countClose(reason);
    // A terminal's end (one that had its slot), and a flood at any stage;
    // not the server's own stop.
    if (slot_ != kNoSlot &&
        (reason == CloseReason::kFlood || (connected_ && reason != CloseReason::kShutdown))) {
        context_.events.push({reason == CloseReason::kFlood ? TerminalEvent::Kind::kFlood
                                                            : TerminalEvent::Kind::kGone,
                              id_, slot_, address_, reason});
    }
    bool idle = false;
    {
        // Frames are written only under this lock and only while the send
        // side is open: once it is marked closed here, no other thread
        // writes to the socket, so it may be closed (and its descriptor
        // reused) and a GOODBYE is the last frame written.
        std::lock_guard lock(outMutex_);
        outClosed_ = true;
        idle = writing_.empty() && pending_.empty();
        pending_ = {};
    }
    // A GOODBYE only goes out when nothing else is on its way, so it never
    // cuts into a frame.
    if (const auto goodbye = goodbyeFor(reason); goodbye && idle) sayGoodbye(*goodbye);
    std::error_code ignored;
    socket_.close(ignored);
    if (slot_ != kNoSlot) context_.table.release(slot_, this);
}

void Session::doRead() {
    socket_.async_read_some(asio::buffer(readBuffer_),
                            [self = shared_from_this()](std::error_code error, std::size_t size) {
                                self->onRead(error, size);
                            });
}

void Session::onRead(std::error_code error, std::size_t size) {
    if (closed_) return;
    hops_.readDone();
    if (error) {
        if (error == asio::error::eof) {
            close(decoder_.midFrame() ? CloseReason::kTruncated : CloseReason::kPeerClosed);
        } else {
            close(CloseReason::kReadError);
        }
        return;
    }
    std::span<const std::uint8_t> data(readBuffer_.data(), size);
    while (!data.empty()) {
        const FrameDecoder::Status status = decoder_.next(data);
        if (status == FrameDecoder::Status::kError) {
            close(reasonFor(decoder_.error()));
            return;
        }
        if (status == FrameDecoder::Status::kNeedMore) break;
        handleFrame();
        if (closed_) return;
    }
    doRead();
}

void Session::handleFrame() {
    const Clock::time_point now = context_.clock->now();
    if (!rateLimit_.take(now)) {
        close(CloseReason::kFlood);
        return;
    }
    wire::FrameError error = wire::FrameError::kNone;
    auto message = wire::decodeTerminalMessage(decoder_.type(), decoder_.body(), error);
    if (!message) {
        close(reasonFor(error));
        return;
    }
    lastFrame_ = now;
    handleMessage(std::move(*message));
}

void Session::handleMessage(wire::TerminalMessage&& message) {
    const bool isHello = std::holds_alternative<wire::Hello>(message);
    if (isHello == connected_) {
        close(CloseReason::kProtocolOrder);
        return;
    }
    Inbox& inbox = context_.inbox;
    std::visit(Overloaded{
                   [&](wire::Hello& m) {
                       if (m.version != wire::kProtocolVersion) {
                           close(CloseReason::kBadVersion);
                           return;
                       }
                       connected_ = true;
                       welcome();
                   },
                   [&](wire::Ping&) { sendMessage(wire::Pong{}); },
                   [&](wire::Pong&) {},
                   [&](wire::Barcode& m) {
                       inbox.push(BarcodeEvent{id_, std::move(m.text)});
                       hops_.barcodeQueued(id_);
                   },
                   [&](wire::Card& m) {
                       inbox.push(CardEvent{id_, m.value, std::move(m.text)});
                   },
                   [&](wire::Response& m) {
                       inbox.push(ResponseEvent{id_, m.code});
                   },
                   [&](wire::ConfigReply& m) {
                       inbox.push(ConfigEvent{id_, std::move(m.config)});
                   },
               },
               message);
}

void Session::welcome() {
    // WELCOME is queued before the terminal becomes visible, so it is the
    // first frame the terminal gets, and written only after, so a terminal
    // that has it finds itself in the table.
    std::vector<std::uint8_t> frame;
    wire::appendFrame(frame, wire::Welcome{wire::kProtocolVersion, id_});
    {
        std::lock_guard lock(outMutex_);
        // Nothing was sent before: the first frame of the connection.
        pending_ = std::move(frame);
        writeScheduled_ = true;
        hops_.outputTaken(id_, pending_.size(), false);
    }
    context_.table.publish(slot_, id_, address_);
    context_.events.push(
        {TerminalEvent::Kind::kConnected, id_, slot_, address_, CloseReason::kShutdown});
    startWrite();
}

void Session::sendMessage(const wire::ServerMessage& message) {
    wire::FrameBytes frame;
    const std::size_t size = wire::writeFrame(frame, message);
    send(std::span<const std::uint8_t>(frame.data(), size));
}

void Session::startWrite() {
    {
        std::lock_guard lock(outMutex_);
        if (outClosed_ || !writing_.empty()) return;
        writing_.swap(pending_);
        if (writing_.empty()) {
            writeScheduled_ = false;
            return;
        }
    }
    asio::async_write(socket_, asio::buffer(writing_),
                      [self = shared_from_this()](std::error_code error, std::size_t size) {
                          self->onWritten(error, size);
                      });
}

void Session::onWritten(std::error_code error, [[maybe_unused]] std::size_t size) {
    if (closed_) return;
    if (error) {
        close(CloseReason::kWriteError);
        return;
    }
    {
        std::lock_guard lock(outMutex_);
        hops_.outputWritten(id_, size);
        trim(writing_);
    }
    startWrite();
}

void Session::requestClose(CloseReason reason) {
    if (closeRequested_.exchange(true)) return;
    asio::post(context_.io, [self = shared_from_this(), reason] { self->close(reason); });
}

void Session::sayGoodbye(wire::GoodbyeReason reason) {
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
    // Read what the terminal already sent: closing a socket with unread
    // input resets the connection, and the terminal might lose the GOODBYE.
    for (int i = 0; i < 4; ++i) {
        std::error_code error;
        socket_.read_some(asio::buffer(readBuffer_), error);
        if (error) break;
    }
    std::vector<std::uint8_t> frame;
    wire::appendFrame(frame, wire::Goodbye{reason});
    socket_.write_some(asio::buffer(frame), ignored);
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace tivalo::termlink
