// The terminal service without a window, end to end: the buscapreco
// executable with --service, copied into a folder of its own with its
// arquivo.ini, with no display, on a test database, with the real terminal
// library answering termsim, telling a service manager's notify socket (made
// here) how it does.
#include <netinet/in.h>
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
#include <algorithm>
#include <cstring>

#include "console_fixture.h"
#include "settings_file.h"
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
        // The kernel's time of arrival of each notice, whenever the test
        // reads it.
        const int on = 1;
        bound_ = bound_ && ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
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
    bool waitFor(const QString& wanted, int seconds) { return waitForMs(wanted, seconds * 1000); }
    bool waitForMs(const QString& wanted, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            iovec data{buffer, sizeof buffer};
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &message, 0);
            if (n <= 0) continue;
            qint64 arrived = -1;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec when{};
                    std::memcpy(&when, CMSG_DATA(c), sizeof when);
                    arrived = when.tv_sec * 1000 + when.tv_nsec / 1000000;
                }
            }
            notices_ << QString::fromUtf8(buffer, static_cast<int>(n));
            arrivals_ << arrived;
            if (notices_.back().contains(wanted)) return true;
        }
        return false;
    }
    // Reads what comes within `seconds`.
    void drain(int seconds) { waitFor(QStringLiteral("\x01never"), seconds); }
    // The same in ms. A service whose notices go unread for long is held in
    // sd_notify (the kernel queues only a few datagrams), so a test that
    // waits for anything reads them meanwhile.
    void drainMs(int ms) { waitForMs(QStringLiteral("\x01never"), ms); }

    const QStringList& notices() const { return notices_; }
    // The longest time in ms between two notices that hold `wanted`, from
    // the first to the last (0 with fewer than two).
    qint64 longestGap(const QString& wanted) const {
        qint64 longest = 0;
        qint64 last = -1;
        for (int i = 0; i < notices_.size(); ++i) {
            if (!notices_[i].contains(wanted)) continue;
            if (last >= 0) longest = std::max(longest, arrivals_[i] - last);
            last = arrivals_[i];
        }
        return longest;
    }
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
    QList<qint64> arrivals_;  // ms of the real-time clock, one a notice
};

// A socket listening on 127.0.0.1:port while it lives.
class HeldPort {
public:
    explicit HeldPort(quint16 port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        held_ = fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd_, 1) == 0;
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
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
               service_.state() == QProcess::Running) {
            notify_.drainMs(100);
            service_.waitForReadyRead(100);
        }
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
    const QString ready = notify_.notices().filter(QStringLiteral("READY=1")).value(0);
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
    for (int wait = 0; wait < 100 && !listener.waitForFinished(100); ++wait) notify_.drainMs(200);
    ASSERT_EQ(listener.state(), QProcess::NotRunning);
    EXPECT_TRUE(
        QString::fromUtf8(listener.readAllStandardOutput()).contains(QStringLiteral("alive")));
    // Each connection and its end in the log, with the address and slot.
    EXPECT_TRUE(errorsHold(QStringLiteral("terminal 127.0.0.1 connected (slot 0, socket ")))
        << errors().toStdString();
    EXPECT_TRUE(errorsHold(QStringLiteral("terminal 127.0.0.1 gone (slot 0, socket ")))
        << errors().toStdString();

    notify_.drain(1);
    EXPECT_EQ(notify_.count(QStringLiteral("READY=1")), 1);
    EXPECT_GE(notify_.count(QStringLiteral("WATCHDOG=1")), 2) << "every half second, from the poll";
    // A quarter of WATCHDOG_USEC (2 s) apart, half of it at the most.
    EXPECT_LE(notify_.longestGap(QStringLiteral("WATCHDOG=1")), 1000);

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

// The database away at start: the service waits for it, serving nothing,
// alive for the watchdog; the box's text and the reason once, however many
// tries; SIGTERM ends the wait at once, status 0; no READY, nothing written.
TEST_F(ServiceTest, ADatabaseAwayAtStartIsWaitedForWithoutServing) {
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
    ASSERT_TRUE(notify_.waitFor(
        QStringLiteral("STATUS=waiting for the database (the database server cannot be reached: "
                       "database tivalo on 127.0.0.1 port %1 as tivalo: ")
            .arg(closed),
        30))
        << errors().toStdString();
    // Tries at 0, 1, 3 and 7 s.
    notify_.drain(8);
    EXPECT_FALSE(termsimScan(port_, {QString::fromLatin1(kCafeBarcode)})) << "nothing served";
    EXPECT_EQ(service_.state(), QProcess::Running);
    EXPECT_GE(notify_.count(QStringLiteral("WATCHDOG=1")), 8);
    // The manager's start timeout pushed on every 10 s while it waits.
    EXPECT_GE(notify_.count(QStringLiteral("EXTEND_TIMEOUT_USEC=30000000")), 1);
    EXPECT_LE(notify_.longestGap(QStringLiteral("WATCHDOG=1")), 1000);

    QElapsedTimer stopping;
    stopping.start();
    EXPECT_EQ(stopWith(SIGTERM), 0) << errors().toStdString();
    EXPECT_LT(stopping.elapsed(), 2000);
    const QString log = errors();
    for (const QString& once :
         {QStringLiteral("Não foi possível estabelecer conexão com o Banco de dados!"),
          QStringLiteral("reason: database tivalo on 127.0.0.1 port %1 as tivalo: ").arg(closed),
          QStringLiteral("waiting for the database (the database server cannot be reached): the "
                         "next try in 1 s")})
        EXPECT_EQ(log.count(once), 1) << once.toStdString() << "\n" << log.toStdString();
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("still waiting for the database \\(the database server cannot be "
                           "reached\\): [1-9] more failed tr(y|ies) in \\d+ s\n"))
            .match(log)
            .hasMatch())
        << "the count, at the stop: " << log.toStdString();
    EXPECT_TRUE(log.endsWith(QStringLiteral(" stopped\n"))) << log.toStdString();
    notify_.drain(0);
    EXPECT_EQ(notify_.count(QStringLiteral("READY=1")), 0);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("[BP]")) << "nothing written to arquivo.ini";
}

// A login the server refuses is told apart from a server away, and the
// service starts serving once the password file is mended (SIGHUP tries
// at once).
TEST_F(ServiceTest, ARefusedLoginIsToldApartAndMendingItStartsTheService) {
    writeSettingsFile(ini(), databaseSections(*server_, db_->name(), /*withPassword=*/false),
                      QStringLiteral("[termlink]\nendereco=127.0.0.1\nporta=%1\n").arg(port_));
    const QString pgpass = folder_.filePath("pgpass");
    const auto writePassword = [&](const QString& password) {
        QFile file(pgpass);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (!password.isEmpty()) {
            file.write(QStringLiteral("%1:%2:*:%3:%4\n")
                           .arg(server_->host)
                           .arg(server_->port)
                           .arg(server_->user, password)
                           .toUtf8());
        }
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    };
    writePassword({});
    const QByteArray passfile = qgetenv("PGPASSFILE");
    qputenv("PGPASSFILE", pgpass.toLocal8Bit());
    start();
    qputenv("PGPASSFILE", passfile);
    // The first try's status, then the next one's, asked for at once.
    ASSERT_TRUE(
        notify_.waitFor(QStringLiteral("STATUS=waiting for the database (the database server asks "
                                       "for a password and none is given"),
                        30))
        << errors().toStdString();
    writePassword(QStringLiteral("wrong"));
    ::kill(static_cast<pid_t>(service_.processId()), SIGHUP);
    ASSERT_TRUE(notify_.waitFor(QStringLiteral("STATUS=waiting for the database (the database "
                                               "server refused the login: database "),
                                30))
        << errors().toStdString();
    EXPECT_EQ(notify_.count(QStringLiteral("READY=1")), 0);

    writePassword(server_->password);
    ::kill(static_cast<pid_t>(service_.processId()), SIGHUP);
    ASSERT_TRUE(notify_.waitFor(QStringLiteral("READY=1"), 30)) << errors().toStdString();
    EXPECT_TRUE(notify_.notices().back().contains(QStringLiteral("3 products loaded")));
    EXPECT_EQ(
        termsimScan(port_, {QString::fromLatin1(kCafeBarcode)}).value_or(QStringList{}).value(0),
        kCafe[0]);
    EXPECT_TRUE(errorsHold(QStringLiteral("the database answers: the product list loaded after ")))
        << errors().toStdString();
    EXPECT_FALSE(errors().contains(server_->password)) << "never the password";
    EXPECT_EQ(stopWith(SIGTERM), 0);
}

// No settings file beside the program: the log names it, with the
// defaults, once, before the connection to them is tried (refused here).
TEST_F(ServiceTest, AMissingSettingsFileIsNamedBeforeTheConnection) {
    // Whatever listens on the defaults' 127.0.0.1:5432 refuses the session.
    const QByteArray options = qgetenv("PGOPTIONS");
    const bool hadOptions = qEnvironmentVariableIsSet("PGOPTIONS");
    qputenv("PGOPTIONS", "-c tivalo_no_such_server_option=1");
    start();
    if (hadOptions)
        qputenv("PGOPTIONS", options);
    else
        qunsetenv("PGOPTIONS");
    ASSERT_TRUE(notify_.waitFor(QStringLiteral("STATUS=waiting for the database"), 30))
        << errors().toStdString();
    notify_.drain(2);  // a second try
    EXPECT_EQ(stopWith(SIGTERM), 0);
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

// A line repeated while the service runs has its count written within the
// minute after its first time, with nothing else logged meanwhile: the
// terminal port held at start, the server start fails at each refresh
// until it is let go.
TEST_F(ServiceTest, ARepeatedLineHasItsCountWrittenWhileTheServiceRuns) {
    writeServiceSettings();
    auto holder = std::make_unique<HeldPort>(port_);
    ASSERT_TRUE(holder->held());
    start();
    ASSERT_TRUE(notify_.waitFor(QStringLiteral("READY=1"), 60)) << errors().toStdString();
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    ASSERT_TRUE(errorsHold(QStringLiteral("Falha ao Iniciar Servidor"))) << errors().toStdString();
    notify_.drain(7);  // tried again at each 3 s refresh
    holder.reset();
    ASSERT_TRUE(errorsHold(QStringLiteral("Servidor Iniciado Automaticamente")))
        << errors().toStdString();
    EXPECT_EQ(errors().count(QStringLiteral("Falha ao Iniciar Servidor")), 1);
    const QRegularExpression count(
        QStringLiteral("Falha ao Iniciar Servidor \\((\\d+) more times?\\)"));
    // The notices read all along: a manager that stops reading them holds
    // the service in sd_notify.
    while (!count.match(errors()).hasMatch() && sinceFirst.elapsed() < 80000 &&
           service_.state() == QProcess::Running) {
        notify_.drainMs(300);
        service_.waitForReadyRead(200);
    }
    const QRegularExpressionMatch counted = count.match(errors());
    ASSERT_TRUE(counted.hasMatch()) << errors().toStdString();
    EXPECT_GE(counted.captured(1).toInt(), 1);
    EXPECT_EQ(service_.state(), QProcess::Running) << "written while it runs";
    EXPECT_EQ(stopWith(SIGTERM), 0);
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
    EXPECT_TRUE(errorsHold(QStringLiteral("(1 failed reload): 3 products")))
        << errors().toStdString();
    // Read already, maybe, while the log was awaited.
    ASSERT_TRUE(notify_.count(QStringLiteral(": ok")) > 0 ||
                notify_.waitFor(QStringLiteral(": ok"), 30));
    const std::optional<QStringList> reply =
        termsimScan(port_, {QString::fromLatin1(kCafeBarcode)});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->value(1).startsWith(QStringLiteral("R$13")))
        << reply->join('|').toStdString();
    EXPECT_EQ(stopWith(SIGTERM), 0);
}

// buscapreco --check through the program: clean before the service starts;
// once it runs, the check names it, and the terminal port it listens on is
// its own: still status 0, the result saying the service must stop first.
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
    const QString running =
        QStringLiteral("running console (process %1, mode service)").arg(service_.processId());
    EXPECT_EQ(check(QStringLiteral("Running console: process %1, mode service, on ")
                        .arg(service_.processId())),
              0);
    EXPECT_EQ(check(QStringLiteral("is in use by the ") + running), 0);
    EXPECT_EQ(check(QStringLiteral("Result: the console would start cleanly once the ") + running +
                    QStringLiteral(" has stopped")),
              0);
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
    // `mode` as the lock file holds it; the line names it in Portuguese.
    QString refusal(qint64 pid, const char* mode) const {
        return QStringLiteral("O console já está em execução (processo %1, modo %2) com %3.")
            .arg(pid)
            .arg(QLatin1String(mode) == QLatin1String("window") ? QStringLiteral("janela")
                                                                : QStringLiteral("serviço"))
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
