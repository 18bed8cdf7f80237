// Frames sent to one terminal by many threads at once, over real loopback
// TCP, while the kernel's buffers fill and empty: a frame is written by the
// thread that sends it when nothing waits before it, and by the I/O thread
// when it must wait, and either way each sender's frames reach the terminal
// once each and in its order. A close in the middle of the sending (the
// terminal's bad input, or the 32 KiB limit) ends the stream there: what
// came before it arrives whole and in order, nothing comes after it, and a
// terminal that connects next (on the descriptor just freed, as a rule)
// gets none of it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <latch>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "termlink/frame_decoder.h"
#include "termlink/server.h"
#include "test_support.h"

namespace tivalo::termlink {
namespace {

using testing::waitUntil;

// Every blocking step waits at most this long.
constexpr int kWaitMs = 5000;

// A terminal on a plain blocking socket, so its receive buffer can be made
// small before it connects: the kernel then holds little for it, and a
// terminal that does not read fills it with a few kilobytes.
class SlowTerminal {
public:
    SlowTerminal(std::uint16_t port, int receiveBuffer) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        write(wire::encodeFrame(wire::TerminalMessage{wire::Hello{}}));
        const auto first = next();
        if (first && std::holds_alternative<wire::Welcome>(*first)) {
            socket_ = std::get<wire::Welcome>(*first).socket;
        }
    }
    ~SlowTerminal() {
        if (fd_ >= 0) ::close(fd_);
    }
    SlowTerminal(const SlowTerminal&) = delete;
    SlowTerminal& operator=(const SlowTerminal&) = delete;

    // The server's number for it; 0 when the handshake failed.
    std::int32_t socketNumber() const { return socket_; }

    void write(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next message; nullopt once the server closed the connection (or
    // nothing came in time, or a frame could not be decoded: ended() and
    // failure() tell).
    std::optional<wire::ServerMessage> next() {
        for (;;) {
            std::span<const std::uint8_t> data(input_.data() + used_, input_.size() - used_);
            const auto status = decoder_.next(data);
            used_ = input_.size() - data.size();
            if (status == FrameDecoder::Status::kError) {
                failure_ = "a frame the terminal cannot decode";
                return std::nullopt;
            }
            if (status == FrameDecoder::Status::kFrame) {
                wire::FrameError error{};
                auto message = wire::decodeServerMessage(decoder_.type(), decoder_.body(), error);
                if (!message) failure_ = "a body the terminal cannot decode";
                return message;
            }
            input_.clear();
            used_ = 0;
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, kWaitMs) != 1) {
                failure_ = "nothing came in time";
                return std::nullopt;
            }
            std::uint8_t chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ended_ = true;
                if (n < 0) failure_ = std::string("recv: ") + std::strerror(errno);
                return std::nullopt;
            }
            input_.assign(chunk, chunk + n);
        }
    }

    bool ended() const { return ended_; }
    // The connection ended inside a frame.
    bool truncated() const { return decoder_.midFrame(); }
    const std::string& failure() const { return failure_; }

private:
    int fd_ = -1;
    std::int32_t socket_ = 0;
    FrameDecoder decoder_{wire::Direction::kToTerminal};
    std::vector<std::uint8_t> input_;
    std::size_t used_ = 0;
    bool ended_ = false;
    std::string failure_;
};

// Frame `number` of sender `sender`: a short DISPLAY (11 bytes) that
// carries both in its time and mode fields.
wire::ServerMessage numbered(int sender, int number) {
    return wire::Display{"", "", static_cast<std::uint16_t>(sender), number};
}

// What one terminal received of the senders' frames, checked as it comes:
// each sender's numbers must run 0, 1, 2, ... with nothing missing or twice.
struct Received {
    explicit Received(int senders) : next(static_cast<std::size_t>(senders), 0) {}

    // Takes one message; false (with `fault` set) when it breaks the order.
    bool take(const wire::ServerMessage& message) {
        if (goodbye) {
            fault = "a frame after the GOODBYE";
            return false;
        }
        if (std::holds_alternative<wire::Goodbye>(message)) {
            goodbye = true;
            return true;
        }
        const auto* display = std::get_if<wire::Display>(&message);
        if (display == nullptr) return true;  // a keep-alive or the like
        const std::size_t sender = display->time;
        if (sender >= next.size()) {
            fault = "a frame of no sender";
            return false;
        }
        if (display->mode != next[sender]) {
            fault = "sender " + std::to_string(sender) + ": frame " +
                    std::to_string(display->mode) + " where " + std::to_string(next[sender]) +
                    " was due";
            return false;
        }
        ++next[sender];
        ++frames;
        return true;
    }

    std::vector<int> next;  // each sender's next number due
    int frames = 0;
    bool goodbye = false;
    std::string fault;
};

constexpr int kSenders = 8;
constexpr int kSmallReceiveBuffer = 4096;

ServerLimits limitsWithSendBuffer(std::size_t bytes) {
    ServerLimits limits;
    limits.sendBufferBytes = bytes;
    limits.socketSendBuffer = 4096;  // the kernel holds little on the server's side too
    return limits;
}

TEST(SendOrder, ManySendersFramesArriveOnceEachInEachSendersOrder) {
    constexpr int kFrames = 4000;  // each; 8 x 4000 x 11 bytes, many times what the kernel holds
    Server server("127.0.0.1", 0, limitsWithSendBuffer(4 * 1024 * 1024),
                  std::make_shared<testing::ManualClock>());
    SlowTerminal terminal(server.port(), kSmallReceiveBuffer);
    ASSERT_GT(terminal.socketNumber(), 0);

    // The first half goes out while the terminal reads nothing: the kernel
    // fills and the rest waits in the library. The second half goes out
    // while it reads: the waiting frames drain, the senders write at once
    // again, the kernel fills again, and so on.
    std::latch firstHalfSent(kSenders);
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int n = 0; n < kFrames; ++n) {
                if (n == kFrames / 2) firstHalfSent.count_down();
                if (!server.send(terminal.socketNumber(), numbered(s, n))) ++refused;
            }
        });
    }
    firstHalfSent.wait();

    Received received(kSenders);
    while (received.frames < kSenders * kFrames) {
        const auto message = terminal.next();
        ASSERT_TRUE(message) << terminal.failure() << " after " << received.frames << " frames";
        ASSERT_TRUE(received.take(*message)) << received.fault;
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_FALSE(received.goodbye);
    EXPECT_EQ(server.counters().closedFor(CloseReason::kSendOverflow), 0u);
}

// How a close comes while the senders are sending.
struct CloseCase {
    const char* name;
    std::size_t sendBufferBytes;
    bool badInput;    // the terminal sends a byte of no frame type
    bool readsAlong;  // the terminal reads all the while (else only once it has closed)
    CloseReason reason;
};

TEST(SendOrder, ACloseWhileManySendEndsTheStreamThereAndReachesNoOtherTerminal) {
    // The frames a sender sends at full speed in a round: with the larger
    // limit they never fill it, so only the bad input closes that
    // connection. A busy machine may close it later than that: the sender
    // then goes on at a frame a millisecond.
    constexpr int kMostFrames = 400000;
    constexpr int kNever = std::numeric_limits<int>::max();
    const CloseCase cases[] = {
        {"bad input from a terminal that stops reading", 64 * 1024 * 1024, true, false,
         CloseReason::kUnknownType},
        // Nothing waits in the library at the close, as a rule: the senders
        // are writing to the socket themselves.
        {"bad input from a terminal that reads all along", 64 * 1024 * 1024, true, true,
         CloseReason::kUnknownType},
        {"the 32 KiB limit", ServerLimits{}.sendBufferBytes, false, false,
         CloseReason::kSendOverflow},
    };
    constexpr int kRounds = 20;
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Server server("127.0.0.1", 0, limitsWithSendBuffer(c.sendBufferBytes),
                      std::make_shared<testing::ManualClock>());
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            auto closing = std::make_unique<SlowTerminal>(server.port(), kSmallReceiveBuffer);
            const std::int32_t number = closing->socketNumber();
            ASSERT_GT(number, 0);

            // Each sender sends until it is refused, and on until the next
            // terminal has connected: after a refusal every send must be
            // refused too.
            std::barrier started(kSenders + 1);
            std::atomic<bool> nextConnected{false};
            std::vector<int> firstRefused(kSenders, kNever);
            std::vector<int> acceptedAfter(kSenders, 0);
            std::vector<std::thread> senders;
            for (int s = 0; s < kSenders; ++s) {
                senders.emplace_back([&, s] {
                    started.arrive_and_wait();
                    for (int n = 0;; ++n) {
                        // The next terminal connects once the close is
                        // counted: the send after that is refused, at the
                        // latest.
                        const bool last = nextConnected.load();
                        const bool sent = server.send(number, numbered(s, n));
                        if (!sent && firstRefused[s] == kNever) firstRefused[s] = n;
                        if (sent && firstRefused[s] < n) ++acceptedAfter[s];
                        if (last) break;
                        if (n >= kMostFrames)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                });
            }
            // The closed terminal's stream: each sender's frames in order
            // without a gap, up to the close and nothing after. Only its
            // very end may be cut inside a frame (a close drops what waits,
            // even in the middle of a write); a GOODBYE is the last frame.
            Received received(kSenders);
            std::atomic<int> framesRead{0};
            const auto readToTheEnd = [&] {
                for (;;) {
                    const auto message = closing->next();
                    if (!message || !received.take(*message)) return;
                    framesRead = received.frames;
                }
            };
            std::thread reader;
            if (c.readsAlong) reader = std::thread(readToTheEnd);
            started.arrive_and_wait();
            if (c.readsAlong) {
                EXPECT_TRUE(waitUntil([&] { return framesRead.load() >= 1000; }));
            }
            if (c.badInput) closing->write({0x7f, 0, 0});
            const auto closes = static_cast<std::uint64_t>(round) + 1;
            const bool closed =
                waitUntil([&] { return server.counters().closedFor(c.reason) == closes; });

            // The next terminal connects while the senders still send to
            // the one that closed.
            auto next = std::make_unique<SlowTerminal>(server.port(), kSmallReceiveBuffer);
            nextConnected = true;
            for (auto& t : senders) t.join();
            ASSERT_TRUE(closed);
            ASSERT_GT(next->socketNumber(), 0)
                << "the terminal connected next got a frame before its WELCOME";
            for (int s = 0; s < kSenders; ++s) {
                EXPECT_EQ(acceptedAfter[s], 0) << "sender " << s << " was taken after a refusal";
                EXPECT_LT(firstRefused[s], kNever) << "sender " << s << " never refused";
            }

            if (reader.joinable()) {
                reader.join();
            } else {
                readToTheEnd();
            }
            ASSERT_TRUE(received.fault.empty()) << received.fault;
            ASSERT_TRUE(closing->ended()) << closing->failure();
            EXPECT_TRUE(closing->failure().empty()) << closing->failure();
            if (received.goodbye) {
                EXPECT_FALSE(closing->truncated());
            }
            for (int s = 0; s < kSenders; ++s) {
                EXPECT_LE(received.next[s], firstRefused[s]) << "sender " << s;
            }

            // The next terminal got its WELCOME, then nothing of the other's.
            ASSERT_NO_FATAL_FAILURE(
                next->write(wire::encodeFrame(wire::TerminalMessage{wire::Ping{}})));
            const auto reply = next->next();
            ASSERT_TRUE(reply) << next->failure();
            EXPECT_TRUE(std::holds_alternative<wire::Pong>(*reply))
                << "the terminal connected next got a frame that was not its own";
        }
    }
}

}  // namespace
}  // namespace tivalo::termlink
