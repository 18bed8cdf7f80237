// The real libtermlink.so, as the console loads it: settings from
// arquivo.ini beside the executable, a terminal scanning, the event
// descriptor telling of its barcode, the C functions answering it.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "held_port.h"
#include "terminal_client.h"
#include "test_support.h"
#include "uFuncoesDLL.h"

namespace tivalo::termlink {
namespace {

using termsim::Millis;

TEST(SharedLibrary, ReadsItsSettingsBesideTheExecutableAndAnswersAScan) {
    // This test runs from a folder of its own, so this arquivo.ini is its own.
    asio::io_context io;
    // Held until the test ends: only the library, which binds it as a
    // listener may, can take it meanwhile.
    const test::HeldPort held(test::HeldPort::For::kListener);
    ASSERT_NE(held.port(), 0) << held.error();
    const std::uint16_t port = held.port();
    const auto ini = std::filesystem::canonical("/proc/self/exe").parent_path() / "arquivo.ini";
    std::ofstream(ini) << "[termlink]\nendereco=127.0.0.1\nporta=" << port << "\n";

    EXPECT_EQ(tc_startserver() & 0xff, 0) << "not before vInitialize";
    vInitialize();
    ASSERT_NE(tc_startserver() & 0xff, 0);

    termsim::TerminalClient client(io);
    ASSERT_FALSE(client.open("127.0.0.1", port, Millis(3000)));
    TTABSOCK table;
    GetTabConectados(&table, 1);
    EXPECT_EQ(table.NumSockConec, 1);
    EXPECT_EQ(table.TabSock[0], client.socketNumber());

    // The console waits on the event descriptor rather than polling.
    const int32_t fd = tc_eventfd();
    ASSERT_GE(fd, 0);
    pollfd ready{fd, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "nothing queued yet";
    ASSERT_FALSE(client.send(termsim::wire::Barcode{"7891000100103"}));
    ASSERT_EQ(poll(&ready, 1, 3000), 1) << "the barcode makes it readable";
    int32_t sock = 0, extra = 0, len = 0;
    char buf[TERMLINK_RECV_BUFFER];
    ASSERT_NE(bReceiveBarcode(&sock, &extra, buf, &len) & 0xff, 0);
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "taken: no longer readable";
    EXPECT_EQ(std::string(buf + 1, static_cast<std::size_t>(len)), "7891000100103");
    char line1[TERMLINK_LINE_BUFFER] = "LEITE INTEGRAL";
    char line2[TERMLINK_LINE_BUFFER] = "R$4,99";
    bSendProdPrice(sock, line1, line2);

    std::error_code error;
    std::optional<termsim::wire::ServerMessage> reply;
    do {
        reply = client.receive(Millis(3000), error);
    } while (reply && !std::holds_alternative<termsim::wire::Price>(*reply));
    ASSERT_TRUE(reply) << error.message();
    EXPECT_EQ(std::get<termsim::wire::Price>(*reply).line1, "LEITE INTEGRAL");
    EXPECT_EQ(std::get<termsim::wire::Price>(*reply).line2, "R$4,99");
    std::filesystem::remove(ini);
}

}  // namespace
}  // namespace tivalo::termlink
