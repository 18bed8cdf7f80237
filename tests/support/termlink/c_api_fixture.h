// What the tests of the C functions share: a library reset around each test,
// its server on an ephemeral loopback port with a clock the test moves, and
// terminals that have said hello.
#ifndef TIVALO_TESTS_TERMLINK_C_API_FIXTURE_H
#define TIVALO_TESTS_TERMLINK_C_API_FIXTURE_H

#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <memory>

#include "terminal_client.h"
#include "termlink/library.h"
#include "termlink/uFuncoesDLL.h"
#include "test_support.h"

namespace tivalo::termlink {

inline constexpr termsim::Millis kWait(3000);

inline bool isTrue(int32_t result) { return (result & 0xff) != 0; }

// True when `fd` polls readable now.
inline bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// Waits (with a generous bound) for `fd` to become readable.
inline bool becomesReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(kWait.count())) == 1 && (entry.revents & POLLIN) != 0;
}

class CApiTest : public ::testing::Test {
protected:
    void SetUp() override { Library::instance().resetForTesting(); }
    void TearDown() override { Library::instance().resetForTesting(); }

    void startServer(const ServerLimits& limits = {}) {
        Library::TestSetup setup;
        setup.endpoint = ServerSettings{"127.0.0.1", 0};
        setup.limits = limits;
        setup.clock = clock_;
        Library::instance().setUpForTesting(setup);
        vInitialize();
        ASSERT_TRUE(isTrue(tc_startserver())) << Library::instance().lastError();
        port_ = Library::instance().server()->port();
    }

    std::unique_ptr<termsim::TerminalClient> terminal() {
        auto client = std::make_unique<termsim::TerminalClient>(io_);
        EXPECT_FALSE(client->open("127.0.0.1", port_, kWait));
        return client;
    }

    TTABSOCK table() {
        TTABSOCK t;
        std::memset(&t, 0xab, sizeof t);
        GetTabConectados(&t, 1);
        return t;
    }

    template <typename Message>
    Message expectMessage(termsim::TerminalClient& client) {
        for (;;) {
            std::error_code error;
            auto message = client.receive(kWait, error);
            if (!message) {
                ADD_FAILURE() << "no message: " << error.message();
                return {};
            }
            if (auto* m = std::get_if<Message>(&*message)) return *m;
        }
    }

    // Returns once the server has read (and queued) everything the terminal
    // sent so far: it answers a ping sent after it.
    void allRead(termsim::TerminalClient& client) {
        ASSERT_FALSE(client.send(wire::Ping{}));
        expectMessage<wire::Pong>(client);
    }

    std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
    asio::io_context io_;
    std::uint16_t port_ = 0;
};

}  // namespace tivalo::termlink

#endif
