// The terminal service without a window, end to end: the buscapreco
// executable with --service, copied into a folder of its own with its
// arquivo.ini, with no display, on a test database, with the real terminal
// library answering termsim, telling a service manager's notify socket (made
// here) how it does.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include "console_fixture.h"
#include "termsim_scan.h"

namespace tivalo::test {
namespace {

// The socket a service manager reads the service's notices from
// (NOTIFY_SOCKET): a datagram socket in `folder`.
class NotifySocket {
public:
    explicit NotifySocket(const QString& folder)
        : path_(folder + QStringLiteral("/notify")),
          fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path_.toLocal8Bit();
        if (fd_ < 0 || name.size() >= static_cast<int>(sizeof address.sun_path)) return;
        std::copy(name.begin(), name.end(), address.sun_path);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return bound_; }
    const QString& path() const { return path_; }

    // Reads every notice until one holds `wanted` or `seconds` have passed;
    // whether one did. Every notice read is kept, in order.
    bool waitFor(const QString& wanted, int seconds) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            notices_ << QString::fromUtf8(buffer, static_cast<int>(n));
            if (notices_.back().contains(wanted)) return true;
        }
        return false;
    }
    // Reads what comes within `seconds`.
    void drain(int seconds) { waitFor(QStringLiteral("\x01never"), seconds); }

    const QStringList& notices() const { return notices_; }
    int count(const QString& wanted) const {
        int n = 0;
        for (const QString& notice : notices_) n += notice.contains(wanted) ? 1 : 0;
        return n;
    }
    // The notices after the first that holds `mark`.
    QStringList after(const QString& mark) const {
        for (int i = 0; i < notices_.size(); ++i)
            if (notices_[i].contains(mark)) return notices_.mid(i + 1);
        return {};
    }

private:
    QString path_;
    int fd_;
    bool bound_ = false;
    QStringList notices_;
};

class ServiceTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        ASSERT_TRUE(folder_.isValid());
        program_ = folder_.filePath("buscapreco");
        ASSERT_TRUE(QFile::copy(QStringLiteral(TIVALO_BUSCAPRECO), program_));
        ASSERT_TRUE(
            QFile::setPermissions(program_, QFile::permissions(QStringLiteral(TIVALO_BUSCAPRECO))));
        port_ = freeLoopbackPort();
        ASSERT_NE(port_, 0);
        ASSERT_TRUE(notify_.bound()) << notify_.path().toStdString();
    }
    void TearDown() override {
        if (service_.state() != QProcess::NotRunning) {
            service_.kill();
            service_.waitForFinished(10000);
        }
        ConsoleTest::TearDown();
    }

    QString ini() const { return folder_.filePath("arquivo.ini"); }
    void writeServiceSettings() {
        writeSettings(ini(), QStringLiteral("[termlink]\nendereco=127.0.0.1\nporta=%1\n"
                                            "[BP]\nline1=Oferta\nline2=Hoje\ntimeex=3\n")
                                 .arg(port_));
    }

    // Starts the service as a service manager would: no display, the
    // notify socket and a watchdog interval of `watchdogSeconds`.
    void start(int watchdogSeconds = 2) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(display);
        env.insert("NOTIFY_SOCKET", notify_.path());
        env.insert("WATCHDOG_USEC", QString::number(watchdogSeconds * 1000000));
        service_.setProcessEnvironment(env);
        service_.setProcessChannelMode(QProcess::SeparateChannels);
        service_.start(program_, {QStringLiteral("--service")});
        ASSERT_TRUE(service_.waitForStarted(10000));
    }

    // The service's standard error so far.
    QString errors() {
        errors_ += QString::fromUtf8(service_.readAllStandardError());
        return errors_;
    }
    // Waits until the standard error holds `wanted` (at most 30 s).
    bool errorsHold(const QString& wanted) {
        QElapsedTimer clock;
        clock.start();
        while (!errors().contains(wanted) && clock.elapsed() < 30000 &&
               service_.state() == QProcess::Running)
            service_.waitForReadyRead(200);
        return errors().contains(wanted);
    }

    // Sends `signal` and waits (bounded) for the end; the exit status, or
    // -1 when it did not end.
    int stopWith(int signal) {
        ::kill(static_cast<pid_t>(service_.processId()), signal);
        if (!service_.waitForFinished(20000)) return -1;
        return service_.exitStatus() == QProcess::NormalExit ? service_.exitCode() : -1;
    }

    QTemporaryDir folder_;
    QString program_;
    quint16 port_ = 0;
    NotifySocket notify_{folder_.path()};
    QProcess service_;
    QString errors_;
};

const QStringList kCafe{QStringLiteral("CAFé TORRADO MOíDO E"), QStringLiteral("R$12.5")};

// Scans answered, terminals listed and kept alive, with no display, READY
// once, WATCHDOG while the poll runs; the settings file never written.
TEST_F(ServiceTest, ServesTheTerminalsWithoutADisplayAndSaysItIsReady) {
    writeServiceSettings();
    QFile settings(ini());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray written = settings.readAll();
    settings.close();

    // What a write cut short by a power cut left: removed at start.
    QFile left(ini() + QStringLiteral(".tmp-4194304-a8F3kQ"));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.close();

    start();
    ASSERT_TRUE(notify_.waitFor(QStringLiteral("READY=1"), 60)) << errors().toStdString();
    EXPECT_FALSE(left.exists());
    EXPECT_TRUE(errorsHold(QStringLiteral("removed 1 temporary files"))) << errors().toStdString();
    const QString ready = notify_.notices().back();
    EXPECT_TRUE(ready.contains(QStringLiteral("STATUS=serving 0 terminals")))
        << ready.toStdString();
    EXPECT_TRUE(ready.contains(QStringLiteral("3 products loaded"))) << ready.toStdString();

    // LC_ALL of the test run: the price's separator follows it.
    const std::optional<QStringList> reply =
        termsimScan(port_, {QString::fromLatin1(kCafeBarcode), "0000"});
    ASSERT_TRUE(reply) << errors().toStdString();
    const QString separator =
        reply->value(1).contains(u',') ? QStringLiteral(",") : QStringLiteral(".");
    EXPECT_EQ(*reply, (QStringList{kCafe[0], QStringLiteral("R$12") + separator + u'5', "PRODUTO",
                                   "NAO LOCALIZADO"}));

    // A terminal that stays connected is listed (the status counts it) and
    // kept alive at each refresh.
    QProcess listener;
    listener.start(QStringLiteral(TIVALO_TERMSIM),
                   {"listen", "--port", QString::number(port_), "--seconds", "8"});
    ASSERT_TRUE(notify_.waitFor(QStringLiteral("serving 1 terminals"), 30))
        << errors().toStdString();
    ASSERT_TRUE(listener.waitForFinished(30000));
    EXPECT_TRUE(
        QString::fromUtf8(listener.readAllStandardOutput()).contains(QStringLiteral("alive")));

    notify_.drain(1);
    EXPECT_EQ(notify_.count(QStringLiteral("READY=1")), 1);
    EXPECT_GE(notify_.count(QStringLiteral("WATCHDOG=1")), 2) << "every half second, from the poll";

    EXPECT_EQ(stopWith(SIGTERM), 0) << errors().toStdString();
    notify_.drain(1);
    EXPECT_EQ(notify_.count(QStringLiteral("STOPPING=1")), 1);
    EXPECT_EQ(notify_.after(QStringLiteral("STOPPING=1")).count(QStringLiteral("WATCHDOG=1")), 0);
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll(), written) << "the service never writes arquivo.ini";
}

TEST_F(ServiceTest, SigtermAndSigintEndItInOrderWithStatusZero) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        writeServiceSettings();
        errors_.clear();
        start();
        ASSERT_TRUE(notify_.waitFor(QStringLiteral("READY=1"), 60)) << errors().toStdString();
        ASSERT_TRUE(termsimScan(port_, {QString::fromLatin1(kCafeBarcode)}));
        EXPECT_EQ(stopWith(signal), 0) << errors().toStdString();
        EXPECT_TRUE(errors().contains(QStringLiteral("stopped"))) << errors().toStdString();
        EXPECT_FALSE(termsimScan(port_, {QString::fromLatin1(kCafeBarcode)}))
            << "the server is gone";
    }
}

// The database down at start: status 1, the box's text and its reason on
// the log, no READY; nothing written.
TEST_F(ServiceTest, ADatabaseDownAtStartEndsItWithStatusOneAndTheReason) {
    const quint16 closed = freeLoopbackPort();
    ASSERT_NE(closed, 0);
    QFile file(ini());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("[bd]\nhost=127.0.0.1\nnome=tivalo\n[dadosbanco]\nlogin=tivalo\n"
                              "porta=%1\n[termlink]\nendereco=127.0.0.1\nporta=%2\n")
                   .arg(closed)
                   .arg(port_)
                   .toUtf8());
    file.close();
    start();
    ASSERT_TRUE(service_.waitForFinished(60000));
    EXPECT_EQ(service_.exitCode(), 1);
    const QString log = errors();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Não foi possível estabelecer conexão com o Banco de dados!")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(
        QStringLiteral("reason: database tivalo on 127.0.0.1 port %1 as tivalo: ").arg(closed)))
        << log.toStdString();
    notify_.drain(0);
    EXPECT_EQ(notify_.count(QStringLiteral("READY=1")), 0);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("[BP]")) << "nothing written to arquivo.ini";
}

// No settings file beside the program: the log names it, with the
// defaults, before the connection to them is tried (refused here).
TEST_F(ServiceTest, AMissingSettingsFileIsNamedBeforeTheConnection) {
    // Whatever listens on the defaults' 127.0.0.1:5432 refuses the session.
    const QByteArray options = qgetenv("PGOPTIONS");
    const bool hadOptions = qEnvironmentVariableIsSet("PGOPTIONS");
    qputenv("PGOPTIONS", "-c tivalo_no_such_server_option=1");
    start();
    ASSERT_TRUE(service_.waitForFinished(60000));
    if (hadOptions)
        qputenv("PGOPTIONS", options);
    else
        qunsetenv("PGOPTIONS");
    EXPECT_EQ(service_.exitCode(), 1);
    const QString log = errors();
    const QString notice = QFileInfo(folder_.path()).canonicalFilePath() +
                           QStringLiteral(
                               "/arquivo.ini: no such settings file; using the defaults "
                               "(postgres@127.0.0.1:5432, database tivalo)");
    const qsizetype named = log.indexOf(notice);
    const qsizetype box =
        log.indexOf(QStringLiteral("Não foi possível estabelecer conexão com o Banco de dados!"));
    EXPECT_GE(named, 0) << log.toStdString();
    EXPECT_LT(named, box) << log.toStdString();
    EXPECT_EQ(log.count(notice), 1) << log.toStdString();
}

// A reload that fails is one line in the log and a status that says so;
// the poll goes on answering from the last list, the next reload mends it.
// SIGHUP runs the reload at once.
TEST_F(ServiceTest, AFailingReloadIsOneLineAndTheNextReloadMendsIt) {
    writeServiceSettings();
    start();
    ASSERT_TRUE(notify_.waitFor(QStringLiteral("READY=1"), 60)) << errors().toStdString();

    // Whole seconds, as the notice gives the outage's start.
    const QDateTime beforeOutage = QDateTime::currentDateTime().addMSecs(-1000);
    db_->query("alter table produto rename to produto_away");
    ::kill(static_cast<pid_t>(service_.processId()), SIGHUP);
    ASSERT_TRUE(notify_.waitFor(QStringLiteral("failed: "), 30)) << errors().toStdString();
    const QDateTime afterFailure = QDateTime::currentDateTime();
    EXPECT_TRUE(notify_.notices().back().contains(QStringLiteral("3 products loaded")))
        << "the last good list stays";
    ASSERT_TRUE(errorsHold(QStringLiteral("produto\" does not exist"))) << errors().toStdString();
    EXPECT_EQ(errors().count(QStringLiteral("does not exist")), 1);
    EXPECT_EQ(
        termsimScan(port_, {QString::fromLatin1(kCafeBarcode)}).value_or(QStringList{}).value(0),
        kCafe[0])
        << "answered from the last list";

    db_->query(
        "alter table produto_away rename to produto;"
        "update produto set preco = 13.75 where codproduto = 1");
    ::kill(static_cast<pid_t>(service_.processId()), SIGHUP);
    ASSERT_TRUE(errorsHold(QStringLiteral("QProduto: the database answers again, down since ")))
        << errors().toStdString();
    EXPECT_EQ(errors().count(QStringLiteral("the database answers again")), 1);
    const QRegularExpressionMatch since =
        QRegularExpression(QStringLiteral("down since (\\S+ \\S+) ")).match(errors());
    ASSERT_TRUE(since.hasMatch());
    const QDateTime outage =
        QDateTime::fromString(since.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_TRUE(outage >= beforeOutage && outage <= afterFailure)
        << "the outage began with the failed reload: " << since.captured(1).toStdString();
    EXPECT_TRUE(errorsHold(QStringLiteral("(1 failed reloads): 3 products")))
        << errors().toStdString();
    ASSERT_TRUE(notify_.waitFor(QStringLiteral(": ok"), 30));
    const std::optional<QStringList> reply =
        termsimScan(port_, {QString::fromLatin1(kCafeBarcode)});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->value(1).startsWith(QStringLiteral("R$13")))
        << reply->join('|').toStdString();
    EXPECT_EQ(stopWith(SIGTERM), 0);
}

// buscapreco --check through the program: clean before the service starts,
// the terminal port in use once it runs.
TEST_F(ServiceTest, TheCheckSaysWhetherTheConsoleWouldStart) {
    writeServiceSettings();
    const auto check = [this](const QString& wantedLine) {
        QProcess checker;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(display);
        checker.setProcessEnvironment(env);
        checker.start(program_, {QStringLiteral("--check")});
        EXPECT_TRUE(checker.waitForFinished(60000));
        const QString out = QString::fromUtf8(checker.readAllStandardOutput());
        EXPECT_TRUE(out.contains(wantedLine)) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("Product query: 3 rows in "))) << out.toStdString();
        EXPECT_FALSE(out.contains(server_->password)) << "never the password";
        return checker.exitCode();
    };
    EXPECT_EQ(check(QStringLiteral("Result: the console would start cleanly")), 0);
    start();
    ASSERT_TRUE(notify_.waitFor(QStringLiteral("READY=1"), 60)) << errors().toStdString();
    EXPECT_EQ(check(QStringLiteral("Terminal server: ")), 1);
    EXPECT_EQ(stopWith(SIGTERM), 0);
}

// With the change log installed, the service follows it and a committed
// price reaches a terminal's reply long before the minute's reload.
TEST_F(ServiceTest, AChangedPriceReachesTheTerminalsThroughTheChangeLog) {
    QFile script(QStringLiteral(TIVALO_CHANGE_LOG_SQL));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    db_->query(script.readAll().toStdString());
    writeServiceSettings();
    start();
    ASSERT_TRUE(notify_.waitFor(QStringLiteral("READY=1"), 60)) << errors().toStdString();
    ASSERT_TRUE(errorsHold(QStringLiteral("catalogue changes: following the change log")))
        << errors().toStdString();

    db_->query(
        "update produto set preco = 13.75 where codproduto = (select codproduto from "
        "codigobarra where codigobarra = $1)",
        {kCafeBarcode});
    QElapsedTimer clock;
    clock.start();
    std::optional<QStringList> reply;
    do {
        reply = termsimScan(port_, {QString::fromLatin1(kCafeBarcode)});
    } while ((!reply || !reply->value(1).startsWith(QStringLiteral("R$13"))) &&
             clock.elapsed() < 20000);
    ASSERT_TRUE(reply) << errors().toStdString();
    EXPECT_TRUE(reply->value(1).endsWith(QStringLiteral("75")) &&
                reply->value(1).startsWith(QStringLiteral("R$13")))
        << reply->value(1).toStdString() << "\n"
        << errors().toStdString();
    EXPECT_EQ(stopWith(SIGTERM), 0) << errors().toStdString();
}

// One console per settings file, whichever runs first; a lock left by a
// process killed with SIGKILL never blocks the next start.
class InstanceTest : public ServiceTest {
protected:
    void TearDown() override {
        if (window_.state() != QProcess::NotRunning) {
            window_.kill();
            window_.waitForFinished(10000);
        }
        ServiceTest::TearDown();
    }

    // Starts the window offscreen on the same folder.
    void startWindow(QProcess& window) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::SeparateChannels);
        window.start(program_, {});
        ASSERT_TRUE(window.waitForStarted(10000));
    }
    // Waits (at most 60 s) until a scan is answered.
    bool answers() {
        for (int attempt = 0; attempt < 120; ++attempt) {
            if (termsimScan(port_, {QString::fromLatin1(kCafeBarcode)})) return true;
            QThread::msleep(250);
        }
        return false;
    }
    // The standard error of `process` once it holds `wanted`, or after 30 s.
    static QString errorsOf(QProcess& process, const QString& wanted) {
        QString text;
        QElapsedTimer clock;
        clock.start();
        while (!text.contains(wanted) && clock.elapsed() < 30000) {
            process.waitForReadyRead(200);
            text += QString::fromUtf8(process.readAllStandardError());
            if (process.state() == QProcess::NotRunning) {
                text += QString::fromUtf8(process.readAllStandardError());
                break;
            }
        }
        return text;
    }
    QString refusal(qint64 pid, const char* mode) const {
        return QStringLiteral("O console já está em execução (processo %1, modo %2) com %3.")
            .arg(pid)
            .arg(QLatin1String(mode))
            .arg(QFileInfo(ini()).canonicalFilePath());
    }

    QProcess window_;
};

TEST_F(InstanceTest, TheServiceIsRefusedWhileTheWindowRuns) {
    writeServiceSettings();
    startWindow(window_);
    ASSERT_TRUE(answers());
    start();
    ASSERT_TRUE(service_.waitForFinished(30000));
    EXPECT_EQ(service_.exitCode(), 1);
    EXPECT_TRUE(errors().contains(refusal(window_.processId(), "window")))
        << errors().toStdString();
    EXPECT_TRUE(answers()) << "the window still serves";
}

// The second window's box waits for an operator: its line is what the test
// reads, and the first keeps serving alone.
TEST_F(InstanceTest, AWindowIsRefusedWhileTheServiceOrAnotherWindowRuns) {
    for (const bool serviceFirst : {true, false}) {
        SCOPED_TRACE(serviceFirst ? "service, then window" : "window, then window");
        writeServiceSettings();
        QProcess first;
        qint64 firstPid = 0;
        if (serviceFirst) {
            start();
            ASSERT_TRUE(notify_.waitFor(QStringLiteral("READY=1"), 60)) << errors().toStdString();
            firstPid = service_.processId();
        } else {
            startWindow(first);
            ASSERT_TRUE(answers());
            firstPid = first.processId();
        }
        QProcess second;
        startWindow(second);
        const QString expected = refusal(firstPid, serviceFirst ? "service" : "window");
        EXPECT_TRUE(errorsOf(second, expected).contains(expected));
        EXPECT_TRUE(answers());
        second.kill();
        second.waitForFinished(10000);
        if (serviceFirst) {
            EXPECT_EQ(stopWith(SIGTERM), 0);
        } else {
            first.kill();
            first.waitForFinished(10000);
        }
    }
}

TEST_F(InstanceTest, ALockLeftByAKilledProcessNeverBlocksTheNextStart) {
    writeServiceSettings();
    start();
    ASSERT_TRUE(notify_.waitFor(QStringLiteral("READY=1"), 60)) << errors().toStdString();
    service_.kill();  // SIGKILL
    ASSERT_TRUE(service_.waitForFinished(10000));
    errors_.clear();
    start();
    ASSERT_TRUE(notify_.waitFor(QStringLiteral("READY=1"), 60)) << errors().toStdString();
    EXPECT_TRUE(answers());
    EXPECT_EQ(stopWith(SIGTERM), 0);
}

}  // namespace
}  // namespace tivalo::test
