// The start-up's splash: what the operator sees while the connection and the
// first product load hold the GUI thread, and when it goes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <optional>
#include <thread>

#include "catalogue/startup_texts.h"
#include "console/program.h"
#include "console/startup_splash.h"
#include "stderr_capture.h"
#include "console_fixture.h"
#include "fake_termlink.h"
#include "held_port.h"
#include "settings_file.h"

namespace tivalo::test {
namespace {

const QString kLoading = QStringLiteral("Loading the product list…");
const QString kConnectFailed = QString::fromUtf8(TDM1::kConnectFailedMessage);

QString connecting(const QString& host, quint16 port) {
    return QStringLiteral("Connecting to the database %1:%2…").arg(host).arg(port);
}

// A loopback server that accepts one connection and never answers it. On
// its own thread: once a client is accepted, calls `atAccept` while the
// client waits, then closes that connection and the listening socket, so
// the client's wait ends at once instead of at its timeout.
class SilentServer {
public:
    SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentServer() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    quint16 port() const { return port_; }

    void serveOnce(std::function<void()> atAccept) {
        thread_ = std::thread([this, atAccept = std::move(atAccept)] {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 30000) == 1) {
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    accepted_ = true;
                    atAccept();
                    ::close(client);
                }
            }
            ::close(fd_);
            fd_ = -1;
        });
    }
    // Once the client is done; whether a connection came.
    bool accepted() {
        if (thread_.joinable()) thread_.join();
        return accepted_;
    }

private:
    int fd_;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> accepted_{false};
};

// The splash shown now, if any.
StartupSplash* visibleSplash() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* splash = dynamic_cast<StartupSplash*>(widget); splash && splash->isVisible())
            return splash;
    return nullptr;
}

using SplashTest = ConsoleTest;

// The connection to a server that accepts and never answers: while libpq
// waits, the splash is on screen with the host and the port as written.
TEST_F(SplashTest, NamesTheServerOnScreenWhileTheConnectionWaits) {
    for (const char* host : {"127.0.0.1", "127.0.0.2,127.0.0.1"}) {
        SCOPED_TRACE(host);
        window_.reset();
        presenter_.boxes.clear();
        SilentServer server;
        ASSERT_NE(server.port(), 0);
        writeSettingsFile(
            settingsPath(),
            {{"bd", {{"host", QString::fromLatin1(host)}, {"nome", "tivalo"}}},
             {"dadosbanco", {{"login", "tivalo"}, {"porta", QString::number(server.port())}}}});
        StartupSplash splash(applicationTitle());
        std::optional<QString> atAccept;
        server.serveOnce([&] { atAccept = splash.onScreen(); });

        TFPrincipal& window = createWindowWith(splash);

        ASSERT_TRUE(server.accepted()) << "the connection never came";
        EXPECT_EQ(atAccept, connecting(QString::fromLatin1(host), server.port()));
        EXPECT_TRUE(window.connectionFailed());
        EXPECT_EQ(presenter_.messages(), QStringList{kConnectFailed});
    }
}

// The first load held by a lock on produto: the splash says so while the
// load waits for it.
TEST_F(SplashTest, ShowsTheProductLoadWhileTheFirstLoadWaits) {
    db_->query("begin; lock table produto in access exclusive mode");
    StartupSplash splash(applicationTitle());
    bool loadWaited = false;
    std::optional<QString> whileWaiting;
    std::thread watcher([&] {
        // The test's connection is the watcher's alone until it is joined.
        for (int i = 0; i < 6000 && !loadWaited; ++i) {
            loadWaited = db_->query(
                                "select 1 from pg_locks where not granted and relation = "
                                "'produto'::regclass")
                             .size() > 0;
            if (!loadWaited) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        whileWaiting = splash.onScreen();
        db_->query("commit");
    });

    createWindowWith(splash);
    watcher.join();

    EXPECT_TRUE(loadWaited) << "the product query never waited for the lock";
    EXPECT_EQ(whileWaiting, kLoading);
    EXPECT_EQ(dm_->QProduto().rowCount(), 3);
    EXPECT_TRUE(presenter_.boxes.empty());
}

// What the program entry shows, in order: the splash's steps as painted, a
// box (and whether a splash was visible with it), the window.
class SplashSequence {
public:
    explicit SplashSequence(RecordingPresenter& presenter) {
        // A zero timer fires in every pass of an event loop, so in the one
        // each step runs once it is painted.
        watch_.setInterval(0);
        QObject::connect(&watch_, &QTimer::timeout, [this] { look(); });
        watch_.start();
        clock_.start();
        presenter.whileOpen = [this](const ShownBox& box) {
            add("box " + box.text + (visibleSplash() ? " over the splash" : ""));
        };
    }
    const QStringList& events() const { return events_; }

private:
    void look() {
        if (clock_.elapsed() > 60000) {  // a start that never ends: the checks fail
            add(QStringLiteral("stuck"));
            if (FPrincipal) FPrincipal->close();
            QCoreApplication::quit();
            return;
        }
        if (FPrincipal && FPrincipal->isVisible()) {
            add(visibleSplash() ? QStringLiteral("window with the splash")
                                : QStringLiteral("window"));
            FPrincipal->close();
            return;
        }
        // Shown but not painted yet (waiting to be mapped) is not a step.
        if (StartupSplash* splash = visibleSplash())
            if (const std::optional<QString> painted = splash->onScreen())
                add("splash " + *painted);
    }
    void add(const QString& event) {
        if (events_.isEmpty() || events_.back() != event) events_ << event;
    }

    QTimer watch_;
    QElapsedTimer clock_;
    QStringList events_;
};

// The database server's connection settings as the fixture writes them.
QString serverPlace(const TestServer& server) {
    return connecting(server.host, static_cast<quint16>(server.port));
}

TEST_F(SplashTest, EachStepIsOnScreenUntilTheWindowShows) {
    const struct {
        const char* name;
        bool serverStarts;
        QStringList events;
    } cases[] = {
        {"server started",
         true,
         {"splash ", "splash " + serverPlace(*server_), "splash " + kLoading, "window"}},
        {"server start failed: the box, then the load",
         false,
         {"splash ", "splash " + serverPlace(*server_),
          QStringLiteral("box Falha ao Iniciar Servidor"), "splash " + kLoading, "window"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_termlink::reset();
        if (!c.serverStarts) fake_termlink::state().startResults = {0};
        RecordingPresenter presenter;
        SplashSequence sequence(presenter);
        EXPECT_EQ(runProgram(settingsPath(), presenter), 0);
        EXPECT_EQ(sequence.events(), c.events);
        EXPECT_EQ(visibleSplash(), nullptr);
    }
}

// A failed connection: the splash goes before the database box opens, and
// the program ends without it. A missing settings file is named on the log
// before the connection is tried.
TEST_F(SplashTest, IsGoneBeforeTheDatabaseBoxOpens) {
    const HeldPort closed;  // refuses every connection
    ASSERT_NE(closed.port(), 0) << closed.error();
    // The defaults aim at 127.0.0.1:5432 as postgres, where anything may
    // listen: a server option no PostgreSQL knows makes any server there
    // refuse the session.
    const QByteArray options = qgetenv("PGOPTIONS");
    const bool hadOptions = qEnvironmentVariableIsSet("PGOPTIONS");
    qputenv("PGOPTIONS", "-c tivalo_no_such_server_option=1");
    ASSERT_TRUE(QDir(dir_.path()).mkdir("fresh"));
    const QString missing = dir_.filePath("fresh/arquivo.ini");
    writeSettingsFile(settingsPath(),
                      {{"dadosbanco", {{"porta", QString::number(closed.port())}}}});
    const struct {
        QString path;
        QString place;
        QString notice;  // on the log before the box's line; none when empty
    } cases[] = {
        {settingsPath(), connecting("127.0.0.1", closed.port()), {}},
        {missing, QStringLiteral("Connecting to the database 127.0.0.1:5432…"),
         missing + ": no such settings file; using the defaults (postgres@127.0.0.1:5432, "
                   "database tivalo)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        RecordingPresenter presenter;
        SplashSequence sequence(presenter);
        StderrCapture log;
        EXPECT_EQ(runProgram(c.path, presenter), 1);
        const QString logged = QString::fromUtf8(log.take());
        EXPECT_EQ(sequence.events(),
                  (QStringList{"splash ", "splash " + c.place, "box " + kConnectFailed}));
        EXPECT_EQ(visibleSplash(), nullptr);
        // The box's own line is written once for both cases (the log holds
        // back a repeated line); its reason line, which names the port, is
        // each one's.
        const qsizetype box = logged.indexOf(QStringLiteral("reason: database tivalo on "));
        EXPECT_GE(box, 0) << logged.toStdString();
        if (c.notice.isEmpty()) {
            EXPECT_FALSE(logged.contains("settings file")) << logged.toStdString();
        } else {
            EXPECT_EQ(logged.count(c.notice), 1) << logged.toStdString();
            EXPECT_LT(logged.indexOf(c.notice), box) << logged.toStdString();
        }
    }
    if (hadOptions)
        qputenv("PGOPTIONS", options);
    else
        qunsetenv("PGOPTIONS");
}

}  // namespace
}  // namespace tivalo::test
