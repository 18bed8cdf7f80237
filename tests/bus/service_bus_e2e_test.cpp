// buscapreco --service on a private system bus: the executable copied into
// a folder of its own with its arquivo.ini, no display, the real terminal
// library, started with fork and exec (as the bus daemon is), and a window's
// calls as plain method calls (a QDBusInterface introspects the service and
// leaves what it learnt behind when its connection ends).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "bus/bus_types.h"
#include "console_fixture.h"
#include "private_bus.h"
#include "settings_file.h"

namespace tivalo::test {
namespace {

class ServiceOnTheBusTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(folder_.isValid());
        program_ = folder_.filePath("buscapreco");
        ASSERT_TRUE(QFile::copy(QStringLiteral(TIVALO_BUSCAPRECO), program_));
        ASSERT_TRUE(
            QFile::setPermissions(program_, QFile::permissions(QStringLiteral(TIVALO_BUSCAPRECO))));
        const quint16 port = freeLoopbackPort();
        ASSERT_NE(port, 0);
        writeSettings(folder_.filePath("arquivo.ini"),
                      QStringLiteral("[termlink]\nendereco=127.0.0.1\nporta=%1\n").arg(port));
        const QString problem = bus_.start();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        bus_.useAsSystemBus();
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        bus_.stop();
        ConsoleTest::TearDown();
    }

    // The service, its standard error into the folder's service.log.
    void start() {
        const QByteArray program = program_.toLocal8Bit();
        const QByteArray log = folder_.filePath("service.log").toLocal8Bit();
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            const int fd = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) ::dup2(fd, STDERR_FILENO);
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                     "NOTIFY_SOCKET", "WATCHDOG_USEC"})
                ::unsetenv(name);
            ::execl(program.constData(), program.constData(), "--service", nullptr);
            ::_exit(127);
        }
    }
    QString serviceLog() const {
        QFile file(folder_.filePath("service.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Whether the name has an owner within `seconds`, asked on a connection
    // of its own each time (the bus may have restarted).
    bool nameAppears(int seconds) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000) {
            const QString name = QStringLiteral("probe-%1").arg(++probes_);
            bool owned = false;
            {
                QDBusConnection probe = QDBusConnection::connectToBus(bus_.address(), name);
                if (probe.isConnected()) {
                    QDBusMessage ask = QDBusMessage::createMethodCall(
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
                    ask << QString::fromLatin1(kBusName);
                    const QDBusReply<bool> reply = probe.call(ask);
                    owned = reply.isValid() && reply.value();
                }
            }
            // Once nothing uses the connection any more.
            QDBusConnection::disconnectFromBus(name);
            if (owned) return true;
            QThread::msleep(100);
        }
        return false;
    }

    // Attach, as a window calls it: the state it gives.
    QVariantMap attach() {
        const QString name = QStringLiteral("window-%1").arg(++probes_);
        QVariantMap state;
        {
            QDBusConnection window = QDBusConnection::connectToBus(bus_.address(), name);
            const QDBusReply<QVariantMap> reply = window.call(QDBusMessage::createMethodCall(
                QString::fromLatin1(kBusName), QString::fromLatin1(kBusPath),
                QString::fromLatin1(kBusInterface), QStringLiteral("Attach")));
            EXPECT_TRUE(reply.isValid()) << reply.error().message().toStdString();
            if (reply.isValid()) state = reply.value();
        }
        QDBusConnection::disconnectFromBus(name);
        return state;
    }

    const QString kOwnPolicy =
        QStringLiteral("<policy user=\"root\"><allow own=\"br.com.tivalo.BuscaPreco1\"/></policy>");
    PrivateBus bus_{kOwnPolicy};
    QTemporaryDir folder_;
    QString program_;
    pid_t pid_ = -1;
    int probes_ = 0;
};

TEST_F(ServiceOnTheBusTest, TheNameAppearsAfterTheFirstLoadAndAgainAfterTheBusRestarts) {
    start();
    ASSERT_TRUE(nameAppears(60)) << serviceLog().toStdString();
    // Registered once the products were loaded.
    const QString log = serviceLog();
    EXPECT_LT(log.indexOf(QStringLiteral("QProduto: 3 products loaded")),
              log.indexOf(QStringLiteral("on the system bus as br.com.tivalo.BuscaPreco1")))
        << log.toStdString();
    QVariantMap state = attach();
    EXPECT_EQ(state.value("rows").toUInt(), 3u);
    EXPECT_TRUE(state.value("serverRunning").toBool());
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("bus: Attach from")));

    bus_.stop();
    ASSERT_TRUE(bus_.start().isEmpty());
    ASSERT_TRUE(nameAppears(30)) << serviceLog().toStdString();
    state = attach();
    EXPECT_EQ(state.value("rows").toUInt(), 3u);
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("the system bus went away")));

    // The name goes with the service's stop.
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    int status = -1;
    QElapsedTimer clock;
    clock.start();
    while (::waitpid(pid_, &status, WNOHANG) == 0 && clock.elapsed() < 20000) QThread::msleep(50);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << serviceLog().toStdString();
}

}  // namespace
}  // namespace tivalo::test
