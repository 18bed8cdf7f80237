// The poll tick: barcode, card code, configuration reply and response codes,
// in that order, with the tick's own buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "common/qt/error.h"
#include "service/poll_log.h"
#include "service_fixture.h"

namespace tivalo::test {
namespace {

using fake_termlink::Barcode;
using fake_termlink::callsNamed;
using fake_termlink::CardCode;
using fake_termlink::Response;
using fake_termlink::state;

// A barcode as the library leaves it: one byte, then the text.
Barcode barcode(std::int32_t sock, const std::string& text,
                std::optional<std::int32_t> len = std::nullopt) {
    // The default length counts only the text, not the lead byte or the NUL: "789" gives five
    // bytes, 02 '7' '8' '9' 00, and length 3. Passing len makes the two disagree on purpose.
    return Barcode{sock, 99, std::string(1, '\x02') + text + '\0',
                   len.value_or(static_cast<std::int32_t>(text.size()))};
}

TConfigTerminal configReply(std::int32_t sock) {
    // The braces zero the whole record first, so the bytes after each copied string are NULs and a
    // field left unset reads as empty or 0.
    TConfigTerminal c{};
    c.Socket = sock;
    std::strcpy(c.Servidor, "192.168.0.1");
    std::strcpy(c.IPCliente, "192.168.0.50");
    std::strcpy(c.Mascara, "255.255.255.0");
    std::strcpy(c.Texto1, "Bem-vindo");
    std::strcpy(c.Texto2, "Consulte");
    std::strcpy(c.Texto3, "o pre\xe7o");  // terminal text: "o preço"
    std::strcpy(c.Texto4, "aqui");
    // 255 must come out as "255" in its box; read as a signed byte it would show as -1.
    c.TempoExib = 255;
    return c;
}

TEST(PollLog, LineTexts) {
    EXPECT_EQ(barcodeLogLine(QStringLiteral("789")), QStringLiteral("#789"));
    EXPECT_EQ(barcodeLogLine(QString()), QStringLiteral("#"));
    // The card value becomes one UTF-16 unit, 48 plus the value, cut to 16 bits. So 1 gives '1',
    // 10 gives 58, which is ':', and 65536 - 48 wraps to the NUL character, which stays in the
    // line. For 2147483647 the sum is 0x8000002F, which leaves 0x002F, '/'; the expected value is
    // computed unsigned because a signed sum would overflow.
    const struct {
        std::int32_t value;
        const char* code;
        QString expected;
    } cards[] = {
        {1, "123", QStringLiteral("#bonus?1123")},
        {9, "x", QStringLiteral("#bonus?9x")},
        {10, "7", QStringLiteral("#bonus?:7")},
        {65536 + 2, "", QStringLiteral("#bonus?2")},  // modulo 65536
        {65535 - 48, "", QStringLiteral("#bonus?") + QChar(u'\xffff')},
        {65536 - 48, "a", QStringLiteral("#bonus?") + QChar(u'\0') + QStringLiteral("a")},
        {2147483647, "", QStringLiteral("#bonus?") + QChar(char16_t((48u + 2147483647u) & 0xFFFF))},
    };
    for (const auto& c : cards)
        EXPECT_EQ(cardLogLine(c.value, QString::fromUtf8(c.code)), c.expected) << c.value;
    // Codes are upper-case hexadecimal, padded to four digits but never cut, so 0x12345 keeps its
    // five. A negative code shows its 32-bit two's complement pattern: -1 is FFFFFFFF.
    const struct {
        std::int32_t code;
        const char* expected;
    } responses[] = {
        {7, "Response: 0007"},      {0x0186, "Response: 0186"},
        {0xABCD, "Response: ABCD"}, {0x12345, "Response: 12345"},
        {-1, "Response: FFFFFFFF"}, {-2147483647 - 1, "Response: 80000000"},
    };
    for (const auto& c : responses)
        EXPECT_EQ(responseLogLine(c.code), QString::fromUtf8(c.expected)) << c.code;
    // In a pair the first code is the fixed text 0186, which is 390 in decimal, and the second is
    // padded to two digits only: 5 gives "05", while 0xABC keeps its three digits.
    EXPECT_EQ(responsePairLogLine(5), QStringLiteral("Response: 0186/05"));
    EXPECT_EQ(responsePairLogLine(0xABC), QStringLiteral("Response: 0186/ABC"));
    EXPECT_EQ(responsePairLogLine(-1), QStringLiteral("Response: 0186/FFFFFFFF"));
}

class PollTickTest : public ServiceTest {
protected:
    // Only "789" and "123" are in the list, so a test that wants the not-found reply scans another
    // code, such as "000". The two prices show in the replies as "R$2,5" and "R$1".
    PollTickTest() {
        load({{"789", QStringLiteral("Biscoito"), 2.5}, {"123", QStringLiteral("Sal"), 1.0}});
    }
};

TEST_F(PollTickTest, QuietTickCallsEachStepOnceAndLogsNothing) {
    service.Timer2Timer();
    // With empty queues a single false answer ends each step, so four calls in this order are the
    // whole tick. The comparison is exact: an extra or repeated call fails it.
    EXPECT_EQ(callNames(), (std::vector<std::string>{"bReceiveBarcode", "bReceiveCardCode",
                                                     "bReceiveConfig", "GetResponseCtr"}));
    EXPECT_TRUE(view.log.isEmpty());
}

TEST_F(PollTickTest, BarcodeIsAnsweredThenLogged) {
    // The length only decides whether a barcode counts: zero or negative means no reply and no log
    // line. Once it is positive the text is read up to its NUL, so an empty text with length 1 is
    // still answered as not found, and "7890" with length 3 is looked up whole and misses "789".
    const struct {
        Barcode in;
        const char* line1;  // of the reply; nullptr: no reply
        QStringList log;
    } cases[] = {
        {barcode(3, "789"), "BISCOITO", {QStringLiteral("#789")}},
        {barcode(3, "789", 0), nullptr, {}},
        {barcode(3, "789", -5), nullptr, {}},
        {barcode(3, "", 1), "PRODUTO", {QStringLiteral("#")}},
        {barcode(3, "000"), "PRODUTO", {QStringLiteral("#000")}},
        // The length does not cut the text: it runs to the NUL.
        {barcode(3, "7890", 3), "PRODUTO", {QStringLiteral("#7890")}},
        {barcode(3, "caf\xe9"), "PRODUTO", {QString::fromUtf8("#café")}},
    };
    for (const auto& c : cases) {
        // The reset drops the calls of the case before, so the single reply found below belongs to
        // this case. The view is not part of the fake library and its log has to be cleared
        // separately.
        fake_termlink::reset();
        view.log.clear();
        state().barcodes.push_back(c.in);
        service.Timer2Timer();
        const auto replies = callsNamed("bSendProdPrice");
        if (c.line1) {
            // This must be an ASSERT: the next lines index the first reply, which would be
            // undefined with an empty vector.
            ASSERT_EQ(replies.size(), 1u) << c.in.buffer;
            EXPECT_EQ(replies[0].ints[0], 3);
            EXPECT_EQ(replies[0].texts[0], c.line1);
        } else {
            EXPECT_TRUE(replies.empty()) << c.in.buffer;
        }
        EXPECT_EQ(view.log, c.log) << c.in.buffer;
    }
}

TEST_F(PollTickTest, BarcodeTextStopsAtTheEndOfTheBuffer) {
    // The 1024 bytes fill the buffer and hold no NUL. Skipping the lead byte leaves 1023
    // characters, so the read has to end at the buffer's size and not search on for a terminator.
    // The length 5 is merely positive and does not shorten the text.
    state().barcodes.push_back(Barcode{3, 0, std::string(1024, '7'), 5});
    service.Timer2Timer();
    ASSERT_EQ(view.log.size(), 1);
    EXPECT_EQ(view.log[0], u'#' + QString(1023, u'7'));
}

TEST_F(PollTickTest, BarcodeAndCardInOneTickAnswerFirstThenLogBoth) {
    state().barcodes.push_back(barcode(3, "789"));
    // The explicit size 4 keeps the NUL in the string; built from the literal alone it would stop
    // before it.
    state().cards.push_back(CardCode{4, std::string("123\0", 4), 1});
    service.Timer2Timer();
    // Each step takes until its queue answers false.
    EXPECT_EQ(callNames(),
              (std::vector<std::string>{"bReceiveBarcode", "bSendProdPrice", "bReceiveBarcode",
                                        "bReceiveCardCode", "bReceiveCardCode", "bReceiveConfig",
                                        "GetResponseCtr"}));
    EXPECT_EQ(view.log, (QStringList{QStringLiteral("#789"), QStringLiteral("#bonus?1123")}));
}

// A tick takes every barcode and card code queued, up to its budget, and
// logs them in the order they were taken, barcodes first, in one append.
TEST_F(PollTickTest, ATickTakesEveryQueuedMessageInOrderAndLogsThemInOneAppend) {
    state().barcodes.push_back(barcode(3, "789"));
    state().barcodes.push_back(barcode(5, "000"));
    // The explicit length 0 overrides the three characters of text, so this entry separates
    // "taken" from "answered": it must leave the queue without a reply or a line.
    state().barcodes.push_back(barcode(3, "123", 0));  // taken, neither answered nor logged
    state().barcodes.push_back(barcode(4, "123"));
    state().cards.push_back(CardCode{6, std::string("77\0", 3), 2});
    // A card value of 0 is the counterpart for cards: taken from the queue, but absent from the
    // log expected below.
    state().cards.push_back(CardCode{5, std::string("88\0", 3), 0});
    state().cards.push_back(CardCode{3, std::string("99\0", 3), 3});
    state().responses.push_back(Response{1, 7});
    service.Timer2Timer();

    std::vector<std::pair<std::int64_t, std::string>> replies;
    for (const auto& call : callsNamed("bSendProdPrice"))
        replies.emplace_back(call.ints[0], call.texts[0] + "|" + call.texts[1]);
    // Four barcodes give three replies, in queue order, each to the socket its own barcode came
    // from. A tick that kept the first socket or gathered the replies by socket would fail here.
    EXPECT_EQ(replies, (std::vector<std::pair<std::int64_t, std::string>>{
                           {3, "BISCOITO|R$2,5"}, {5, "PRODUTO|NAO LOCALIZADO"}, {4, "SAL|R$1"}}));
    EXPECT_EQ(view.log,
              (QStringList{"#789", "#000", "#123", "#bonus?277", "#bonus?399", "Response: 0007"}));
    // The count of appends is checked besides the text, since six separate appends would leave the
    // same six lines in the log.
    EXPECT_EQ(view.logAppends, 1);
    EXPECT_TRUE(state().barcodes.empty());
    EXPECT_TRUE(state().cards.empty());

    service.Timer2Timer();  // nothing queued: nothing appended
    EXPECT_EQ(view.logAppends, 1);
}

// 300 barcodes: the first tick answers 256 in order, the next the rest.
TEST_F(PollTickTest, ATickTakesAtMostItsCountOfBarcodesAndCardCodes) {
    constexpr int kQueued = 300;
    constexpr int kPerTick = TerminalService::kTakenPerStep;
    // Pins the bound to a number, so changing the service's constant stops this test from
    // compiling instead of silently moving its expectations along.
    static_assert(kPerTick == 256);
    for (int i = 0; i < kQueued; ++i) {
        // Sockets count up from 1000 so that each reply can be traced to its place in the queue.
        // Odd entries scan "789" and even ones "123", which makes the line at the bound
        // recognisable.
        state().barcodes.push_back(barcode(1000 + i, i % 2 ? "789" : "123"));
        state().cards.push_back(CardCode{1000 + i, std::to_string(i) + '\0', 1});
    }
    // Nothing is reset between the two ticks, so this returns the replies of both. The second
    // comparison therefore covers the whole order of 300, including the join between the ticks.
    const auto repliedSockets = [] {
        std::vector<std::int64_t> sockets;
        for (const auto& call : callsNamed("bSendProdPrice")) sockets.push_back(call.ints[0]);
        return sockets;
    };
    std::vector<std::int64_t> expected;
    for (int i = 0; i < kQueued; ++i) expected.push_back(1000 + i);

    service.Timer2Timer();
    EXPECT_EQ(repliedSockets(),
              std::vector<std::int64_t>(expected.begin(), expected.begin() + kPerTick));
    // Barcodes and card codes have a bound each, not one between them: 300 - 256 leaves 44 in both
    // queues, and the log holds 2 * 256 = 512 lines.
    EXPECT_EQ(state().barcodes.size(), static_cast<std::size_t>(kQueued - kPerTick));
    EXPECT_EQ(state().cards.size(), static_cast<std::size_t>(kQueued - kPerTick));
    ASSERT_EQ(view.log.size(), 2 * kPerTick);
    // Entry 255 is odd, hence "#789" as the last barcode line. The next line is card 0: value 1
    // gives '1', followed by its text "0".
    EXPECT_EQ(view.log[kPerTick - 1], QStringLiteral("#789"));
    EXPECT_EQ(view.log[kPerTick], QStringLiteral("#bonus?10"));

    service.Timer2Timer();
    EXPECT_EQ(repliedSockets(), expected);
    EXPECT_TRUE(state().barcodes.empty());
    EXPECT_TRUE(state().cards.empty());
    ASSERT_EQ(view.log.size(), 2 * kQueued);
    // The last card is number 299 with value 1, so its line ends in '1' followed by "299".
    EXPECT_EQ(view.log.back(), QStringLiteral("#bonus?1299"));
    EXPECT_EQ(view.logAppends, 2);
}

// The time budget: a clock that moves on by `step` at each reading. The
// step's clock starts with its first message, which is always taken.
TEST(PollTickBudget, ATickStopsTakingWhenItsTimeIsSpent) {
    using namespace std::chrono_literals;
    static_assert(TerminalService::kStepTime == 5ms);
    // After the first message another is taken while less than 5000us have passed, so the count is
    // 5000 / step rounded up. At 3000us the second is taken at 3000 and the third refused at 6000,
    // giving 2; at 4999us the second just fits; at 5000us it does not. A step of 0 never uses up
    // the time, and the count of 256 ends the step instead.
    const struct {
        std::chrono::microseconds step;
        int taken;  // of each kind in the first tick
    } cases[] = {
        {0us, TerminalService::kTakenPerStep},
        {1000us, 5},
        {1250us, 4},
        {3000us, 2},
        {4999us, 2},
        {5000us, 1},
        {60000us, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step.count());
        fake_termlink::reset();
        RecordingView view;
        ProductList produto;
        produto.replaceRows(makeRows({{"789", QStringLiteral("Biscoito"), 2.5}}));
        ConfigQuery configuracao;
        TerminalService::Clock::time_point now{};
        // The clock advances only when it is read, so the time passed is the number of readings
        // times the step and the result does not depend on the machine's speed. The lambda refers
        // to the local `now`, which is declared first so that it outlives the service.
        TerminalService service{view, produto, configuracao, u',', [&] { return now += c.step; }};
        // 400 is more than the 256 a step may take, so a queue never runs empty and the budget
        // alone decides where the step stops.
        for (int i = 0; i < 400; ++i) {
            state().barcodes.push_back(barcode(3, "789"));
            state().cards.push_back(CardCode{4, std::string("1\0", 2), 1});
        }
        service.Timer2Timer();
        EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), c.taken);
        EXPECT_EQ(state().barcodes.size(), static_cast<std::size_t>(400 - c.taken));
        // Cards reach the same count as barcodes because their step has a time budget of its own;
        // with one shared budget the barcodes would have used it up.
        EXPECT_EQ(state().cards.size(), static_cast<std::size_t>(400 - c.taken));
    }
}

// "True" from the library is a nonzero low byte: 0x100 is false and 0x101
// or 0x1FE true, for each queue the tick takes from. A false answer leaves
// the out-values as they were, so a false read as true would take the last
// message again.
TEST_F(PollTickTest, OnlyTheLowByteOfAQueueResultCounts) {
    // 0xFFFFFF00 is -256 as a signed number: nonzero, yet its low byte is 0, so it must read as
    // false. 0x1FE has the low byte 0xFE and must read as true, which rules out a test for exactly
    // 1.
    const struct {
        std::int32_t falseResult;
        std::int32_t trueResult;
    } results[] = {
        {0, 1},
        {0x100, 0x101},
        {static_cast<std::int32_t>(0xFFFFFF00u), 0x1FE},
    };
    for (const auto& r : results) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "false 0x" << r.falseResult << ", true 0x" << r.trueResult);
        fake_termlink::reset();
        view.log.clear();
        state().falseResult = r.falseResult;
        state().trueResult = r.trueResult;
        state().barcodes.push_back(barcode(3, "789"));
        state().barcodes.push_back(barcode(5, "123"));
        state().cards.push_back(CardCode{4, std::string("77\0", 3), 2});
        // 390 opens a pair and takes the 5 behind it as its second code; the 7 then stands alone.
        state().responses.push_back(Response{1, 390});
        state().responses.push_back(Response{1, 5});
        state().responses.push_back(Response{1, 7});
        service.Timer2Timer();

        std::vector<std::string> replies;
        for (const auto& call : callsNamed("bSendProdPrice"))
            replies.push_back(call.texts[0] + "|" + call.texts[1]);
        EXPECT_EQ(replies, (std::vector<std::string>{"BISCOITO|R$2,5", "SAL|R$1"}));
        EXPECT_EQ(view.log, (QStringList{"#789", "#123", "#bonus?277", "Response: 0186/05",
                                         "Response: 0007"}));
        // Each count is the messages queued plus the one false answer that ends the step: 2 + 1, 1
        // + 1 and 3 + 1. A false result read as true would raise it.
        EXPECT_EQ(fake_termlink::countCalls("bReceiveBarcode"), 3);
        EXPECT_EQ(fake_termlink::countCalls("bReceiveCardCode"), 2);
        EXPECT_EQ(fake_termlink::countCalls("GetResponseCtr"), 4);

        // A pair's first code with nothing after it: the false second call
        // leaves the code as it was, logged as a plain code, and the next
        // call finds the queue empty.
        fake_termlink::state().calls.clear();
        view.log.clear();
        state().responses.push_back(Response{1, 390});
        service.Timer2Timer();
        EXPECT_EQ(view.log, QStringList{"Response: 0186"});
        EXPECT_EQ(fake_termlink::countCalls("GetResponseCtr"), 3);
    }
}

TEST_F(PollTickTest, CardCodeLoggedOnlyForAPositiveValue) {
    // The value decides whether a line is written, and its sign is enough: 0 and -1 give none,
    // although the text "123" is there in each case.
    const struct {
        std::int32_t value;
        QStringList log;
    } cases[] = {
        {1, {QStringLiteral("#bonus?1123")}},
        {10, {QStringLiteral("#bonus?:123")}},
        {0, {}},
        {-1, {}},
    };
    for (const auto& c : cases) {
        fake_termlink::reset();
        view.log.clear();
        state().cards.push_back(CardCode{4, std::string("123\0", 4), c.value});
        service.Timer2Timer();
        EXPECT_EQ(view.log, c.log) << c.value;
        // A card code is at most logged; it is not looked up in the product list and gets no price
        // reply.
        EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), 0);
    }
}

TEST_F(PollTickTest, CardCallGetsTheBarcodeLengthAndTheSameBuffer) {
    // The barcode leaves "\x02" "789" "\0" in the buffer; the card code
    // writes "12" without a NUL over its start.
    state().barcodes.push_back(barcode(3, "789"));
    // The buffer then holds '1' '2' '8' '9' and the NUL left by the barcode. Card text is read
    // from the first byte, without a lead byte to skip, so it is "1289", and the value 2 puts '2'
    // in front: "#bonus?21289". Clearing the buffer between the two steps would change that line.
    state().cards.push_back(CardCode{4, "12", 2});
    service.Timer2Timer();
    const auto cardCalls = callsNamed("bReceiveCardCode");
    ASSERT_EQ(cardCalls.size(), 2u);                             // the second finds the queue empty
    EXPECT_EQ(cardCalls[0].ints, std::vector<std::int64_t>{3});  // the length, not cleared
    EXPECT_EQ(cardCalls[1].ints, std::vector<std::int64_t>{2});  // the card's value
    EXPECT_EQ(view.log.back(), QStringLiteral("#bonus?21289"));
}

TEST_F(PollTickTest, EachTickStartsFromClearedStorage) {
    state().barcodes.push_back(barcode(3, "789"));
    state().configs.push_back(configReply(77));  // a record kept would show it again
    service.Timer2Timer();
    ASSERT_EQ(view.statuses.size(), 1u);
    // Clearing the calls makes index 0 below the first call of the second tick.
    fake_termlink::state().calls.clear();
    state().cards.push_back(CardCode{4, "1", 1});  // no NUL of its own
    service.Timer2Timer();
    // The length starts at 0 again, not at the 3 of the barcode in the first tick.
    EXPECT_EQ(callsNamed("bReceiveCardCode")[0].ints, std::vector<std::int64_t>{0});
    // Value 1 and text "1" give "11". The card brings no NUL, so the text ends only because the
    // buffer was zeroed; the old barcode bytes would have made it "1789".
    EXPECT_EQ(view.log.back(), QStringLiteral("#bonus?11"));
    EXPECT_EQ(callsNamed("bReceiveConfig")[0].ints, std::vector<std::int64_t>{0});
    EXPECT_EQ(view.statuses.size(), 1u);
}

TEST_F(PollTickTest, CardTextStopsAtTheEndOfTheBuffer) {
    // The counterpart of the barcode test on a full buffer: card text starts at byte 0, so all
    // 1024 characters count, one more than for a barcode.
    state().cards.push_back(CardCode{4, std::string(1024, 'c'), 1});
    service.Timer2Timer();
    ASSERT_EQ(view.log.size(), 1);
    EXPECT_EQ(view.log[0], QStringLiteral("#bonus?1") + QString(1024, u'c'));
}

TEST_F(PollTickTest, ConfigurationReplyFillsTheBoxesWhoeverSentIt) {
    // The selected terminal is 8 but the reply comes from 77, and it is shown all the same: the
    // tick does not match the sender against the selection.
    select(8);
    // Starting from yellow makes sure that the green found below was set by the tick.
    view.setConfigStatus(ConfigStatus::kYellow);
    state().configs.push_back(configReply(77));
    service.Timer2Timer();
    EXPECT_EQ(view.statuses.back(), ConfigStatus::kGreen);
    // The boxes follow the order of the record's fields, with the number last as decimal text. The
    // byte E7 has to arrive as "ç", so the texts are decoded from the terminal's code page and not
    // as UTF-8.
    const std::array<QString, kConfigBoxCount> expected = {
        QStringLiteral("192.168.0.1"),   QStringLiteral("192.168.0.50"),
        QStringLiteral("255.255.255.0"), QStringLiteral("Bem-vindo"),
        QStringLiteral("Consulte"),      QString::fromUtf8("o preço"),
        QStringLiteral("aqui"),          QStringLiteral("255"),
    };
    EXPECT_EQ(view.boxes, expected);
    EXPECT_TRUE(view.log.isEmpty());
}

TEST_F(PollTickTest, ConfigurationReplyWithSocketZeroChangesNothing) {
    view.boxes[kServidor] = QStringLiteral("typed");
    state().configs.push_back(configReply(0));
    service.Timer2Timer();
    EXPECT_TRUE(view.statuses.empty());
    EXPECT_EQ(view.boxes[kServidor], QStringLiteral("typed"));
    EXPECT_EQ(view.boxes[kTexto1], QString());
}

TEST_F(PollTickTest, ConfigurationTextIsReadWithinItsField) {
    TConfigTerminal c = configReply(5);
    // Without a NUL a plain C string read would run on past the field into the bytes behind it;
    // the expected text ends after exactly 22 characters.
    std::memset(c.Texto1, 'x', sizeof c.Texto1);  // no NUL in its 22 bytes
    // Zero is a value to show, not an empty one: its box has to read "0".
    c.TempoExib = 0;
    state().configs.push_back(c);
    service.Timer2Timer();
    EXPECT_EQ(view.boxes[kTexto1], QString(22, u'x'));
    EXPECT_EQ(view.boxes[kTexto2], QStringLiteral("Consulte"));
    EXPECT_EQ(view.boxes[kTempoExib], QStringLiteral("0"));
}

TEST_F(PollTickTest, ResponseCodesAreDrainedAndLogged) {
    // A plain 0 is taken but not logged, while a 0 straight after 390 is the second half of a pair
    // and shows as "/00". The code after 390 is taken as it is, even another 390, so {390, 390} is
    // one pair and not two openings.
    const struct {
        std::vector<std::int32_t> codes;
        QStringList log;
    } cases[] = {
        {{390, 5}, {QStringLiteral("Response: 0186/05")}},
        {{7}, {QStringLiteral("Response: 0007")}},
        {{0, 7, 0}, {QStringLiteral("Response: 0007")}},
        // No second code: the first goes on as a plain code.
        {{390}, {QStringLiteral("Response: 0186")}},
        {{390, 390}, {QStringLiteral("Response: 0186/186")}},
        {{390, 0}, {QStringLiteral("Response: 0186/00")}},
        {{390, 0x1234, 9},
         {QStringLiteral("Response: 0186/1234"), QStringLiteral("Response: 0009")}},
        {{-1}, {QStringLiteral("Response: FFFFFFFF")}},
        {{0xBEEF, 390, 1}, {QStringLiteral("Response: BEEF"), QStringLiteral("Response: 0186/01")}},
    };
    for (const auto& c : cases) {
        fake_termlink::reset();
        view.log.clear();
        for (std::int32_t code : c.codes) state().responses.push_back(Response{1, code});
        service.Timer2Timer();
        EXPECT_EQ(view.log, c.log) << ::testing::PrintToString(c.codes);
        EXPECT_TRUE(state().responses.empty());
    }
}

// Terminals that send response codes faster than the log takes them (a
// line costs tens of microseconds) would keep one tick draining for ever:
// the window freezes and no barcode is answered. A tick takes 256 codes at
// most (written out here, not taken from the service, so a change to the
// bound shows); the rest wait, in order, for the next ticks.
constexpr int kResponsesATick = 256;

TEST_F(PollTickTest, ResponseFloodIsDrainedOverSeveralTicks) {
    constexpr int kQueued = 3 * kResponsesATick + 10;
    // The codes run from 0x1000 upwards and so never hit 0 or 390: each one gives exactly one
    // line, and its number shows its place in the queue.
    for (int i = 0; i < kQueued; ++i) state().responses.push_back(Response{1, 0x1000 + i});
    state().barcodes.push_back(barcode(3, "789"));
    service.Timer2Timer();
    EXPECT_EQ(view.log.size(), 1 + kResponsesATick);
    EXPECT_EQ(state().responses.size(), static_cast<std::size_t>(kQueued - kResponsesATick));

    state().barcodes.push_back(barcode(3, "123"));
    int ticks = 1;
    // 778 codes leave 522, 266, 10 and then 0 after the ticks, hence four. The limit of 10 ends
    // the loop if a tick stops taking codes, so the test fails instead of hanging.
    while (!state().responses.empty() && ticks < 10) {
        service.Timer2Timer();
        ++ticks;
    }
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), 2) << "each tick still answers";
    QStringList codes;
    // The two barcode lines lie between the codes of different ticks, so they are filtered out
    // before the order of the codes is checked.
    for (const QString& line : view.log)
        if (line.startsWith(QStringLiteral("Response: "))) codes << line;
    ASSERT_EQ(codes.size(), kQueued);
    for (int i = 0; i < kQueued; ++i) EXPECT_EQ(codes[i], responseLogLine(0x1000 + i)) << i;
}

TEST_F(PollTickTest, ResponsePairAtTheTickBoundStaysWhole) {
    // 255 zeros use up the bound except for one code without adding a line, which puts 390 at
    // exactly the 256th place. Its partner 5 is then the 257th code and is still taken, because
    // stopping between them would log two plain codes; the 7 has to wait.
    for (int i = 0; i < kResponsesATick - 1; ++i) state().responses.push_back(Response{1, 0});
    state().responses.push_back(Response{1, 390});
    state().responses.push_back(Response{1, 5});
    state().responses.push_back(Response{1, 7});
    service.Timer2Timer();
    EXPECT_EQ(view.log, QStringList{QStringLiteral("Response: 0186/05")});
    service.Timer2Timer();
    EXPECT_EQ(view.log.back(), QStringLiteral("Response: 0007"));
}

// Rows whose lookup of one barcode fails, as a closed list's does.
class FailingRows : public ProductRows {
public:
    // Wraps real rows and shares their ownership. Everything but the lookup is forwarded
    // unchanged, so other barcodes are found and priced as usual.
    FailingRows(std::shared_ptr<const ProductRows> rows, QString failing)
        : rows_(std::move(rows)), failing_(std::move(failing)) {}
    int size() const override { return rows_->size(); }
    bool isNull(int row, int field) const override { return rows_->isNull(row, field); }
    QVariant value(int row, int field) const override { return rows_->value(row, field); }
    QString text(int row, int field) const override { return rows_->text(row, field); }
    std::optional<double> number(int row, int field) const override {
        return rows_->number(row, field);
    }
    int find(const QString& barcode) const override {
        // The error comes out of the lookup, before a row is known, so nothing can have been sent
        // for this barcode.
        if (barcode == failing_) throw Error(QStringLiteral("lookup failed"));
        return rows_->find(barcode);
    }

private:
    std::shared_ptr<const ProductRows> rows_;
    QString failing_;
};

// The barcodes answered before the failing one keep their log lines; the
// rest of the tick is skipped and waits for the next.
TEST_F(PollTickTest, PriceReplyErrorKeepsTheLinesTakenBeforeIt) {
    produto.replaceRows(std::make_shared<FailingRows>(
        makeRows({{"789", QStringLiteral("Biscoito"), 2.5}}), QStringLiteral("666")));
    state().barcodes.push_back(barcode(3, "789"));
    state().barcodes.push_back(barcode(4, "666"));
    state().barcodes.push_back(barcode(5, "789"));
    state().cards.push_back(CardCode{4, std::string("1\0", 2), 1});
    EXPECT_THROW(service.Timer2Timer(), Error);
    // "789" was answered before the error. "666" gets neither a reply nor a line, and the third
    // barcode and the card are still in their queues.
    EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), 1);
    EXPECT_EQ(view.log, QStringList{"#789"});
    EXPECT_EQ(view.logAppends, 1);

    // "666" left its queue when it was received, so it is not tried again. This tick goes on with
    // the barcode from socket 5 and then the card, and the reply count rises to 2 because the
    // calls were not cleared.
    service.Timer2Timer();
    EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), 2);
    EXPECT_EQ(view.log, (QStringList{"#789", "#789", "#bonus?11"}));
}

TEST_F(PollTickTest, PriceReplyErrorEndsTheTickAndTheNextTickRuns) {
    // A list that was never given rows counts as closed, and looking up a barcode in it raises.
    // The service below gets a clock that stands still, so time does not limit its ticks.
    ProductList closed;
    TerminalService onClosed{view, closed, configuracao, u',',
                             [] { return TerminalService::Clock::time_point{}; }};
    state().barcodes.push_back(barcode(3, "789"));
    state().cards.push_back(CardCode{4, std::string("1\0", 2), 1});
    state().responses.push_back(Response{1, 7});
    EXPECT_THROW(onClosed.Timer2Timer(), Error);
    // The error leaves the tick at the first barcode: the card, configuration and response steps
    // are not reached, and with nothing answered before it there is no line to keep.
    EXPECT_EQ(callNames(), std::vector<std::string>{"bReceiveBarcode"});
    EXPECT_TRUE(view.log.isEmpty());

    // No barcode is queued now, so the closed list is not consulted and the tick runs to its end.
    onClosed.Timer2Timer();  // the card and the response are still queued
    EXPECT_EQ(view.log,
              (QStringList{QStringLiteral("#bonus?11"), QStringLiteral("Response: 0007")}));
}

}  // namespace
}  // namespace tivalo::test
