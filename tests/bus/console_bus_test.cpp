// The service's console on a private system bus, called as a window would
// call it: the service's face over the fake terminal library on a test
// database, a client connection of the test's own.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QFile>
#include <memory>

#include "bus/bus_presence.h"
#include "bus/console_bus.h"
#include "bus_client.h"
#include "console/service_console.h"
#include "console/system_notify.h"
#include "console_fixture.h"
#include "fake_termlink.h"
#include "private_bus.h"
#include "pump_until.h"
#include "qt_printers.h"
#include "stderr_capture.h"

namespace tivalo::test {
namespace {

using fake_termlink::makeTable;
using fake_termlink::state;

// Only root may own the name under this policy. The Attach test expects uid 0 in the journal as
// well, so the tests are run as root.
const QString kOwnPolicy =
    QStringLiteral("<policy user=\"root\"><allow own=\"br.com.tivalo.BuscaPreco1\"/></policy>");

// One bus for the whole program, since the bus library reads the system
// bus's address once a process; stopped when the tests end.
std::unique_ptr<PrivateBus>& busHolder() {
    // Handed out by reference so that the environment below can empty it. A function's static is
    // made on first use, which avoids depending on the order of initialisation between files.
    static std::unique_ptr<PrivateBus> bus;
    return bus;
}

PrivateBus& sharedBus() {
    if (!busHolder()) {
        busHolder() = std::make_unique<PrivateBus>(kOwnPolicy);
        // The address is published as soon as the bus object exists, before it is started, so
        // nothing in the process can read another address first. Starting is left to SetUp(),
        // which can report a failure.
        busHolder()->useAsSystemBus();
    }
    return *busHolder();
}

class BusEnvironment : public ::testing::Environment {
public:
    // Stops the bus while the test program is still running normally, instead of leaving it to the
    // destruction of statics at exit.
    void TearDown() override { busHolder().reset(); }
};
// The initialiser registers the environment before main() runs the tests. GoogleTest takes
// ownership of it, so it is not deleted here, and the variable exists only for that side effect.
[[maybe_unused]] ::testing::Environment* const kBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// Text for failure messages: the error's name and message, or a plain note when the reply was no
// error.
std::string errorOf(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ErrorMessage
               ? (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString()
               : std::string("no error");
}

QVariantMap stateOf(const QDBusMessage& reply) {
    if (reply.arguments().isEmpty()) return {};
    // A map nested in a message arrives as a QDBusArgument still to be read, which a plain
    // QVariant conversion would not unpack; hence qdbus_cast.
    return qdbus_cast<QVariantMap>(reply.arguments().at(0));
}

// Runs the real service console and its bus face in the test's own thread, with clients that talk
// to them through the private bus. Nothing is answered unless the event loop turns, which is why
// the helpers pump while they wait. A test sets up the fake library's state, calls startService(),
// checks HasFatalFailure(), and only then makes clients.
class ConsoleBusTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // A failed ASSERT in the base class returns only from the base's SetUp(), so it has to be
        // looked for here.
        if (HasFatalFailure()) return;
        // The bus is shared between tests. It is started by the first one, and again after a test
        // that left it stopped.
        if (!sharedBus().running()) {
            const QString problem = sharedBus().start();
            ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        }
        state().table = makeTable({{0, 11}, {1, 12}});
    }
    void TearDown() override {
        // Taken down from the outside in: the windows, then the bus face, then the service that it
        // refers to. The null checks cover a test that failed before startService().
        clients_.clear();
        if (bus_) bus_->stop();
        bus_.reset();
        if (service_) service_->stop();
        service_.reset();
        ConsoleTest::TearDown();
    }

    // The service up, serving and on the bus.
    void startService() {
        // Both the console and the global DM1 refer to this object, so it has to exist before the
        // service is made.
        dm_ = std::make_unique<TDM1>(settingsPath());
        DM1 = dm_.get();
        service_ = std::make_unique<ServiceConsole>(*dm_, notifier_);
        bus_ = std::make_unique<ConsoleBus>(*service_);
        service_->start();
        // The name is taken while the event loop runs, not inside start(). A failure here leaves
        // only this helper, so each test checks HasFatalFailure() after calling it.
        ASSERT_TRUE(pumpUntil([&] { return bus_->presence().owned(); }, 20000))
            << "the name was never registered";
    }

    BusClient& client() {
        // Counted over the whole program, since Qt would return an existing connection for a name
        // used before.
        static int made = 0;
        clients_.push_back(std::make_unique<BusClient>(
            sharedBus().address(), QStringLiteral("window-%1").arg(++made)));
        EXPECT_TRUE(clients_.back()->connected());
        // The clients are held by pointer, so this reference stays valid when a later call makes
        // the vector grow.
        return *clients_.back();
    }

    // What a window would see once attached.
    QVariantMap attach(BusClient& window) {
        const QDBusMessage reply = window.call(QStringLiteral("Attach"));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << errorOf(reply);
        return stateOf(reply);
    }

    // A scan of `barcode` at terminal 11, taken by the next poll tick.
    void scan(const char* barcode) {
        // The record's text has a zero byte before the barcode, made with std::string(1, '\0')
        // because a literal would end there. The length leaves that byte out: 13 for a barcode of
        // 13 digits.
        state().barcodes.push_back({11, 0, std::string(1, '\0') + barcode,
                                    static_cast<std::int32_t>(std::strlen(barcode))});
        // Returns once the fake's queue is empty. The service has then taken the barcode, but
        // signals about it may still be on their way.
        pumpUntil([] { return state().barcodes.empty(); });
    }

    // Members are destroyed from the last to the first, so even without TearDown() the clients
    // would go before the bus face, and that before the service and its notifier.
    SystemNotifier notifier_;
    std::unique_ptr<ServiceConsole> service_;
    std::unique_ptr<ConsoleBus> bus_;
    std::vector<std::unique_ptr<BusClient>> clients_;
};

TEST_F(ConsoleBusTest, AttachGivesTheStateAndTheLogFollowsWithoutGaps) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    scan(kCafeBarcode);  // before any window: kept, not signalled
    // Reads the terminal table now, so that Attach already has both terminals to give.
    service_->Timer1Timer();
    BusClient& window = client();

    // Started just before the call, so that it catches the line that Attach writes.
    StderrCapture journal;
    const QVariantMap joined = attach(window);
    EXPECT_TRUE(QString::fromUtf8(journal.take())
                    .contains(QStringLiteral("bus: Attach from %1, uid 0").arg(window.uniqueName())));
    EXPECT_EQ(joined.value("terminals").toStringList(),
              (QStringList{"10.0.0.1:11", "10.0.0.2:12"}));
    // A list of integers arrives unread inside the map, unlike the string list above, so it needs
    // qdbus_cast.
    EXPECT_EQ(qdbus_cast<QList<int>>(joined.value("sockets")), (QList<int>{11, 12}));
    EXPECT_EQ(joined.value("instantLine1").toString(), QStringLiteral("Oferta do dia"));
    EXPECT_EQ(joined.value("instantLine2").toString(), QStringLiteral("Leve 3 pague 2"));
    EXPECT_EQ(joined.value("instantTimeEx").toString(), QStringLiteral("6"));
    EXPECT_EQ(joined.value("rows").toUInt(), 3u);
    EXPECT_TRUE(joined.value("serverRunning").toBool());
    EXPECT_EQ(joined.value("lastReloadError").toString(), QString());
    EXPECT_TRUE(QDateTime::fromString(joined.value("lastReload").toString(), Qt::ISODate).isValid())
        << joined.value("lastReload").toString().toStdString();
    const QStringList log = joined.value("log").toStringList();
    // back() on an empty list is undefined, so the test has to stop here if the log is empty.
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.back(), QStringLiteral("#") + kCafeBarcode);
    EXPECT_TRUE(log.contains(QStringLiteral("Servidor Iniciado Automaticamente")));
    // The number the next line will get. The first signal after attaching must start exactly
    // there, or the window would see a gap or a repeat.
    const qulonglong logNext = joined.value("logNext").toULongLong();
    EXPECT_TRUE(window.received.isEmpty()) << "a signal before the window attached";

    // Two scans in one tick come in one signal, numbered on from logNext.
    state().barcodes.push_back({11, 0, std::string(1, '\0') + kArrozBarcode, 13});
    state().barcodes.push_back({12, 0, std::string(1, '\0') + kFeijaoBarcode, 13});
    ASSERT_TRUE(window.waitFor("LogLines", 0));
    const QDBusMessage lines = window.signalsNamed("LogLines").front();
    EXPECT_EQ(lines.arguments().at(0).toULongLong(), logNext);
    EXPECT_EQ(lines.arguments().at(1).toStringList(),
              (QStringList{QStringLiteral("#") + kArrozBarcode,
                           QStringLiteral("#") + kFeijaoBarcode}));

    // A window that missed them asks for them.
    QDBusMessage since = window.call(QStringLiteral("LogSince"), {logNext - 1});
    // logNext - 1 is the last line Attach already gave, so the answer is that line and the two
    // signalled since.
    ASSERT_EQ(since.type(), QDBusMessage::ReplyMessage) << errorOf(since);
    EXPECT_EQ(since.arguments().at(0).toULongLong(), logNext - 1);
    EXPECT_EQ(since.arguments().at(1).toStringList(),
              (QStringList{QStringLiteral("#") + kCafeBarcode,
                           QStringLiteral("#") + kArrozBarcode,
                           QStringLiteral("#") + kFeijaoBarcode}));
    // The two new lines are logNext and logNext + 1, so logNext + 2 is just past the end: an empty
    // list with the number echoed, not an error.
    since = window.call(QStringLiteral("LogSince"), {logNext + 2});
    EXPECT_EQ(since.arguments().at(0).toULongLong(), logNext + 2);
    EXPECT_TRUE(since.arguments().at(1).toStringList().isEmpty());
}

// Terminals answered one by one as they scan (a poll for each barcode, as
// the poll run ahead of other work does) still give at most one LogLines a
// poll interval: the lines of the polls between two signals come together,
// all of them, in order.
TEST_F(ConsoleBusTest, LogLinesOfPollsInQuickSuccessionComeTogether) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    BusClient& window = client();
    const qulonglong logNext = attach(window).value("logNext").toULongLong();

    // Many more polls than the signals allowed for so short a burst, so sending one signal for
    // each poll would fail the limit below.
    constexpr int kPolls = 50;
    QStringList scanned;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kPolls; ++i) {
        const char* barcode = i % 2 ? kArrozBarcode : kFeijaoBarcode;
        state().barcodes.push_back({11, 0, std::string(1, '\0') + barcode, 13});
        // Called directly instead of waiting for the timer, so that the polls follow each other as
        // fast as the machine can run them.
        service_->Timer2Timer();
        scanned << QStringLiteral("#") + barcode;
    }
    // Read before waiting for the signals, so that only the burst's own length raises the number
    // allowed.
    const qint64 elapsed = clock.elapsed();
    QStringList received;
    qulonglong expected = logNext;
    ASSERT_TRUE(pumpUntil([&] {
        // The condition is tried again as signals come in, so each try counts afresh from the
        // first one. Every signal must start where the one before it ended.
        received.clear();
        expected = logNext;
        for (const QDBusMessage& message : window.signalsNamed("LogLines")) {
            EXPECT_EQ(message.arguments().at(0).toULongLong(), expected) << "a gap";
            const QStringList lines = message.arguments().at(1).toStringList();
            received << lines;
            expected += static_cast<qulonglong>(lines.size());
        }
        return received.size() >= kPolls;
    }));
    EXPECT_EQ(received, scanned);
    // One signal for each full interval of the burst, and two more for its beginning and its end.
    // A burst of three and a half intervals allows 3 + 2 = 5.
    const qint64 allowed = 2 + elapsed / ConsoleBus::kLogInterval.count();
    EXPECT_LE(static_cast<qint64>(window.signalsNamed("LogLines").size()), allowed)
        << kPolls << " polls in " << elapsed << " ms";
}

TEST_F(ConsoleBusTest, NoSignalWhileNobodyIsAttached) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    // It listens for the same signals as any client, so it would receive a signal broadcast to the
    // whole bus even though it never attached.
    BusClient& watcher = client();  // on the bus, never attached
    BusClient& window = client();
    attach(window);
    ASSERT_EQ(window.call(QStringLiteral("Detach")).type(), QDBusMessage::ReplyMessage);
    // Detach has taken effect by the time its reply arrives, so what follows happens with no
    // window attached.
    EXPECT_EQ(bus_->attachedCount(), 0);

    // From here on, each step would cause a signal if a window were attached: a log line, a found
    // row, a changed terminal list and a reload.
    scan(kCafeBarcode);
    state().table = makeTable({{0, 11}});
    service_->Timer1Timer();
    dm_->QProduto().setCurrentRow(2);
    // Calls do not depend on being attached: the reload still runs and is answered.
    QDBusMessage reload = window.call(QStringLiteral("Reload"));
    EXPECT_EQ(reload.type(), QDBusMessage::ReplyMessage) << errorOf(reload);
    // Some signals are held back by timers, so the test waits before it concludes that none came.
    pumpFor(300);
    // front() is evaluated only when the check fails, that is, when there is a first signal to
    // name.
    EXPECT_TRUE(window.received.isEmpty()) << window.received.front().member().toStdString();
    EXPECT_TRUE(watcher.received.isEmpty());
}

TEST_F(ConsoleBusTest, TerminalListChangesAreSignalledOnceWithTheEventNumber) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    // Lets the service learn the first list before the window attaches, so that the event number
    // read next already includes it.
    service_->Timer1Timer();
    BusClient& window = client();
    const qulonglong event = attach(window).value("event").toULongLong();

    service_->Timer1Timer();  // the same list: nothing to tell
    // Changes the list once and then reads it twice: the first reading has news, the second has
    // none.
    state().table = makeTable({{3, 14}});
    service_->Timer1Timer();
    service_->Timer1Timer();
    pumpFor(100);
    const QList<QDBusMessage> changed = window.signalsNamed("TerminalsChanged");
    ASSERT_EQ(changed.size(), 1);
    // One step beyond the number Attach gave, so a window can tell that it missed nothing between
    // the two.
    EXPECT_EQ(changed[0].arguments().at(0).toULongLong(), event + 1);
    EXPECT_EQ(changed[0].arguments().at(1).toStringList(), QStringList{"10.0.0.4:14"});
    EXPECT_EQ(qdbus_cast<QList<int>>(changed[0].arguments().at(2)), QList<int>{14});

    // A second window starts from the list as it is now.
    BusClient& other = client();
    const QVariantMap joined = attach(other);
    EXPECT_EQ(joined.value("terminals").toStringList(), QStringList{"10.0.0.4:14"});
    // Attaching uses up no event number; otherwise the first window would see a gap each time
    // another one joined.
    EXPECT_EQ(joined.value("event").toULongLong(), event + 1);
}

TEST_F(ConsoleBusTest, InstantTextIsSentKeptAndWrittenToTheSettingsFile) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    // The terminals have to be known first, since the text goes to those in the list.
    service_->Timer1Timer();
    BusClient& window = client();
    const qulonglong event = attach(window).value("event").toULongLong();

    state().calls.clear();
    QDBusMessage sent = window.call(QStringLiteral("SendInstantText"),
                                    {QStringLiteral("Pão"), QStringLiteral("Leite"),
                                     QStringLiteral("9")});
    ASSERT_EQ(sent.type(), QDBusMessage::ReplyMessage) << errorOf(sent);
    const auto messages = fake_termlink::callsNamed("bSendDisplayMsg");
    ASSERT_EQ(messages.size(), 2u);
    // The display time travels over the bus as the text 9 and reaches the library as the number 9,
    // once for each terminal.
    EXPECT_EQ(messages[0].ints, (std::vector<std::int64_t>{11, 9, 1}));
    EXPECT_EQ(messages[1].ints, (std::vector<std::int64_t>{12, 9, 1}));
    // The settings file is already written when the call is answered.
    EXPECT_EQ(bp("line1"), QStringLiteral("Pão"));
    EXPECT_EQ(bp("line2"), QStringLiteral("Leite"));
    EXPECT_EQ(bp("timeex"), QStringLiteral("9"));
    ASSERT_TRUE(window.waitFor("InstantTextChanged", 0));
    EXPECT_EQ(window.signalsNamed("InstantTextChanged")[0].arguments(),
              (QVariantList{event + 1, QStringLiteral("Pão"), QStringLiteral("Leite"),
                            QStringLiteral("9")}));

    // The same text again goes to the terminals, with nothing to tell or
    // write; a display time that is no number sends and changes nothing.
    const QString file = settingsText();
    sent = window.call(QStringLiteral("SendInstantText"),
                       {QStringLiteral("Pão"), QStringLiteral("Leite"), QStringLiteral("9")});
    EXPECT_EQ(sent.type(), QDBusMessage::ReplyMessage) << errorOf(sent);
    // The fake's calls were not cleared in between: two from the first sending and two from the
    // repeat.
    EXPECT_EQ(fake_termlink::countCalls("bSendDisplayMsg"), 4);
    state().calls.clear();
    sent = window.call(QStringLiteral("SendInstantText"),
                       {QStringLiteral("Outra"), QStringLiteral("Coisa"), QStringLiteral("x")});
    ASSERT_EQ(sent.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(sent.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    EXPECT_EQ(sent.errorMessage(), QStringLiteral("'x' is not a valid integer value."));
    // The time is checked before anything goes out, so not even the first terminal gets the new
    // text.
    EXPECT_EQ(fake_termlink::countCalls("bSendDisplayMsg"), 0);
    EXPECT_EQ(settingsText(), file);
    // The refused texts must not linger in the service's state either. Attaching a second time
    // simply gives the current state again.
    EXPECT_EQ(attach(window).value("instantLine1").toString(), QStringLiteral("Pão"));
    pumpFor(50);
    // Still the one from the first sending: neither the repeat nor the refused call told the
    // window anything.
    EXPECT_EQ(window.signalsNamed("InstantTextChanged").size(), 1);
}

TEST_F(ConsoleBusTest, ConfigurationGoesToTheNamedTerminalAndTheReplyToTheAskerAlone) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    service_->Timer1Timer();
    BusClient& asker = client();
    BusClient& other = client();
    attach(asker);
    attach(other);

    // Terminal 12, though the service's own selection is the first.
    QDBusMessage asked = asker.call(QStringLiteral("RequestConfig"), {12});
    // The answer means only that the request went out; the terminal's configuration comes later,
    // as a signal.
    ASSERT_EQ(asked.type(), QDBusMessage::ReplyMessage) << errorOf(asked);
    const auto requests = fake_termlink::callsNamed("bPedeConfig");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ints, std::vector<std::int64_t>{12});

    // Zeroed first, so the texts not set below are empty strings.
    TConfigTerminal record{};
    record.Socket = 12;
    std::strcpy(record.Servidor, "192.168.0.10");
    std::strcpy(record.Texto1, "Bem-vindo");
    record.TempoExib = 5;
    // Plays the terminal's reply, which the service picks up from the fake while the event loop
    // runs.
    state().configs.push_back(record);
    ASSERT_TRUE(asker.waitFor("ConfigReceived", 0));
    const QDBusMessage config = asker.signalsNamed("ConfigReceived")[0];
    EXPECT_EQ(config.arguments().at(0).toInt(), 12);
    const QStringList texts = config.arguments().at(1).toStringList();
    // Eight texts in a fixed order: the server is at 0, Texto1 at 3 and the display time at 7, as
    // text.
    ASSERT_EQ(texts.size(), 8);
    EXPECT_EQ(texts[0], QStringLiteral("192.168.0.10"));
    EXPECT_EQ(texts[3], QStringLiteral("Bem-vindo"));
    EXPECT_EQ(texts[7], QStringLiteral("5"));
    // A second reply that nobody asked for goes to nobody.
    state().configs.push_back(record);
    // Gives a wrongly sent signal time to arrive before the counts are checked.
    pumpFor(100);
    // The first reply used up the request, so the second found nobody waiting.
    EXPECT_EQ(asker.signalsNamed("ConfigReceived").size(), 1);
    EXPECT_TRUE(other.signalsNamed("ConfigReceived").isEmpty());

    QStringList written{"10.0.0.1", "10.0.0.50", "255.255.255.0", "A", "B", "C", "D", "7"};
    // Sent by the window that never asked for a configuration, so writing does not depend on
    // asking first.
    QDBusMessage write = other.call(QStringLiteral("WriteConfig"), {11, written});
    ASSERT_EQ(write.type(), QDBusMessage::ReplyMessage) << errorOf(write);
    const auto records = fake_termlink::callsNamed("bMandaConfig");
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].config);
    EXPECT_EQ(records[0].config->Socket, 11);
    // Text 1 becomes the terminal's own address and text 7 the number 7, in the same order as in
    // ConfigReceived.
    EXPECT_STREQ(records[0].config->IPCliente, "10.0.0.50");
    EXPECT_EQ(records[0].config->TempoExib, 7);

    // Refused: a terminal not listed, the wrong number of texts, a time
    // that is no number. Nothing is sent for any.
    state().calls.clear();
    // Changed only now, after the valid write above. The case for terminal -1 carries this bad
    // time too and must still be refused for its terminal, so the terminal is checked first.
    written[7] = QStringLiteral("sete");
    const struct {
        const char* method;
        QVariantList arguments;
        const char* error;
        const char* text;
    } refused[] = {
        {"RequestConfig", {99}, bus_error::kNoTerminal, "Escolha o Terminal."},
        {"RequestConfig", {0}, bus_error::kNoTerminal, "Escolha o Terminal."},
        {"WriteConfig", {-1, written}, bus_error::kNoTerminal, "Escolha o Terminal."},
        {"WriteConfig", {11, QStringList{"a"}}, "org.freedesktop.DBus.Error.InvalidArgs", ""},
        {"WriteConfig", {11, written}, "org.freedesktop.DBus.Error.Failed",
         "'sete' is not a valid integer value."},
    };
    for (const auto& c : refused) {
        const QDBusMessage reply = other.call(QString::fromLatin1(c.method), c.arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage) << c.method;
        EXPECT_EQ(reply.errorName(), QString::fromLatin1(c.error)) << c.method;
        // An empty text in the table means that the message's wording is not checked, only the
        // error's name.
        if (*c.text) {
            EXPECT_EQ(reply.errorMessage(), QString::fromUtf8(c.text)) << c.method;
        }
    }
    // Counted once after all the cases, the calls having been cleared before the first.
    EXPECT_EQ(fake_termlink::countCalls("bPedeConfig"), 0);
    EXPECT_EQ(fake_termlink::countCalls("bMandaConfig"), 0);
}

TEST_F(ConsoleBusTest, ReloadAnswersWhenItHasEndedWithItsOutcome) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    BusClient& window = client();
    // The event number and the generation are noted before the reload, to show below that both
    // have moved on.
    const qulonglong event = attach(window).value("event").toULongLong();
    const QDBusMessage columns = window.call(QStringLiteral("Columns"));
    const qulonglong generation = columns.arguments().at(0).toULongLong();

    // The demo catalogue has three products, so this one makes the count of 4 expected below. It
    // needs a row in both tables to have a barcode.
    db_->query(
        "insert into produto (codproduto, descricao, unidademedida, preco, inativo) values"
        " (4, 'Leite', 'UN', 4.25, false);"
        "insert into codigobarra (codproduto, codigobarra, campo1, indicedesconto, fatorbaixa)"
        " values (4, '7890000000001', null, 0, 1);");
    // The call returns only after the load has ended, so its arguments describe the new list.
    QDBusMessage reload = window.call(QStringLiteral("Reload"));
    ASSERT_EQ(reload.type(), QDBusMessage::ReplyMessage) << errorOf(reload);
    EXPECT_EQ(reload.arguments().at(1).toUInt(), 4u);
    EXPECT_EQ(reload.arguments().at(0).toString(),
              service_->lastReload().toString(Qt::ISODate));
    // The reply and the signals may arrive in either order, so each signal is waited for
    // separately.
    ASSERT_TRUE(window.waitFor("ReloadEnded", 0));
    ASSERT_TRUE(window.waitFor("ProductsReplaced", 0));
    const QDBusMessage replaced = window.signalsNamed("ProductsReplaced")[0];
    // Only required to be greater: the number's step is no part of what a window may rely on.
    EXPECT_GT(replaced.arguments().at(1).toULongLong(), generation);
    EXPECT_EQ(replaced.arguments().at(2).toUInt(), 4u);
    const QDBusMessage ended = window.signalsNamed("ReloadEnded")[0];
    EXPECT_GT(ended.arguments().at(0).toULongLong(), event);
    // An empty error text in the signal is how a window knows that the reload succeeded.
    EXPECT_EQ(ended.arguments().at(2).toString(), QString());

    // A catalogue that cannot be read: the error's box text, its reason.
    db_->query("alter table produto rename to produto_fora");
    reload = window.call(QStringLiteral("Reload"));
    ASSERT_EQ(reload.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reload.errorName(), QString::fromLatin1(bus_error::kReloadFailed));
    EXPECT_TRUE(reload.errorMessage().contains(QStringLiteral("produto")))
        << reload.errorMessage().toStdString();
    // The caller, the other windows and a window attaching later must all show the same text, so
    // it is compared in the reply, the signal and the state.
    EXPECT_EQ(reload.errorMessage(), service_->lastReloadBoxText());
    // One ReloadEnded has come already, so this waits for the second, which is at index 1.
    ASSERT_TRUE(window.waitFor("ReloadEnded", 1));
    const QDBusMessage failed = window.signalsNamed("ReloadEnded")[1];
    EXPECT_EQ(failed.arguments().at(2).toString(), reload.errorMessage());
    EXPECT_EQ(attach(window).value("lastReloadError").toString(), reload.errorMessage());
    // The rename changed the database itself, so it is undone before the test ends.
    db_->query("alter table produto_fora rename to produto");
}

TEST_F(ConsoleBusTest, RowsArePagesOfTheGridsTextsOfOneGeneration) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    BusClient& window = client();
    attach(window);
    QDBusMessage columns = window.call(QStringLiteral("Columns"));
    ASSERT_EQ(columns.type(), QDBusMessage::ReplyMessage) << errorOf(columns);
    const qulonglong generation = columns.arguments().at(0).toULongLong();
    QList<BusColumn> shown;
    // A list of a custom type has to be read out of the QDBusArgument by hand, with the operator
    // for BusColumn.
    columns.arguments().at(1).value<QDBusArgument>() >> shown;
    ASSERT_FALSE(shown.isEmpty());
    // The columns are looked up by name, so the test does not depend on their order. An index
    // still at -1 stops the test before it is used.
    int price = -1;
    int description = -1;
    for (int i = 0; i < shown.size(); ++i) {
        if (shown[i].name == QStringLiteral("preco")) price = i;
        if (shown[i].name == QStringLiteral("descricao")) description = i;
    }
    ASSERT_GE(price, 0);
    ASSERT_GE(description, 0);
    EXPECT_EQ(shown[price].kind, BusColumn::kFloat);
    EXPECT_EQ(shown[description].kind, BusColumn::kText);

    // The parameter types matter: they decide the signature the message is sent with, a 64-bit
    // generation followed by two unsigned 32-bit numbers.
    const auto rows = [&](qulonglong gen, uint first, uint count) {
        return window.call(QStringLiteral("Rows"), {gen, first, count});
    };
    QDBusMessage page = rows(generation, 0, 10);
    ASSERT_EQ(page.type(), QDBusMessage::ReplyMessage) << errorOf(page);
    // The size of the whole list, which a window needs for its grid before it has all the pages.
    EXPECT_EQ(page.arguments().at(0).toUInt(), 3u);
    QList<QStringList> cells;
    page.arguments().at(1).value<QDBusArgument>() >> cells;
    ASSERT_EQ(cells.size(), 3);
    QStringList prices;
    for (const QStringList& row : cells) {
        // Each row must have a text for every column, since the next line picks one by its column
        // index.
        ASSERT_EQ(row.size(), shown.size());
        prices << row[price];
    }
    // Sorted because the order of the rows is not the point here; the empty text of the NULL price
    // comes first.
    prices.sort();
    EXPECT_EQ(prices, (QStringList{"", "12.5", "23.9"})) << "floats with '.', NULL empty";

    // Rows 2 to 6 are asked for and only row 2 exists, so the page is cut to one row. Reading into
    // cells again empties it first.
    page = rows(generation, 2, 5);
    page.arguments().at(1).value<QDBusArgument>() >> cells;
    EXPECT_EQ(cells.size(), 1);
    // A start past the end is no error: an empty page, still with the total of 3.
    page = rows(generation, 7, 5);
    page.arguments().at(1).value<QDBusArgument>() >> cells;
    EXPECT_TRUE(cells.isEmpty());
    EXPECT_EQ(page.arguments().at(0).toUInt(), 3u);

    // One row over the largest page is refused whole, not cut down to the limit.
    EXPECT_EQ(rows(generation, 0, kMaxPageRows + 1).errorName(),
              QString::fromLatin1(bus_error::kBusy));
    // A generation the service does not have, as after a reload, must give an error and never rows
    // of another list.
    EXPECT_EQ(rows(generation + 1, 0, 1).errorName(), QString::fromLatin1(bus_error::kReplaced));
}

TEST_F(ConsoleBusTest, ACallerPagingTooFastIsToldBusy) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    BusClient& pager = client();
    BusClient& other = client();
    const qulonglong generation =
        pager.call(QStringLiteral("Columns")).arguments().at(0).toULongLong();
    // Sent at once, so all come within the same second.
    QDBusConnection connection = QDBusConnection::connectToBus(sharedBus().address(),
                                                               QStringLiteral("pager"));
    // The calls go out on a connection of their own without waiting, because BusClient::call()
    // waits for each answer and would spread them out in time.
    std::vector<QDBusPendingCall> calls;
    // Ten more than one caller may ask for in a second, so at most ten can be refused.
    for (int i = 0; i < PageLimit::kPerSecond + 10; ++i) {
        QDBusMessage m = QDBusMessage::createMethodCall(
            QString::fromLatin1(kBusName), QString::fromLatin1(kBusPath),
            QString::fromLatin1(kBusInterface), QStringLiteral("Rows"));
        // The u suffix keeps the last two arguments unsigned, as the method's signature requires.
        m.setArguments({generation, 0u, 1u});
        calls.push_back(connection.asyncCall(m));
    }
    // The service answers from this thread, so the loop has to run until every call has its
    // answer.
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(calls.begin(), calls.end(),
                           [](const QDBusPendingCall& c) { return c.isFinished(); });
    }));
    int busy = 0;
    for (const QDBusPendingCall& c : calls)
        busy += c.reply().errorName() == QString::fromLatin1(bus_error::kBusy) ? 1 : 0;
    // All within one second but on a slow machine: ten refused, fewer when
    // the first ones are a second old before the last come.
    EXPECT_GE(busy, 1);
    EXPECT_LE(busy, 10) << "more refused than the limit asks";
    // Another caller is served meanwhile.
    EXPECT_EQ(other.call(QStringLiteral("Rows"), {generation, 0u, 1u}).type(),
              QDBusMessage::ReplyMessage);
    // This connection was made without a BusClient, so its name has to be released by hand.
    QDBusConnection::disconnectFromBus(QStringLiteral("pager"));
}

TEST_F(ConsoleBusTest, FoundRowsAreSentAtMostTenASecondTheLastWinning) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    BusClient& window = client();
    attach(window);
    scan(kArrozBarcode);
    ASSERT_TRUE(window.waitFor("RowFound", 0));
    // Read from the list after the scan, so the test need not know on which row the product was
    // loaded.
    const int arroz = dm_->QProduto().currentRow();
    EXPECT_EQ(window.signalsNamed("RowFound").back().arguments().at(2).toInt(), arroz);

    // A product found every few milliseconds for half a second.
    QElapsedTimer clock;
    clock.start();
    int moves = 0;
    // The two barcodes take turns, so that each move changes the row. The short pump lets the
    // service's timers send between the moves.
    while (clock.elapsed() < 500) {
        dm_->QProduto().locate(QString::fromLatin1(moves++ % 2 == 0 ? kArrozBarcode : kFeijaoBarcode));
        pumpFor(5);
    }
    // Follows the last move without a wait of its own, so it has to be remembered and sent when
    // the interval allows.
    const int cafe = dm_->QProduto().locate(QString::fromLatin1(kCafeBarcode));
    const qint64 spell = clock.elapsed();
    pumpFor(250);
    const QList<QDBusMessage> found = window.signalsNamed("RowFound");
    // The earlier scan's signal is taken off. A spell of 510 ms allows 510 / 100 + 2 = 7: one for
    // each full tenth of a second, and two for the ends.
    EXPECT_LE(found.size() - 1, spell / 100 + 2) << moves << " moves";
    // A lower bound as well, so that holding back everything until the end would fail.
    EXPECT_GE(found.size(), 3);
    EXPECT_EQ(found.back().arguments().at(2).toInt(), cafe) << "the last row is always sent";
    // The numbers must run on without gaps: a row passed over by a later one uses up no number, or
    // a window would think that it had missed a signal.
    for (int i = 1; i < found.size(); ++i)
        EXPECT_EQ(found[i].arguments().at(0).toULongLong(),
                  found[i - 1].arguments().at(0).toULongLong() + 1);
}

// The windows' grids have selections of their own: a scan of the product
// the list is on already (the first row, where a load or a scan not found
// leaves it) is sent as well.
TEST_F(ConsoleBusTest, AScanOfTheRowTheListIsOnIsSentToo) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    BusClient& window = client();
    attach(window);
    ProductList& list = dm_->QProduto();
    QString first;
    // Finds which of the three products is on the first row instead of assuming a load order.
    // locate() also moves the list, which the scan below undoes.
    for (const char* barcode : {kCafeBarcode, kArrozBarcode, kFeijaoBarcode})
        if (list.locate(QString::fromLatin1(barcode)) == 0) first = QString::fromLatin1(barcode);
    ASSERT_FALSE(first.isEmpty()) << "none of the demo's barcodes is on the first row";
    scan("0000000000000");  // not found: the list stays on its first row
    ASSERT_EQ(list.currentRow(), 0);
    // Two intervals, so that no earlier signal is still held back and none delays the next one.
    pumpFor(2 * static_cast<int>(ConsoleBus::kRowFoundInterval.count()));
    // The first scan follows one that was not found, the second follows a found one. The list is
    // on row 0 before both, so the row never changes and must be sent all the same.
    for (int time = 1; time <= 2; ++time) {
        // Counted anew for each scan, so that an earlier signal cannot pass for this one.
        const int before = static_cast<int>(window.signalsNamed("RowFound").size());
        scan(first.toLatin1().constData());
        ASSERT_TRUE(pumpUntil(
            [&] { return static_cast<int>(window.signalsNamed("RowFound").size()) > before; }))
            << "scan " << time;
        EXPECT_EQ(window.signalsNamed("RowFound").back().arguments().at(2).toInt(), 0);
        pumpFor(2 * static_cast<int>(ConsoleBus::kRowFoundInterval.count()));
    }
}

TEST_F(ConsoleBusTest, StartServerTellsTheLibrarysReasonAndTheNewState) {
    state().startResults = {0, 0};  // the start-up's try and the refresh's
    // The reason the library gives, expected back below with termlink: in front of it.
    state().lastError = "address in use";
    startService();
    ASSERT_FALSE(HasFatalFailure());
    BusClient& window = client();
    // The service comes up and takes its name even though its server could not start, so a window
    // can attach and try again.
    EXPECT_FALSE(attach(window).value("serverRunning").toBool());
    // One more failure for the next call; the call after that succeeds.
    state().startResults = {0};
    QDBusMessage start = window.call(QStringLiteral("StartServer"));
    ASSERT_EQ(start.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(start.errorName(), QString::fromLatin1(bus_error::kServerStart));
    EXPECT_EQ(start.errorMessage(), QStringLiteral("Falha ao Iniciar Servidor"));
    // The message is the text for the user, and the library's reason comes beside it as a second
    // argument.
    ASSERT_EQ(start.arguments().size(), 2);
    EXPECT_EQ(start.arguments().at(1).toString(), QStringLiteral("termlink: address in use"));

    start = window.call(QStringLiteral("StartServer"));
    ASSERT_EQ(start.type(), QDBusMessage::ReplyMessage) << errorOf(start);
    ASSERT_TRUE(window.waitFor("ServerState", 0));
    EXPECT_TRUE(window.signalsNamed("ServerState")[0].arguments().at(1).toBool());
    // Counted after the successful start, so that only the call below could add to it. A server
    // that is running is answered with success and not started again.
    const int starts = fake_termlink::countCalls("tc_startserver");
    EXPECT_EQ(window.call(QStringLiteral("StartServer")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(fake_termlink::countCalls("tc_startserver"), starts) << "started twice";
}

TEST_F(ConsoleBusTest, AWindowThatLeavesTheBusIsDetached) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    {
        // Made here and not by client(), so that its destructor closes the connection at the end
        // of the block without a Detach.
        BusClient window(sharedBus().address(), QStringLiteral("leaving"));
        attach(window);
        EXPECT_EQ(bus_->attachedCount(), 1);
        // The terminal list is shown on behalf of attached windows, so it must follow their coming
        // and going.
        EXPECT_TRUE(service_->showsTerminalList());
    }
    // The service learns of the departure from the bus, which takes a turn of the event loop.
    EXPECT_TRUE(pumpUntil([&] { return bus_->attachedCount() == 0; }));
    EXPECT_FALSE(service_->showsTerminalList());
}

TEST_F(ConsoleBusTest, TheNameIsRegisteredAgainAfterTheBusRestarts) {
    startService();
    ASSERT_FALSE(HasFatalFailure());
    {
        // Kept in a block so that this connection, dead once the bus stops, is gone before the bus
        // starts again.
        BusClient window(sharedBus().address(), QStringLiteral("before"));
        attach(window);
        sharedBus().stop();
        // Waits for the service to notice the loss; otherwise owned() could still be true from
        // before when it is checked after the restart.
        EXPECT_TRUE(pumpUntil([&] { return !bus_->presence().owned(); }, 5000));
    }
    // The service serves on meanwhile.
    scan(kCafeBarcode);
    // The price was sent to the terminal while there was no bus, so serving does not wait for one.
    EXPECT_EQ(fake_termlink::countCalls("bSendProdPrice"), 1);
    ASSERT_TRUE(sharedBus().start().isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return bus_->presence().owned(); }, 20000));
    // Attachments belong to names on the old bus, so none may be carried over to the new one.
    EXPECT_EQ(bus_->attachedCount(), 0);
    BusClient& window = client();
    const QVariantMap joined = attach(window);
    // The barcode scanned while the bus was down is in the log, so a window attaching afterwards
    // has lost nothing.
    EXPECT_EQ(joined.value("log").toStringList().back(), QStringLiteral("#") + kCafeBarcode);
}

}  // namespace
}  // namespace tivalo::test
