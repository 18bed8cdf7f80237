// The program itself, end to end: the buscapreco executable copied into a
// folder of its own with its arquivo.ini, on a test database, with the real
// terminal library listening on loopback, answering a simulated terminal.
#include <arpa/inet.h>
#include <locale.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "console_fixture.h"
#include "held_port.h"
#include "termsim_scan.h"

namespace tivalo::test {
namespace {

// The tests here share one console process and the standard error read from it. A test starts
// console_ itself and may leave it running, because TearDown ends it. The --check test uses a
// QProcess of its own instead and takes only the test database from the base fixture.
class ProgramTest : public ConsoleTest {
protected:
    void TearDown() override {
        // A failed ASSERT returns from the test at once, and a console with an open box does not
        // end by itself, so the process can still be running here. It is ended before the base
        // fixture takes down what it set up.
        if (console_.state() != QProcess::NotRunning) {
            console_.kill();
            console_.waitForFinished(10000);
        }
        ConsoleTest::TearDown();
    }

    // A copy of the executable in `folder`, which holds its arquivo.ini;
    // empty when it could not be made.
    static QString copyProgram(const QTemporaryDir& folder) {
        const QString program = folder.filePath("buscapreco");
        // QFile::copy does not overwrite, so the folder must not hold a program of that name yet.
        // The permissions are set from the original so that the copy can be executed. ASSERT_*
        // cannot be used in a function that returns a value, so a failure is reported as an empty
        // string, which the callers assert on.
        if (!QFile::copy(QStringLiteral(TIVALO_BUSCAPRECO), program) ||
            !QFile::setPermissions(program, QFile::permissions(QStringLiteral(TIVALO_BUSCAPRECO))))
            return {};
        return program;
    }

    // Starts `program` offscreen, its standard error read by the test.
    void startOffscreen(const QString& program) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        console_.setProcessEnvironment(env);
        // Keeps standard output apart, so that errorLinesUntil sees nothing but standard error.
        console_.setProcessChannelMode(QProcess::SeparateChannels);
        // No argument and no working directory is given: the program has to find arquivo.ini from
        // its own location, which is why each test runs a copy in its own folder.
        console_.start(program, {});
    }

    // The console's standard error lines so far, once they hold a line with
    // `wanted`, or after 30 s (a box waits for the operator, so the console
    // does not end by itself).
    QStringList errorLinesUntil(const QString& wanted) {
        QElapsedTimer clock;
        clock.start();
        // Text from an earlier call counts too, so a line already read returns at once. The state
        // check ends the wait early when the console exits.
        while (!errors_.contains(wanted) && clock.elapsed() < 30000 &&
               console_.state() == QProcess::Running) {
            // The short wait lets the loop look at the clock and the state again about five times
            // a second. It also makes QProcess take in the output, as no event loop runs in the
            // test.
            console_.waitForReadyRead(200);
            errors_ += QString::fromUtf8(console_.readAllStandardError());
        }
        // Dropping empty parts removes the one after the last newline, and keeps a blank line from
        // coming between two lines that holdsInTurn wants side by side.
        return errors_.split(u'\n', Qt::SkipEmptyParts);
    }

    // Returns void because ASSERT_* needs it: a failed one leaves this function and is recorded
    // against the running test, so callers have no result to check.
    void answersATerminalInLocale(const char* lcAll, const char* price);

    // Started at most once in a test, either by startOffscreen or by answersATerminalInLocale.
    QProcess console_;
    quint16 port_ = 0;
    // Reading standard error empties QProcess's buffer, so the text is gathered here. It stays
    // whole for checks made after errorLinesUntil has returned.
    QString errors_;
};

// "2026-03-04 05:06:07.089 " before each box's line.
const QString kTimeStamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");

// Whether `lines` holds `first` and, right after it, `second` (regular
// expressions of whole lines).
bool holdsInTurn(const QStringList& lines, const QString& first, const QString& second) {
    // Anchored at both ends: a line with anything before or after the expected text does not
    // match, so the time stamp has to be part of the pattern.
    const QRegularExpression a(QRegularExpression::anchoredPattern(first));
    const QRegularExpression b(QRegularExpression::anchoredPattern(second));
    // Stops one short of the end because each step looks at a pair: three lines give the pairs 0-1
    // and 1-2, while an empty list or a single line gives none and the result is false.
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (a.match(lines[i]).hasMatch() && b.match(lines[i + 1]).hasMatch()) return true;
    return false;
}

// The program run with LC_ALL=`lcAll` answers the coffee (12.50 in the test
// database) with `price`: the locale's decimal separator.
void ProgramTest::answersATerminalInLocale(const char* lcAll, const char* price) {
    // A locale the C library lacks would test nothing of it.
    const locale_t installed = ::newlocale(LC_ALL_MASK, lcAll, locale_t{});
    // newlocale only builds a locale object and leaves the test process's own locale alone. It
    // returns a null one when the system lacks the name.
    ASSERT_NE(installed, locale_t{})
        << "the locale " << lcAll << " is not installed (scripts/setup generates it)";
    ::freelocale(installed);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = copyProgram(folder);
    ASSERT_FALSE(program.isEmpty());
    port_ = freeLoopbackPort();
    ASSERT_NE(port_, 0);
    const QString ini = folder.filePath("arquivo.ini");
    // The settings name the port chosen just above, the same one that the scans below connect to.
    writeSettings(ini, QStringLiteral("[termlink]\nendereco=127.0.0.1\nporta=%1\n"
                                      "[BP]\nline1=Oferta\nline2=Hoje\ntimeex=3\n")
                           .arg(port_));
    QFile settings(ini);
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    // The bytes as they stand on disk before the start, kept for the comparison at the end.
    const QByteArray written = settings.readAll();
    // The same QFile is opened again after the console has ended, and open fails on a file that is
    // still open.
    settings.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // LC_ALL overrides LANG and the other LC_ variables, so the result does not depend on the
    // locale of the machine that runs the tests.
    env.insert("LC_ALL", QString::fromLatin1(lcAll));
    console_.setProcessEnvironment(env);
    // Nothing in this test reads the console's output. Forwarding it puts its messages beside the
    // test's own, where they help to explain a failure.
    console_.setProcessChannelMode(QProcess::ForwardedChannels);
    console_.start(program, {});
    ASSERT_TRUE(console_.waitForStarted(10000));

    // Until the start-up has connected the database and started the server.
    std::optional<QStringList> reply;
    // Up to 120 tries with 250 ms between them, so at least 30 s for the start-up, plus the time
    // the scans take. The first reply ends the loop.
    for (int attempt = 0; attempt < 120 && !reply; ++attempt) {
        ASSERT_EQ(console_.state(), QProcess::Running) << "the console ended";
        // An empty optional means that no reply came, which is expected while the server is not
        // yet listening.
        reply = termsimScan(port_, {QString::fromLatin1(kCafeBarcode)});
        if (!reply) QThread::msleep(250);
    }
    // Has to be an ASSERT, since the next check dereferences the optional.
    ASSERT_TRUE(reply) << "no price reply from the console";
    // The texts are compared exactly: é and í stay in lower case among the capitals, and the 12.50
    // of the database loses its last zero.
    EXPECT_EQ(*reply,
              (QStringList{QStringLiteral("CAFé TORRADO MOíDO E"), QString::fromLatin1(price)}));

    // A barcode that is not in the database still gets an answer, in two lines. An empty optional
    // never equals a list, so a missing reply fails here too.
    EXPECT_EQ(termsimScan(port_, {QStringLiteral("0000")}),
              (QStringList{"PRODUTO", "NAO LOCALIZADO"}));

    // Ended from outside (as at a logoff): the close handler does not run.
    console_.terminate();
    // The file is read again only after the process has ended, when the console can no longer
    // write to it.
    ASSERT_TRUE(console_.waitForFinished(10000));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll(), written) << "arquivo.ini is not written";
}

TEST_F(ProgramTest, StartsFromItsOwnFolderAndAnswersATerminalInTheBrazilianLocale) {
    answersATerminalInLocale("pt_BR.UTF-8", "R$12,5");
}

TEST_F(ProgramTest, StartsFromItsOwnFolderAndAnswersATerminalInTheCLocale) {
    answersATerminalInLocale("C", "R$12.5");
}

// The box of a failed connection is written to standard error as it opens,
// then where the connection was tried and libpq's reason, with no password.
TEST_F(ProgramTest, AnUnreachableDatabaseIsWrittenToStandardErrorWithItsReason) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = copyProgram(folder);
    ASSERT_FALSE(program.isEmpty());
    // The port is only found free, not held: with nothing listening on it, the connection is
    // refused at once instead of timing out.
    const quint16 closed = freeLoopbackPort();
    ASSERT_NE(closed, 0);
    // A text that occurs nowhere else, so finding it in the output can only mean that the password
    // was written.
    const QString password = QStringLiteral("pw-4711-never-shown");
    QFile ini(folder.filePath("arquivo.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Written directly, because the connection itself has to fail here. The arg calls fill the
    // marks in turn, first %1 with the password, then %2 with the port.
    ini.write(QStringLiteral("[bd]\nhost=127.0.0.1\nnome=tivalo\n[dadosbanco]\nlogin=tivalo\n"
                             "senha=%1\nporta=%2\n")
                  .arg(password)
                  .arg(closed)
                  .toUtf8());
    // Flushes the text to disk before the console starts and reads it.
    ini.close();

    startOffscreen(program);
    ASSERT_TRUE(console_.waitForStarted(10000));
    // The reason is the second of the two lines, so once it has come the box's line has come as
    // well.
    const QStringList lines = errorLinesUntil(QStringLiteral("reason: "));
    // The single arg fills both %1 marks, so the port in the program's own words and the one in
    // libpq's message must be the same. The dots of the address are escaped because these are
    // regular expressions.
    EXPECT_TRUE(holdsInTurn(
        lines,
        kTimeStamp + QStringLiteral("Não foi possível estabelecer conexão com o Banco de dados!"),
        kTimeStamp + QStringLiteral("reason: database tivalo on 127\\.0\\.0\\.1 port %1 as tivalo: "
                                    ".*port %1 failed: Connection refused.*")
                         .arg(closed)))
        << lines.join('\n').toStdString();
    // Looks at the whole text read, not just the two lines matched above.
    EXPECT_FALSE(errors_.contains(password)) << errors_.toStdString();
}

// A server start that fails: its box, then the terminal library's reason.
TEST_F(ProgramTest, AServerStartThatFailsIsWrittenToStandardErrorWithItsReason) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = copyProgram(folder);
    ASSERT_FALSE(program.isEmpty());
    // Lives until the end of the test, so the port stays taken during the console's attempt to
    // listen on it.
    const HeldPort taken(HeldPort::For::kInUse);
    ASSERT_NE(taken.port(), 0);
    // The same helper as in the tests that get a price, so the database connection works and the
    // taken port is what fails.
    writeSettings(folder.filePath("arquivo.ini"),
                  QStringLiteral("[termlink]\nendereco=127.0.0.1\nporta=%1\n").arg(taken.port()));

    startOffscreen(program);
    ASSERT_TRUE(console_.waitForStarted(10000));
    const QStringList lines = errorLinesUntil(QStringLiteral("reason: "));
    EXPECT_TRUE(
        holdsInTurn(lines, kTimeStamp + QStringLiteral("Falha ao Iniciar Servidor"),
                    kTimeStamp + QStringLiteral("reason: termlink: cannot listen on "
                                                "127\\.0\\.0\\.1:%1: Address already in use")
                                     .arg(taken.port())))
        << lines.join('\n').toStdString();
}

// buscapreco --check FILE, the real program on a file of each kind: its
// findings with the file's name and line, the steps that fail, and the
// status. "Service running": another process holds the file's instance
// lock as the service does (instance_lock_probe), and the check names it.
TEST_F(ProgramTest, TheCheckOfAFileNamesEachFaultAndGivesItsStatus) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Neither the usual name nor a place beside the program: the path reaches the check only as
    // the argument after --check.
    const QString file = folder.filePath(QStringLiteral("arquivo.ini.new"));
    // Held for the whole test so that no other program can start listening on it, while
    // connections to it are still refused, as the "unreachable server" case expects.
    const HeldPort closed;
    ASSERT_NE(closed.port(), 0) << closed.error();
    const quint16 terminalPort = freeLoopbackPort();
    ASSERT_NE(terminalPort, 0);
    const QString termlink =
        QStringLiteral("[termlink]\nendereco=127.0.0.1\nporta=%1\n").arg(terminalPort);
    const QString good = QStringLiteral(
                             "[bd]\nhost=%1\nnome=%2\n[dadosbanco]\nlogin=%3\n"
                             "senha=%4\nporta=%5\n")
                             .arg(server_->host, db_->name(), server_->user, server_->password)
                             .arg(server_->port) +
                         termlink;
    // The same text with the port left open: the four-value arg replaces %1 to %4 at once, and a
    // later arg fills %5, the lowest mark left, with a number or with text such as "abc".
    const QString withPort = QStringLiteral(
                                 "[bd]\nhost=%1\nnome=%2\n[dadosbanco]\nlogin=%3\n"
                                 "senha=%4\nporta=%5\n")
                                 .arg(server_->host, db_->name(), server_->user, server_->password);
    // The path goes into regular expressions, where its dots would otherwise match any character.
    const QString at = QRegularExpression::escape(file) + QStringLiteral(":");
    // Matched as a whole line, so it does not accept the longer result that goes on with "once the
    // running console".
    const QString cleanly = QStringLiteral("Result: the console would start cleanly");
    // Taken by this test, not by the console that holds the lock.
    const HeldPort taken(HeldPort::For::kInUse);
    ASSERT_NE(taken.port(), 0) << taken.error();
    // Takes the place of termlink in the last case, where the lock holder is not the one that has
    // the port, so the check must fail.
    const QString takenPort =
        QStringLiteral("[termlink]\nendereco=127.0.0.1\nporta=%1\n").arg(taken.port());
    const struct {
        const char* name;
        std::optional<QString> settings;  // nullopt: no file
        // Whether a process holds the lock of this settings file, in the mode "service", while the
        // check runs.
        bool serviceRuns;
        int status;
        // The output may have further lines between these; they are passed over.
        QStringList lines;  // each a whole line of the output, in this order
    } cases[] = {
        {"good file",
         good,
         false,
         0,
         {"Settings file: " + QRegularExpression::escape(file) + " \\(UTF-8, 10 lines\\)",
          "Settings: 0 errors, 0 warnings", "Running console: none on .*", "Connection: connected",
          "Product query: 3 rows in .* ms",
          "Terminal server: 127\\.0\\.0\\.1:\\d+ is free to listen on", cleanly}},
        {"missing file",
         std::nullopt,
         false,
         1,
         {"Settings file: " + QRegularExpression::escape(file) +
              ": no such settings file; using the defaults .*",
          "Result: the console would not start cleanly \\(settings file.*"}},
        {"unknown key",
         good + "[BP]\ntimeex=5\nlinha1=Oferta\n",
         false,
         1,
         {at + "13: error: \\[BP\\] linha1: unknown key; the program ignores it \\(\\[BP\\] has "
               "line1, line2, timeex\\)",
          "Settings: 1 error, 0 warnings", "Connection: connected",
          "Result: the console would not start cleanly \\(settings file\\)"}},
        {"bad port",
         withPort.arg(QStringLiteral("abc")) + termlink,
         false,
         1,
         {at + "7: error: \\[dadosbanco\\] porta=abc: not a port number \\(integer text from 1 "
               "to 65535\\); the connection to the database fails, so the console does not open "
               "and the terminals get no price\\. Write the port .*",
          "Connection: failed: 'abc' is not a valid integer value \u2014 the console would not "
          "open, and the terminals would get no price\\. Check that the database server at .*, "
          "port abc, .*",
          "Result: the console would not start cleanly \\(settings file, connection, "
          "configuration query, product query\\)"}},
        {"unreachable server",
         withPort.arg(closed.port()) + termlink,
         false,
         1,
         {"Settings: 0 errors, 0 warnings",
          QStringLiteral("Connection: failed: .*port %1 failed: Connection refused.*")
              .arg(closed.port()),
          "Result: the console would not start cleanly \\(connection, configuration query, "
          "product query\\)"}},
        {"refused login",
         QString(good).replace("senha=" + server_->password, QStringLiteral("senha=errada")),
         false,
         1,
         {"Database: .*; password: senha in the settings file",
          "Connection: failed: .*password authentication failed for user.*",
          "Result: the console would not start cleanly \\(connection, configuration query, "
          "product query\\)"}},
        {"service running",
         good,
         true,
         0,
         {"Running console: process \\d+, mode service, on " + QRegularExpression::escape(file),
          "Connection: connected", "Terminal server: 127\\.0\\.0\\.1:\\d+ is free to listen on",
          "Result: the console would start cleanly once the running console \\(process \\d+, "
          "mode service\\) has stopped"}},
        {"service running, its port another program's",
         withPort.arg(server_->port) + takenPort,
         true,
         1,
         {"Running console: process \\d+, mode service, on " + QRegularExpression::escape(file),
          QStringLiteral("Terminal server: cannot listen on 127\\.0\\.0\\.1:%1: Address already "
                         "in use \u2014 no terminal could reach the console, .*")
              .arg(taken.port()),
          "Result: the console would not start cleanly \\(terminal server\\)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the file of the case before, so that "missing file" really finds none.
        QFile::remove(file);
        if (c.settings) {
            // Closed at the end of this block, which puts the text on disk before the lock holder
            // or the check opens the file.
            QFile settings(file);
            ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
            settings.write(c.settings->toUtf8());
        }
        // Declared outside the condition so that it outlives the check. If an ASSERT returns
        // early, its destructor kills the process.
        QProcess service;
        if (c.serviceRuns) {
            service.start(QStringLiteral(TIVALO_INSTANCE_LOCK_PROBE),
                          {file, QStringLiteral("service"), QStringLiteral("hold")});
            // The probe's line says that it has the lock. Without this wait the check could run
            // first and find no running console.
            ASSERT_TRUE(service.waitForReadyRead(10000));
            ASSERT_EQ(service.readLine(), "held\n");
        }
        QProcess check;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Whatever display the test run itself has is hidden, so the check has to do without one.
        for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(display));
        check.setProcessEnvironment(env);
        check.start(QStringLiteral(TIVALO_BUSCAPRECO), {QStringLiteral("--check"), file});
        ASSERT_TRUE(check.waitForFinished(60000));
        const QString out = QString::fromUtf8(check.readAllStandardOutput());
        // The exit code means something only after a normal exit, so a crash is caught on its own.
        EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(check.exitCode(), c.status) << out.toStdString();
        const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
        // Not set back between the expected lines, which is what checks their order: a line that
        // appears only before an earlier match is not found.
        qsizetype from = 0;
        for (const QString& wanted : c.lines) {
            const QRegularExpression line(QRegularExpression::anchoredPattern(wanted));
            while (from < lines.size() && !line.match(lines[from]).hasMatch()) ++from;
            // Reaching the end means that no line matched. The expected lines after it then fail
            // as well, so the first failure is the one to read.
            EXPECT_LT(from, lines.size())
                << "no line (in turn) " << wanted.toStdString() << " in:\n"
                << out.toStdString();
        }
        EXPECT_FALSE(out.contains(server_->password)) << "never the password";
        if (c.serviceRuns) {
            // End of input is what lets the probe finish. Waiting for its end keeps its lock from
            // reaching into the next case, which uses the same path.
            service.closeWriteChannel();
            EXPECT_TRUE(service.waitForFinished(10000));
        }
    }
}

// --help and --version answer without a display; other arguments, and
// anything after --service or --check, are refused with status 2. The
// window without a display says so, and that --service needs none, with
// status 1 (Qt would abort).
TEST(ProgramArguments, HelpAndVersionAnswerWithoutADisplayAndOthersAreRefused) {
    // A plain TEST without the fixture: none of these cases gets as far as needing the database.
    const struct {
        QStringList arguments;
        int status;
        // Empty here means that nothing at all may be written, not that any text will do.
        const char* out;  // how standard output starts
        const char* err;  // how standard error starts
    } cases[] = {
        {{"--help"},
         0,
         "Usage: buscapreco [--service | --check [FILE] | --help | --version]\n",
         ""},
        {{"--version"}, 0, "buscapreco (Tivalo Busca Preço) " TIVALO_VERSION "\n", ""},
        {{"--start"}, 2, "", "buscapreco: unknown argument '--start'\nTry 'buscapreco --help'.\n"},
        {{"-platform", "offscreen"}, 2, "", "buscapreco: unknown argument '-platform'\n"},
        {{"--help", "--version"}, 2, "", "buscapreco: unexpected argument '--version'\n"},
        {{"--service", "--check"}, 2, "", "buscapreco: unexpected argument '--check'\n"},
        {{"--check", "x", "y"}, 2, "", "buscapreco: unexpected argument 'y'\n"},
        {{""}, 2, "", "buscapreco: unknown argument ''\n"},
        {{},
         1,
         "",
         "buscapreco: there is no display to open the window on (neither DISPLAY nor "
         "WAYLAND_DISPLAY is set); buscapreco --service serves the terminals without one\n"},
    };
    for (const auto& c : cases) {
        // Used only in failure messages. One empty argument and no argument both give an empty
        // name; the expected status, 2 or 1, tells them apart.
        const std::string name = c.arguments.join(' ').toStdString();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too, since a value such as offscreen would let the window open
        // without a display.
        for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(display));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TIVALO_BUSCAPRECO), c.arguments);
        ASSERT_TRUE(program.waitForFinished(30000)) << name;
        // An abort inside Qt would also count as finished, but as a crash, so it fails here.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << name;
        EXPECT_EQ(program.exitCode(), c.status) << name;
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());
        // Both sides are decoded before the cut, so the length counts characters and not bytes:
        // the ç of "Preço" is two bytes in UTF-8 but one place here.
        EXPECT_EQ(out.left(QString::fromUtf8(c.out).size()), QString::fromUtf8(c.out)) << name;
        // The comparison above passes for an empty expected text whatever was written, as it then
        // compares two empty strings. This line demands silence in that case and some output in
        // the others.
        EXPECT_EQ(out.isEmpty(), !*c.out) << name;
        EXPECT_EQ(err.left(QString::fromUtf8(c.err).size()), QString::fromUtf8(c.err)) << name;
        // With the same rule for standard error, an accepted option must leave it empty and a
        // refusal must leave standard output empty.
        EXPECT_EQ(err.isEmpty(), !*c.err) << name;
    }
}

}  // namespace
}  // namespace tivalo::test
