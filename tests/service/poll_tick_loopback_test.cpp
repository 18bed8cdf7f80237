// The poll tick through the real terminal library: terminals speaking the
// protocol over loopback TCP, the library's queues and its turns, and the
// tick's bounds on what it takes (256 barcodes and 256 response codes at
// most; the time of a step), with a clock the test sets.
#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "c_api_fixture.h"
#include "catalogue/product_list.h"
#include "catalogue/uDM1.h"
#include "memory_rows.h"
#include "recording_view.h"
#include "service/poll_log.h"
#include "service/terminal_service.h"

namespace tivalo::test {
namespace {

using namespace std::chrono_literals;
using termlink::CApiTest;
using termlink::wire::Barcode;
using termlink::wire::Price;
using termlink::wire::Response;
using termsim::TerminalClient;

// What one tick takes at most of each, written out rather than taken from
// the service, so that a change to either bound shows here.
constexpr int kBarcodesATick = 256;
constexpr int kResponsesATick = 256;
// The most barcodes the library keeps waiting for one terminal.
constexpr int kWaitingATerminal = 16;

class PollTickThroughTheLibraryTest : public CApiTest {
protected:
    void SetUp() override {
        CApiTest::SetUp();
        startServer();
        produto_.replaceRows(makeRows({{"789", QStringLiteral("Biscoito"), 2.5}}));
    }

    // The service on the library, its tick's clock moving on by `step` at
    // each reading (by nothing: the budget is the count alone).
    TerminalService service(std::chrono::microseconds step = 0us) {
        return TerminalService(view_, produto_, configuracao_, u',',
                               [this, step] { return now_ += step; });
    }

    // The barcode lines the view was given, from `from` on.
    QStringList barcodeLines(int from = 0) const {
        QStringList lines;
        for (int i = from; i < view_.log.size(); ++i)
            if (view_.log[i].startsWith(u'#')) lines << view_.log[i];
        return lines;
    }
    int responseLines() const {
        int n = 0;
        for (const QString& line : view_.log)
            if (line.startsWith(QStringLiteral("Response: "))) ++n;
        return n;
    }

    RecordingView view_;
    ProductList produto_;
    ConfigQuery configuracao_;
    TerminalService::Clock::time_point now_{};
};

// 20 terminals with 16 barcodes each waiting: the first tick answers 256 of
// them, taken in turn (so each terminal's first 12 at least, in its own
// order), the next tick the other 64; every terminal gets a reply to each
// of its barcodes, in order.
TEST_F(PollTickThroughTheLibraryTest, ATickAnswersAtMost256BarcodesTakenInTurn) {
    constexpr int kTerminals = 20;
    static_assert(kTerminals * kWaitingATerminal > kBarcodesATick);
    std::vector<std::unique_ptr<TerminalClient>> terminals;
    const auto code = [](int t, int i) {
        return "T" + std::to_string(t) + "-" + std::to_string(i);
    };
    for (int t = 0; t < kTerminals; ++t) {
        terminals.push_back(terminal());
        for (int i = 0; i < kWaitingATerminal; ++i)
            ASSERT_FALSE(terminals.back()->send(Barcode{code(t, i)}));
        allRead(*terminals.back());
    }
    TerminalService poll = service();

    poll.Timer2Timer();
    const QStringList first = barcodeLines();
    ASSERT_EQ(first.size(), kBarcodesATick);
    std::map<int, std::vector<int>> taken;  // terminal: the indexes taken, in order
    for (const QString& line : first) {
        const QStringList parts = line.mid(2).split(u'-');
        ASSERT_EQ(parts.size(), 2) << line.toStdString();
        taken[parts[0].toInt()].push_back(parts[1].toInt());
    }
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(kTerminals));
    for (const auto& [t, indexes] : taken) {
        SCOPED_TRACE(t);
        EXPECT_GE(indexes.size(), static_cast<std::size_t>(kBarcodesATick / kTerminals));
        EXPECT_LE(indexes.size(), static_cast<std::size_t>(kBarcodesATick / kTerminals + 1));
        for (std::size_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(indexes[i], static_cast<int>(i));
    }

    poll.Timer2Timer();
    EXPECT_EQ(barcodeLines(kBarcodesATick).size(), kTerminals * kWaitingATerminal - kBarcodesATick);
    poll.Timer2Timer();
    EXPECT_EQ(barcodeLines().size(), kTerminals * kWaitingATerminal) << "nothing more was queued";

    for (int t = 0; t < kTerminals; ++t) {
        SCOPED_TRACE(t);
        for (int i = 0; i < kWaitingATerminal; ++i) {
            const Price reply = expectMessage<Price>(*terminals[t]);
            EXPECT_EQ(reply.line1, "PRODUTO") << code(t, i);
        }
    }
}

// The time a step may take: the clock moves on by `step` at each reading,
// and a step's time starts with its first barcode.
TEST_F(PollTickThroughTheLibraryTest, ATickStopsTakingBarcodesWhenItsTimeIsSpent) {
    const struct {
        std::chrono::microseconds step;
        int taken;
    } cases[] = {{1250us, 4}, {5000us, 1}};
    auto scanner = terminal();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step.count());
        view_.log.clear();
        for (int i = 0; i < kWaitingATerminal; ++i) ASSERT_FALSE(scanner->send(Barcode{"789"}));
        allRead(*scanner);
        TerminalService poll = service(c.step);
        poll.Timer2Timer();
        EXPECT_EQ(barcodeLines().size(), c.taken);
        for (int i = 0; i < c.taken; ++i) {
            const Price reply = expectMessage<Price>(*scanner);
            EXPECT_EQ(reply.line1, "BISCOITO");
            EXPECT_EQ(reply.line2, "R$2,5");
        }
        // The rest, at a clock that stands still.
        service().Timer2Timer();
        EXPECT_EQ(barcodeLines().size(), kWaitingATerminal);
        for (int i = c.taken; i < kWaitingATerminal; ++i) expectMessage<Price>(*scanner);
    }
}

// 300 response codes from one terminal beside a barcode: the tick answers
// the barcode and logs 256 codes, in the order they were sent; the next
// tick the other 44.
TEST_F(PollTickThroughTheLibraryTest, ATickLogsAtMost256ResponseCodes) {
    constexpr int kCodes = 300;
    auto terminal1 = terminal();
    for (int i = 0; i < kCodes; ++i) ASSERT_FALSE(terminal1->send(Response{0x1000 + i}));
    ASSERT_FALSE(terminal1->send(Barcode{"789"}));
    allRead(*terminal1);
    TerminalService poll = service();

    poll.Timer2Timer();
    EXPECT_EQ(barcodeLines(), QStringList{"#789"});
    EXPECT_EQ(responseLines(), kResponsesATick);
    EXPECT_EQ(expectMessage<Price>(*terminal1).line1, "BISCOITO");
    poll.Timer2Timer();
    ASSERT_EQ(responseLines(), kCodes);
    QStringList codes;
    for (const QString& line : view_.log)
        if (line.startsWith(QStringLiteral("Response: "))) codes << line;
    for (int i = 0; i < kCodes; ++i) EXPECT_EQ(codes[i], responseLogLine(0x1000 + i)) << i;
}

}  // namespace
}  // namespace tivalo::test
