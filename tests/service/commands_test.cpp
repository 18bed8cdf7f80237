// The operator's commands: instant text, configuration read and write.
#include <gtest/gtest.h>

#include <cstring>

#include "common/qt/error.h"
#include "service/config_record.h"
#include "service_fixture.h"

namespace tivalo::test {
namespace {

using fake_termlink::callsNamed;
using fake_termlink::makeTable;
using fake_termlink::state;

// The error text expected for a rejected time. It quotes the input exactly as typed, so an empty
// box gives two quotes with nothing between them.
QString notInteger(const QString& text) {
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

class CommandsTest : public ServiceTest {};

TEST_F(CommandsTest, InstantTextGoesToEveryTerminalOfTheLastTable) {
    // Slot 5 is still served with a count of 2, so the count is of occupied slots and not a bound
    // on the index: the empty slots 1 to 4 do not use it up.
    refreshWith(makeTable({{0, 11}, {5, 16}, {6, 17}}, 2));  // slot 6 lies beyond the count
    view.line1 = QStringLiteral("Promo");
    view.line2 = QString::fromUtf8("Pão 2,99");
    view.timeEx = QStringLiteral("30");
    service.BtnMsgSendClick();
    const auto sent = callsNamed("bSendDisplayMsg");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ints, (std::vector<std::int64_t>{11, 30, 1}));
    EXPECT_EQ(sent[1].ints, (std::vector<std::int64_t>{16, 30, 1}));
    EXPECT_EQ(sent[0].texts, (std::vector<std::string>{"Promo", cp1252("Pão 2,99")}));
    // The whole buffer is compared, 5 + 96 = 101 bytes: room for 100 bytes of text and a closing
    // zero. Anything left behind the text would fail the test.
    EXPECT_EQ(sent[0].buffers[0], std::string("Promo") + std::string(96, '\0'));
    EXPECT_TRUE(view.log.isEmpty());
}

TEST_F(CommandsTest, InstantTextTimeTakesTheLow16Bits) {
    refreshWith(makeTable({{0, 11}}));
    // Values wrap instead of being refused: 65537 is 0x10001 and leaves 1, 65536 leaves 0, and -1
    // becomes 0xFFFF. Hexadecimal with $ or 0x, leading spaces and a plus sign are all accepted.
    const struct {
        const char* text;
        std::int64_t time;
    } cases[] = {
        {"65537", 1}, {"-1", 65535}, {"$10", 16}, {"0x1FFFF", 65535},
        {"  7", 7},   {"65536", 0},  {"+5", 5},
    };
    for (const auto& c : cases) {
        // Each pass expects exactly one call, so the calls of the pass before must go first.
        state().calls.clear();
        view.timeEx = QString::fromUtf8(c.text);
        service.BtnMsgSendClick();
        const auto sent = callsNamed("bSendDisplayMsg");
        ASSERT_EQ(sent.size(), 1u) << c.text;
        EXPECT_EQ(sent[0].ints[1], c.time) << c.text;
    }
}

TEST_F(CommandsTest, InstantTextBadTimeRaisesEvenWithoutTerminals) {
    // The empty table shows that the time is parsed before the terminals are walked; parsed inside
    // that walk, a bad time would go unnoticed with nobody connected.
    for (const TTABSOCK& table : {makeTable({}), makeTable({{0, 11}})}) {
        refreshWith(table);
        // A trailing space is refused although leading ones are accepted, and 99999999999 does not
        // fit in 32 bits, so it is an error and is not cut to its low bits.
        for (const char* text : {"", "abc", "5 ", "1.5", "99999999999"}) {
            view.timeEx = QString::fromUtf8(text);
            try {
                service.BtnMsgSendClick();
                // Unlike FAIL, this lets the loop go on, so one accepted text does not hide the
                // results of the others.
                ADD_FAILURE() << "no error for '" << text << "'";
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), notInteger(view.timeEx));
            }
        }
    }
    EXPECT_EQ(fake_termlink::countCalls("bSendDisplayMsg"), 0);
}

TEST_F(CommandsTest, InstantTextWithoutTerminalsSendsNothing) {
    // No table has been given to the service yet. The click must stay silent: no library call at
    // all, and no message to the operator either.
    service.BtnMsgSendClick();
    EXPECT_TRUE(state().calls.empty());
    EXPECT_TRUE(view.messages.isEmpty());
}

TEST_F(CommandsTest, InstantTextReachesOnlyTheTerminalsOfTheLastRefresh) {
    // Only the library's table changes here. The send works from what the last refresh stored, so
    // the first click reaches nobody and the click after Timer1Timer reaches both sockets.
    state().table = makeTable({{0, 11}, {1, 12}});  // connected, not refreshed yet
    service.BtnMsgSendClick();
    EXPECT_EQ(fake_termlink::countCalls("bSendDisplayMsg"), 0);
    service.Timer1Timer();
    service.BtnMsgSendClick();
    EXPECT_EQ(fake_termlink::countCalls("bSendDisplayMsg"), 2);
}

TEST_F(CommandsTest, InstantTextLongerThanItsBufferIsCut) {
    refreshWith(makeTable({{0, 11}}));
    view.line1 = QString(150, u'x');
    // The cut counts Windows-1252 bytes: 99 + 2 characters make 101 bytes, and the 100 kept end
    // with the first ç as the single byte E7. Counted in UTF-8, the cut would split that letter.
    view.line2 = QString(99, u'y') + QString::fromUtf8("çç");
    service.BtnMsgSendClick();
    const auto sent = callsNamed("bSendDisplayMsg");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].texts[0], std::string(100, 'x'));
    EXPECT_EQ(sent[0].texts[1], std::string(99, 'y') + "\xe7");
    EXPECT_EQ(sent[0].buffers[0][100], '\0');
}

// 0 is SockSelecionado before the start-up has finished (and stays so
// while the start-up's product load failed, until the next refresh): it
// names no terminal, so asking socket 0 would leave the circle yellow for a
// request that went nowhere, and writing it would send the form to nobody.
TEST_F(CommandsTest, ConfigurationCommandsNeedASelectedTerminal) {
    view.boxes[kTempoExib] = QStringLiteral("5");  // a form that could be sent
    TerminalService starting{view, produto, configuracao, u','};
    // Runs both commands and expects one message from each, with no status change and no library
    // call. The fake and the messages are cleared first so that each stage is judged alone; the
    // statuses are not, so they must stay empty through the whole test.
    const auto expectRefused = [&](TerminalService& commands, const char* when) {
        fake_termlink::reset();
        view.messages.clear();
        commands.BtnGetCfgClick();
        commands.BtnSendCfgClick();
        EXPECT_EQ(view.messages, (QStringList{QStringLiteral("Escolha o Terminal."),
                                              QStringLiteral("Escolha o Terminal.")}))
            << when;
        EXPECT_TRUE(view.statuses.empty()) << when;
        EXPECT_TRUE(state().calls.empty()) << when;
    };
    ASSERT_EQ(starting.SockSelecionado(), 0);
    expectRefused(starting, "while the start-up runs");
    // Finishing the start-up without a terminal moves the selection from 0 to -1. Both values must
    // be refused, so a test for -1 alone would not be enough in the commands.
    starting.startupFinished();
    ASSERT_EQ(starting.SockSelecionado(), -1);
    expectRefused(starting, "after the start-up");
    select(-1);
    expectRefused(service, "after a refresh that listed nobody");
    select(-7);  // what a faulty library could list
    ASSERT_EQ(service.SockSelecionado(), -7);
    expectRefused(service, "a negative socket");
}

TEST_F(CommandsTest, ReadTurnsTheCircleYellowAndAsksTheSelectedTerminal) {
    select(7);
    service.BtnGetCfgClick();
    // A second click before any reply asks again: the request is not held back while the circle is
    // yellow.
    service.BtnGetCfgClick();
    EXPECT_EQ(view.statuses,
              (std::vector<ConfigStatus>{ConfigStatus::kYellow, ConfigStatus::kYellow}));
    EXPECT_EQ(callNames(), (std::vector<std::string>{"bPedeConfig", "bPedeConfig"}));
    EXPECT_EQ(callsNamed("bPedeConfig")[0].ints, std::vector<std::int64_t>{7});

    // The reply waits in the fake's queue until Timer2Timer takes it, and that tick turns the
    // circle green.
    TConfigTerminal reply{};
    reply.Socket = 7;
    state().configs.push_back(reply);
    service.Timer2Timer();
    EXPECT_EQ(view.statuses.back(), ConfigStatus::kGreen);
}

TEST_F(CommandsTest, WriteSendsTheRecordBuiltFromTheBoxes) {
    select(9);
    // The order is that of the box indexes: server, client address, mask, the four texts, then the
    // time. The empty second text must leave its field all zeros.
    view.boxes = {QStringLiteral("10.1.1.1"),
                  QStringLiteral("10.1.1.20"),
                  QStringLiteral("255.0.0.0"),
                  QString::fromUtf8("Olá"),
                  QString(),
                  QStringLiteral("t3"),
                  QStringLiteral("t4"),
                  QStringLiteral("$1FF")};
    service.BtnSendCfgClick();
    const auto sent = callsNamed("bMandaConfig");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].config);
    TConfigTerminal expected{};
    expected.Socket = 9;
    std::strcpy(expected.Servidor, "10.1.1.1");
    std::strcpy(expected.IPCliente, "10.1.1.20");
    std::strcpy(expected.Mascara, "255.0.0.0");
    std::strcpy(expected.Texto1, "Ol\xe1");
    std::strcpy(expected.Texto3, "t3");
    std::strcpy(expected.Texto4, "t4");
    expected.TempoExib = 0xFF;  // low 8 bits of 0x1FF
    // Comparing whole records also covers the bytes after each text's end, so the sent record must
    // be zeroed before it is filled, as expected is here.
    EXPECT_EQ(std::memcmp(&*sent[0].config, &expected, sizeof expected), 0);
    EXPECT_TRUE(view.statuses.empty());  // the circle stays as it was
}

TEST_F(CommandsTest, WriteCutsLongTextsToTheirFields) {
    select(9);
    view.boxes[kTexto2] = QString(30, u'z');
    view.boxes[kTempoExib] = QStringLiteral("3");
    service.BtnSendCfgClick();
    // at(0) throws when nothing was sent, which fails the test instead of reading past an empty
    // list.
    const TConfigTerminal record = *callsNamed("bMandaConfig").at(0).config;
    // The field holds 22 bytes, so 30 characters are cut to 21 and the last byte stays a zero.
    EXPECT_EQ(std::string(record.Texto2, sizeof record.Texto2), std::string(21, 'z') + '\0');
    EXPECT_EQ(record.Texto3[0], '\0');  // nothing spilled into the next field
}

TEST_F(CommandsTest, WriteWithABadTimeSendsNothing) {
    select(9);
    // An empty time is an error and not a zero. It must be raised before the library is called, so
    // that no half-filled record goes out.
    view.boxes[kTempoExib] = QString();
    try {
        service.BtnSendCfgClick();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), notInteger(QString()));
    }
    EXPECT_EQ(fake_termlink::countCalls("bMandaConfig"), 0);
}

TEST_F(CommandsTest, DisplayTime255RoundTrips) {
    TConfigTerminal reply{};
    reply.Socket = 3;
    std::strcpy(reply.Servidor, "10.0.0.1");
    // 255 is the largest value the field takes. Read as a signed byte it would show as -1 in the
    // box, so the box is checked before the same boxes are written back and the two records
    // compared.
    reply.TempoExib = 255;
    state().configs.push_back(reply);
    service.Timer2Timer();
    EXPECT_EQ(view.boxes[kTempoExib], QStringLiteral("255"));

    select(3);
    service.BtnSendCfgClick();
    const TConfigTerminal written = *callsNamed("bMandaConfig").at(0).config;
    EXPECT_EQ(std::memcmp(&written, &reply, sizeof reply), 0);
}

TEST(ConfigRecord, TimeKeepsItsLow8Bits) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"255", 255}, {"256", 0}, {"-1", 255}, {"$10", 16}, {"0", 0}, {"99", 99}};
    // Calls configRecord directly, without a service. 256 is 0x100 and leaves 0, and -1 leaves
    // 255, while the other boxes stay empty.
    for (const auto& c : cases) {
        ConfigTexts texts;
        texts[kTempoExib] = QString::fromUtf8(c.text);
        EXPECT_EQ(configRecord(1, texts).TempoExib, c.expected) << c.text;
    }
}

}  // namespace
}  // namespace tivalo::test
