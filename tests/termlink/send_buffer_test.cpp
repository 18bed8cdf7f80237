// What a terminal that never reads costs the server, over real loopback TCP:
// the bytes the kernel holds in the accepted socket stay within the send
// buffer the server sets, its unsent replies within the library's limit,
// and the other terminals are served throughout.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "terminal_client.h"
#include "termlink/server.h"
#include "test_support.h"

namespace tivalo::termlink {
namespace {

using termsim::Millis;
using termsim::TerminalClient;
using testing::waitUntil;

constexpr Millis kWait(3000);

std::uint16_t portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

// The descriptor of this process whose TCP connection runs from local port
// `local` to peer port `peer` (the server's side of a test connection), or -1.
int findConnection(std::uint16_t local, std::uint16_t peer) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        sockaddr_storage mine{};
        sockaddr_storage theirs{};
        socklen_t mineSize = sizeof mine;
        socklen_t theirsSize = sizeof theirs;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineSize) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0) continue;
        if (portOf(mine) == local && portOf(theirs) == peer) return fd;
    }
    return -1;
}

// Bytes written to the socket that the peer has not acknowledged, or -1.
int unsentInKernel(int fd) {
    int bytes = 0;
    return ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// Bytes written to the socket that the kernel has not yet put on the
// connection (on loopback, what was put on it is in the peer's receive
// queue at once), or -1.
int notYetSent(int fd) {
    int bytes = 0;
    return ioctl(fd, SIOCOUTQNSD, &bytes) == 0 ? bytes : -1;
}

// Bytes that reached this side of the connection and wait to be read.
int unreadHere(int fd) {
    int bytes = 0;
    return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// A clock that stands still and, while shut, holds whoever reads it (the
// server's I/O thread, at its next frame or deadline check) until it is
// opened again.
class GateClock final : public Clock {
public:
    time_point now() const override {
        std::unique_lock lock(mutex_);
        if (shut_) {
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !shut_; });
            --held_;
        }
        return time_point(std::chrono::hours(1));
    }
    void shut() {
        std::lock_guard lock(mutex_);
        shut_ = true;
    }
    void open() {
        std::lock_guard lock(mutex_);
        shut_ = false;
        changed_.notify_all();
    }
    // Waits (a generous bound) until a reader is held.
    bool holdsAReader() const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_ > 0; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool shut_ = false;
    mutable int held_ = 0;
};

// The limit counts the bytes of the write on its way as well as those
// queued behind it, and not those the kernel took. The I/O thread is held
// while replies go out: the first ones the kernel takes at once from the
// sending thread, until it holds all it takes from a terminal that never
// reads; then replies of 3/4 of the limit queue. Let go, the I/O thread
// starts one write of them all, which stays on its way; from then on only
// the last quarter is taken before the close.
TEST(SendBuffer, TheLimitCountsTheWriteOnItsWayAsWellAsTheQueuedBytes) {
    ServerLimits limits;
    limits.sendBufferBytes = 1024 * 1024;  // far more than the kernel holds for one connection
    const auto clock = std::make_shared<GateClock>();
    Server server("127.0.0.1", 0, limits, clock);
    struct OpenAtEnd {
        GateClock& clock;
        ~OpenAtEnd() { clock.open(); }  // before the server joins its thread
    } openAtEnd{*clock};
    asio::io_context io;
    TerminalClient good(io);
    TerminalClient lazy(io);  // never reads
    ASSERT_FALSE(good.open("127.0.0.1", server.port(), kWait));
    ASSERT_FALSE(lazy.open("127.0.0.1", server.port(), kWait));
    const int lazyFd = lazy.socket().native_handle();
    ASSERT_EQ(unreadHere(lazyFd), 0);
    const int serverFd = findConnection(server.port(), lazy.socket().local_endpoint().port());
    ASSERT_GE(serverFd, 0);
    // What the kernel took of the connection's output, on both sides.
    const auto inKernel = [&] {
        return static_cast<std::size_t>(unreadHere(lazyFd) + notYetSent(serverFd));
    };

    clock->shut();
    ASSERT_FALSE(good.send(wire::Ping{}));  // read by the I/O thread, which then reads the clock
    ASSERT_TRUE(clock->holdsAReader());
    const wire::Price price{std::string(100, 'p'), std::string(100, 'q')};
    const std::size_t frameSize = wire::encodeFrame(wire::ServerMessage{price}).size();
    std::size_t sent = 0;
    while (sent + frameSize <= limits.sendBufferBytes * 3 / 4 + inKernel()) {
        ASSERT_TRUE(server.send(lazy.socketNumber(), price)) << "after " << sent << " bytes";
        sent += frameSize;
    }
    const std::size_t direct = inKernel();
    ASSERT_GT(direct, 0u) << "the kernel took the first replies from the sending thread";
    const std::size_t queued = sent - direct;

    clock->open();
    // The I/O thread has taken the queued replies into its write once it
    // answers a ping sent after they queued (it runs what was posted to it
    // before it reads again).
    for (int pongs = 0; pongs < 2;) {
        std::error_code error;
        const auto message = good.receive(kWait, error);
        ASSERT_TRUE(message) << error.message();
        if (std::holds_alternative<wire::Pong>(*message) && ++pongs == 1) {
            ASSERT_FALSE(good.send(wire::Ping{}));
        }
    }
    ASSERT_LT(inKernel(), sent) << "the write is still on its way";

    std::size_t more = 0;
    while (more <= limits.sendBufferBytes && server.send(lazy.socketNumber(), price))
        more += frameSize;
    EXPECT_LE(queued + more, limits.sendBufferBytes)
        << more << " bytes taken behind a write of " << queued;
    EXPECT_GT(queued + more + frameSize, limits.sendBufferBytes) << "the close came at the limit";
    EXPECT_TRUE(
        waitUntil([&] { return server.counters().closedFor(CloseReason::kSendOverflow) == 1; }));
}

TEST(SendBuffer, ATerminalThatNeverReadsHoldsAtMostTheLibrarysLimitPlusTheKernelBuffer) {
    const ServerLimits limits;  // the library's own
    ASSERT_GT(limits.socketSendBuffer, 0) << "the library sets each connection's send buffer";
    // The clock stands still: no deadline closes the connection meanwhile.
    Server server("127.0.0.1", 0, limits, std::make_shared<testing::ManualClock>());
    asio::io_context io;
    TerminalClient good(io);
    TerminalClient lazy(io);  // never reads
    ASSERT_FALSE(good.open("127.0.0.1", server.port(), kWait));
    ASSERT_FALSE(lazy.open("127.0.0.1", server.port(), kWait));

    const int fd = findConnection(server.port(), lazy.socket().local_endpoint().port());
    ASSERT_GE(fd, 0) << "the server's side of the connection is one of this process's sockets";
    int kernelBuffer = 0;
    socklen_t size = sizeof kernelBuffer;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kernelBuffer, &size), 0);
    // Linux doubles the size asked for, for its own bookkeeping.
    EXPECT_LE(kernelBuffer, 2 * limits.socketSendBuffer);
    EXPECT_LE(kernelBuffer, 64 * 1024) << "what docs/protocol.md promises";

    // Replies of the largest size, each given time to reach the kernel, until
    // the library's limit closes the connection.
    const wire::Price price{std::string(100, 'p'), std::string(100, 'q')};
    const std::size_t frameSize = wire::encodeFrame(wire::ServerMessage{price}).size();
    constexpr int kMaxReplies = 100000;
    int accepted = 0;
    int mostInKernel = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (accepted < kMaxReplies && std::chrono::steady_clock::now() < deadline &&
           server.send(lazy.socketNumber(), price)) {
        ++accepted;
        const int before = unsentInKernel(fd);
        waitUntil([&] { return unsentInKernel(fd) != before; }, std::chrono::milliseconds(1));
        mostInKernel = std::max(mostInKernel, unsentInKernel(fd));
    }
    ASSERT_TRUE(waitUntil([&] {
        return server.counters().closedFor(CloseReason::kSendOverflow) == 1;
    })) << "closed by the unsent-reply limit after "
        << accepted << " replies";
    RecordProperty("kernel_send_buffer", kernelBuffer);
    RecordProperty("most_unsent_in_kernel", mostInKernel);
    RecordProperty("replies_taken", accepted);
    std::printf(
        "send buffer %d bytes; at most %d unsent bytes in the kernel; %d replies of %zu "
        "bytes taken before the close\n",
        kernelBuffer, mostInKernel, accepted, frameSize);

    EXPECT_LE(mostInKernel, kernelBuffer);
    EXPECT_GE(mostInKernel, kernelBuffer / 4) << "the kernel's buffer was filled";
    // What the connection took: the terminal's own receive window, the
    // kernel's send buffer and the library's limit, no more.
    int receiveBuffer = 0;
    size = sizeof receiveBuffer;
    ASSERT_EQ(
        getsockopt(lazy.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &size), 0);
    EXPECT_LE(static_cast<std::size_t>(accepted) * frameSize,
              static_cast<std::size_t>(receiveBuffer + kernelBuffer) + limits.sendBufferBytes);

    // The other terminal is still served.
    ASSERT_FALSE(good.send(wire::Barcode{"42"}));
    std::optional<BarcodeEvent> event;
    ASSERT_TRUE(waitUntil([&] {
        event = server.inbox().takeBarcode();
        return event.has_value();
    }));
    EXPECT_EQ(event->socket, good.socketNumber());
    ASSERT_TRUE(server.send(good.socketNumber(), wire::Price{"P", "R$1"}));
    std::error_code error;
    const auto reply = good.receive(kWait, error);
    ASSERT_TRUE(reply) << error.message();
    EXPECT_TRUE(std::holds_alternative<wire::Price>(*reply));
}

}  // namespace
}  // namespace tivalo::termlink
