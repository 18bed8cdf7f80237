// The start-up sequence FormCreate, the manual start "Iniciar" and the
// failed-connection path of the program entry.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTimer>
#include <string>
#include <vector>

#include "console/program.h"
#include "console_fixture.h"
#include "fake_termlink.h"
#include "held_port.h"
#include "pump_until.h"

namespace tivalo::test {
namespace {

// Exercises the start-up from two sides, with a fake terminal library recording the calls and a
// recording presenter standing in for the message boxes. The first group builds the window over a
// working database and checks the call order, log, timers and product load, while the second runs
// the whole program entry against a connection that is refused. The start-up runs inside the
// window's creation, so the fake's results and the presenter's hook have to be set before that.
// State inside the sequence is observed from the hook, which runs while a box is open.
const QString kServerStarted = QStringLiteral("Servidor Iniciado Automaticamente");
const QString kServerStartFailed = QStringLiteral("Falha ao Iniciar Servidor");

// The library calls of the start-up, in the order they were made.
std::vector<std::string> startUpCalls() {
    // Only the three start-up names are kept, so other recorded calls do not disturb the
    // comparison. Repeats are kept, so a second vInitialize would show up as a difference.
    std::vector<std::string> out;
    for (const fake_termlink::Call& call : fake_termlink::state().calls)
        if (call.name == "vInitialize" || call.name == "dll_version" ||
            call.name == "tc_startserver")
            out.push_back(call.name);
    return out;
}

using StartUpTest = ConsoleTest;

TEST_F(StartUpTest, ConnectsInitialisesStartsTheServerAndLoadsTheProducts) {
    TFPrincipal& window = createWindow();

    EXPECT_EQ(startUpCalls(),
              (std::vector<std::string>{"vInitialize", "dll_version", "tc_startserver"}));
    EXPECT_EQ(logLines(), (QStringList{"DLL Version: 000000FF", kServerStarted}));
    EXPECT_FALSE(child<QAction>("Start")->isEnabled());
    // The start-up leaves -1 here as it ends. The value is still 0 while the server-failure box is
    // open and after a failed product load, so -1 shows that the sequence ran through.
    EXPECT_EQ(window.service().SockSelecionado(), -1);
    EXPECT_TRUE(dm_->QProduto().active());
    EXPECT_EQ(dm_->QProduto().rowCount(), 3);
    EXPECT_EQ(child<QLineEdit>("EdtLine1")->text(), "Oferta do dia");
    EXPECT_EQ(child<QLineEdit>("EdtLine2")->text(), "Leve 3 pague 2");
    EXPECT_EQ(child<QLineEdit>("EdtTimeEx")->text(), "6");
    EXPECT_TRUE(presenter_.boxes.empty());
    EXPECT_FALSE(window.connectionFailed());
    EXPECT_FALSE(window.isVisible()) << "the entry shows the window, not its creation";
    EXPECT_EQ(fake_termlink::countCalls("GetTabConectados"), 0) << "no refresh yet";
}

TEST_F(StartUpTest, EnablesTheTerminalListTimerAndKeepsThePollAndReloadRunning) {
    createWindow();
    struct Expected {
        const char* name;
        int interval;
    };
    // Intervals are in milliseconds: 3 seconds, 10 milliseconds and one minute. A stopped QTimer
    // still reports its interval, so the running state is checked separately.
    for (const Expected& timer :
         {Expected{"Timer1", 3000}, Expected{"Timer2", 10}, Expected{"Timer3", 60000}}) {
        QTimer* found = child<QTimer>(timer.name);
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(found->isActive()) << timer.name;
        EXPECT_EQ(found->interval(), timer.interval) << timer.name;
    }
}

TEST_F(StartUpTest, LogsTheLibraryVersionAsEightUpperCaseHexDigits) {
    struct Case {
        std::uint32_t version;
        const char* line;
    };
    // 255 needs six zeros of padding, 0x0A0B0C0D must keep its leading zero and upper-case
    // letters, and 0xFFFFFFFF shows that the top bit is not taken for a sign.
    const Case cases[] = {
        {255, "DLL Version: 000000FF"},
        {0, "DLL Version: 00000000"},
        {0x0A0B0C0D, "DLL Version: 0A0B0C0D"},
        {0xFFFFFFFF, "DLL Version: FFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The previous window goes before the fake it uses is reset. The version is set after the
        // reset, which would otherwise discard it, and before createWindow(), which reads and logs
        // it.
        window_.reset();
        fake_termlink::reset();
        fake_termlink::state().version = c.version;
        createWindow();
        // front() on an empty list is undefined, so an empty log has to stop the test here.
        ASSERT_FALSE(logLines().isEmpty());
        EXPECT_EQ(logLines().front(), c.line);
    }
}

TEST_F(StartUpTest, ServerStartFailureShowsItsBoxAndStartUpGoesOn) {
    // Each tc_startserver call takes the next result, 0 being a failure and 1 a running server.
    fake_termlink::state().startResults = {0};
    // A snapshot taken while the box is open. By the time createWindow() returns, the sequence has
    // moved on and these values have changed.
    struct AtTheBox {
        std::int32_t sockSelecionado;
        bool timer1Active;
        bool pollAndReloadActive;
        bool productsLoaded;
        QStringList log;
    };
    std::vector<AtTheBox> seen;
    // The box opens during the window's creation, before createWindow() has returned, so the hook
    // reaches the window and the data module through the globals FPrincipal and DM1.
    presenter_.whileOpen = [&](const ShownBox&) {
        seen.push_back(AtTheBox{FPrincipal->service().SockSelecionado(),
                                FPrincipal->findChild<QTimer*>("Timer1")->isActive(),
                                FPrincipal->findChild<QTimer*>("Timer2")->isActive() &&
                                    FPrincipal->findChild<QTimer*>("Timer3")->isActive(),
                                DM1->QProduto().active(), logLines(FPrincipal)});
    };

    createWindow();

    ASSERT_EQ(presenter_.messages(), QStringList{kServerStartFailed});
    EXPECT_TRUE(presenter_.errors().isEmpty());
    // Exactly one box opened, which also makes seen[0] valid below.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sockSelecionado, 0) << "the box comes before the end of the start-up";
    EXPECT_FALSE(seen[0].timer1Active);
    EXPECT_TRUE(seen[0].pollAndReloadActive) << "running from the window's creation";
    EXPECT_FALSE(seen[0].productsLoaded);
    EXPECT_EQ(seen[0].log, (QStringList{"DLL Version: 000000FF", kServerStartFailed}));

    // The action stays enabled after a failed start so that the operator can try again; a
    // successful start disables it.
    EXPECT_TRUE(child<QAction>("Start")->isEnabled());
    EXPECT_TRUE(child<QTimer>("Timer1")->isActive());
    EXPECT_TRUE(dm_->QProduto().active());
    EXPECT_EQ(window_->service().SockSelecionado(), -1);
}

// The box's reason is the library's own (tc_lasterror), whole however long,
// after the name of the library; a library that tells none is said to.
TEST_F(StartUpTest, AFailedServerStartCarriesTheLibrarysReasonWhole) {
    const std::string longReason = "cannot listen on 127.0.0.1:6150: " + std::string(400, 'x');
    const struct {
        std::string told;
        QString reason;
    } cases[] = {
        {"cannot listen on 0.0.0.0:6150: Address already in use",
         "termlink: cannot listen on 0.0.0.0:6150: Address already in use"},
        {longReason, "termlink: " + QString::fromStdString(longReason)},
        {"", "the terminal library gave none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        window_.reset();
        presenter_.boxes.clear();
        fake_termlink::reset();
        fake_termlink::state().startResults = {0};
        fake_termlink::state().lastError = c.told;
        createWindow();
        ASSERT_EQ(presenter_.boxes.size(), 1u);
        EXPECT_EQ(presenter_.boxes[0].text, kServerStartFailed);
        // The library's words whole, then what it means and what to do.
        EXPECT_EQ(presenter_.boxes[0].reason.section(QStringLiteral("\n\n"), 0, 0), c.reason);
    }
}

TEST_F(StartUpTest, IniciarRetriesTheServerStartUntilItRuns) {
    // The first 0 is used up by the start-up itself, the second by the first trigger, and the 1 by
    // the second trigger.
    fake_termlink::state().startResults = {0, 0, 1};
    createWindow();
    QAction* start = child<QAction>("Start");

    start->trigger();
    // One failure line comes from the start-up and one from the retry; the version line is not
    // repeated, as a retry only starts the server.
    EXPECT_EQ(logLines(),
              (QStringList{"DLL Version: 000000FF", kServerStartFailed, kServerStartFailed}));
    EXPECT_EQ(presenter_.messages(), (QStringList{kServerStartFailed, kServerStartFailed}));
    EXPECT_TRUE(start->isEnabled());

    start->trigger();
    EXPECT_EQ(logLines().back(), kServerStarted);
    EXPECT_EQ(presenter_.messages().size(), 2) << "a successful start shows no box";
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(fake_termlink::countCalls("tc_startserver"), 3);
    EXPECT_EQ(fake_termlink::countCalls("vInitialize"), 1) << "initialised once, at start-up";
}

TEST_F(StartUpTest, ProductLoadFailureEndsTheSequenceInTheErrorBox) {
    // The product query reads this table, so renaming it before the window exists makes the first
    // load fail while the connection itself works.
    db_->query("alter table codigobarra rename to codigobarra_gone");
    createWindow();
    EXPECT_TRUE(presenter_.boxes.empty()) << "the error box opens after the handler returned";

    // The error box is queued rather than opened inside the handler, so the event loop has to run
    // once before it can be seen.
    processEvents();
    ASSERT_EQ(presenter_.boxes.size(), 1u);
    EXPECT_EQ(presenter_.boxes[0].kind, ShownBox::Error);
    EXPECT_TRUE(presenter_.boxes[0].text.contains("codigobarra"))
        << presenter_.boxes[0].text.toStdString();
    EXPECT_EQ(window_->service().SockSelecionado(), 0) << "the rest of the sequence was skipped";
    EXPECT_FALSE(dm_->QProduto().active());
    // Timer1 runs here although the load failed, yet it was still stopped at the server-failure
    // box, so it is enabled between the server start and the product load.
    for (const char* timer : {"Timer1", "Timer2", "Timer3"})
        EXPECT_TRUE(child<QTimer>(timer)->isActive()) << timer;
}

// The program entry with a database that cannot be reached: one box, no
// window, the library untouched, and the BP values written back as read.
class UnreachableDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_termlink::reset();
        ASSERT_TRUE(dir_.isValid());
        ASSERT_NE(closed_.port(), 0) << closed_.error();
        closedPort_ = closed_.port();
        // The tests without a settings file aim at the defaults,
        // 127.0.0.1:5432 as user postgres, where anything may listen, a
        // PostgreSQL that lets that user in among them. A server option that
        // no PostgreSQL knows, given through libpq's environment (the
        // connection sets no options of its own), makes every server there
        // refuse the session at once, and whatever else listens fails the
        // handshake: the start fails whatever listens.
        hadOptions_ = qEnvironmentVariableIsSet("PGOPTIONS");
        // qgetenv gives an empty array both for an unset variable and for an empty one;
        // hadOptions_ keeps the two apart for TearDown. Both are saved before the variable is
        // overwritten.
        options_ = qgetenv("PGOPTIONS");
        qputenv("PGOPTIONS", "-c tivalo_no_such_server_option=1");
    }
    // The environment belongs to the whole process, so leaving the option set would make later
    // tests' PostgreSQL connections fail too.
    void TearDown() override {
        if (hadOptions_)
            qputenv("PGOPTIONS", options_);
        else
            qunsetenv("PGOPTIONS");
    }

    QString path() const { return dir_.filePath(QStringLiteral("arquivo.ini")); }
    // Replaces any earlier content. A failed assertion returns from this helper only, not from the
    // calling test.
    void write(const QString& text) const {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    // A file that cannot be opened reads as empty, so a missing file gives no lines().
    QString read() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The file's lines, blank ones dropped and line ends ignored.
    QStringList lines() const {
        QStringList out;
        // Trimming removes the carriage return of a CRLF ending, but also spaces around a value,
        // so those cannot be checked through lines().
        for (const QString& line : read().split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty()) out << line.trimmed();
        return out;
    }

    // Runs the program entry; checks what every failed start does.
    void runAndExpectTheFailedStart(const QString& settingsPath, const QStringList& errors = {}) {
        // Starts as true so that a run in which no box opens fails the check below. With several
        // boxes, the last one decides.
        bool windowShownAtTheBox = true;
        presenter_.whileOpen = [&](const ShownBox&) {
            windowShownAtTheBox = FPrincipal && FPrincipal->isVisible();
        };
        EXPECT_EQ(runProgram(settingsPath, presenter_), 1);
        EXPECT_EQ(presenter_.messages(),
                  QStringList{QString::fromUtf8(TDM1::kConnectFailedMessage)});
        EXPECT_EQ(presenter_.errors(), errors);
        EXPECT_FALSE(windowShownAtTheBox);
        for (QWidget* widget : QApplication::topLevelWidgets())
            EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
        EXPECT_EQ(FPrincipal, nullptr);
        EXPECT_EQ(DM1, nullptr);
        // The connection comes before the library's initialisation, so a failed one must leave no
        // trace in the fake.
        EXPECT_EQ(fake_termlink::countCalls("vInitialize"), 0);
        EXPECT_EQ(fake_termlink::countCalls("dll_version"), 0);
        EXPECT_EQ(fake_termlink::countCalls("tc_startserver"), 0);
    }

    // New and empty for each test, so arquivo.ini exists only once write() or the program has made
    // it.
    QTemporaryDir dir_;
    const HeldPort closed_;  // nothing listens on it for the whole test
    quint16 closedPort_ = 0;
    bool hadOptions_ = false;
    QByteArray options_;
    RecordingPresenter presenter_;
};

TEST_F(UnreachableDatabaseTest, WritesTheBPValuesAsTheyWereRead) {
    const QString longLine = QStringLiteral("Promoção de inverno em toda a loja");  // over 20
    write(QStringLiteral("; shop settings\n[bd]\nhost=127.0.0.1\nnome=tivalo\n"
                         "[dadosbanco]\nlogin=tivalo\nporta=%1\n[BP]\nline1=%2\ntimeex=0x10\n")
              .arg(closedPort_)
              .arg(longLine));

    runAndExpectTheFailedStart(path());

    // The comment and the other sections keep their places. line1 keeps all 34 characters,
    // timeex=0x10 is read as hexadecimal and comes back as 16, and the absent line2 is added with
    // its default at the end of its section.
    EXPECT_EQ(
        lines(),
        (QStringList{"; shop settings", "[bd]", "host=127.0.0.1", "nome=tivalo", "[dadosbanco]",
                     "login=tivalo", QStringLiteral("porta=%1").arg(closedPort_), "[BP]",
                     "line1=" + longLine, "timeex=16", QStringLiteral("line2=Não Perca!")}))
        << read().toStdString();
}

TEST_F(UnreachableDatabaseTest, APortThatIsNoNumberFailsTheSame) {
    // All three BP keys are present and in plain form, so the write-back must leave every line as
    // it was, the unusable port included.
    write(QStringLiteral("[dadosbanco]\nporta=abc\n[BP]\nline1=a\nline2=b\ntimeex=5\n"));
    runAndExpectTheFailedStart(path());
    EXPECT_EQ(lines(),
              (QStringList{"[dadosbanco]", "porta=abc", "[BP]", "line1=a", "line2=b", "timeex=5"}));
}

TEST_F(UnreachableDatabaseTest, WithoutASettingsFileCreatesOneWithOnlyTheBPKeys) {
    // The defaults aim at 127.0.0.1:5432 as user postgres (refused
    // whatever listens there, see the fixture).
    runAndExpectTheFailedStart(path());
    // Defaults were used for the connection as well, but only the BP section is written on
    // closing.
    EXPECT_EQ(lines(), (QStringList{"[BP]", QStringLiteral("line1=Gande Promoção"),
                                    QStringLiteral("line2=Não Perca!"), "timeex=4"}));
}

// The product refresh keeps its timer while the connection box is open: its
// tick inside the box's loop finds the connection closed and raises the error box,
// which opens once the connection box is closed, before the program ends.
TEST_F(UnreachableDatabaseTest, TheProductRefreshDuringTheConnectionBoxRaisesTheErrorBox) {
    write(QStringLiteral("[dadosbanco]\nporta=%1\n").arg(closedPort_));
    int refreshes = 0;
    bool waited = false;
    presenter_.whileOpen = [&](const ShownBox& box) {
        // The hook also runs for the error box that follows; only the connection box may wait for
        // the timer.
        if (box.kind != ShownBox::Message || !FPrincipal) return;
        auto* refresh = FPrincipal->findChild<QTimer*>(QStringLiteral("Timer3"));
        if (!refresh || !refresh->isActive()) return;
        QObject::connect(refresh, &QTimer::timeout, [&] { ++refreshes; });
        // Changing the interval of a running QTimer restarts it, so the next tick comes about 20
        // ms from here.
        refresh->setInterval(20);  // its minute, shortened
        // The box's own loop, until the refresh has ticked (bounded).
        pumpUntil([&] { return refreshes > 0; }, 30000);
        // Set even when the wait timed out, so it only proves that the timer was found running;
        // the count of refreshes proves the tick.
        waited = true;
    };
    EXPECT_EQ(runProgram(path(), presenter_), 1);
    EXPECT_TRUE(waited) << "Timer3 was not running while the connection box was open";
    EXPECT_GE(refreshes, 1);
    // Stops the test before the indexing below if a box is missing, and prints the texts that did
    // appear.
    ASSERT_EQ(presenter_.boxes.size(), 2u)
        << presenter_.texts(ShownBox::Message).join(u'|').toStdString() << " / "
        << presenter_.errors().join(u'|').toStdString();
    EXPECT_EQ(presenter_.boxes[0].kind, ShownBox::Message);
    EXPECT_EQ(presenter_.boxes[0].text, QString::fromUtf8(TDM1::kConnectFailedMessage));
    EXPECT_EQ(presenter_.boxes[1].kind, ShownBox::Error);
    EXPECT_EQ(presenter_.boxes[1].text, QStringLiteral("ConexaoBanco: Not connected."));
    EXPECT_EQ(fake_termlink::countCalls("vInitialize"), 0);
}

TEST_F(UnreachableDatabaseTest, ACloseHandlerErrorIsShownAndTheProgramStillEnds) {
    // The folder does not exist, so the settings read as missing and the defaults are tried.
    // Writing the BP values back then fails, which adds an error box while the exit code stays 1.
    const QString unwritable = dir_.filePath(QStringLiteral("no-such-folder/arquivo.ini"));
    runAndExpectTheFailedStart(
        unwritable,
        {QStringLiteral("Unable to write to %1.").arg(QDir::toNativeSeparators(unwritable))});
}

}  // namespace
}  // namespace tivalo::test
