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
#include <cstdio>
#include <filesystem>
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

    // The other terminal is served as before.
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
