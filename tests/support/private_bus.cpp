/*
 * Keeps one private dbus-daemon per object. The constructor makes the folder, start() fills in a
 * configuration template there, forks the daemon and polls for its socket, and stop() ends and
 * reaps it. The socket's path depends only on the folder, so address() stays the same across
 * restarts. A pid_ above zero marks a daemon as started and not yet reaped, and both start() and
 * stop() return early by it.
 */
#include "private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace tivalo {
namespace {

QString socketPath(const QString& folder) { return folder + QStringLiteral("/system_bus_socket"); }

}  // namespace

PrivateBus::PrivateBus(QString extraPolicy) : extraPolicy_(std::move(extraPolicy)) {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tivalo-bus-XXXXXX"));
    // The QTemporaryDir ends with this constructor, but the folder must last as long as the
    // object, so the destructor removes it instead.
    dir.setAutoRemove(false);
    folder_ = dir.path();
    // Reachable by every account: the policy decides, not the folder.
    ::chmod(QFile::encodeName(folder_).constData(), 0755);
}

PrivateBus::~PrivateBus() {
    stop();
    // QDir takes an empty path as the current directory, which must not be deleted when no folder
    // was made.
    if (!folder_.isEmpty()) QDir(folder_).removeRecursively();
}

QString PrivateBus::packagePolicy() { return QStringLiteral(TIVALO_BUS_POLICY); }

QString PrivateBus::address() const {
    return QStringLiteral("unix:path=") + socketPath(folder_);
}

void PrivateBus::useAsSystemBus() const {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address().toLocal8Bit().constData(), 1);
}

QString PrivateBus::start() {
    if (pid_ > 0) return {};
    if (folder_.isEmpty()) return QStringLiteral("no temporary folder for the bus");
    const QString config = folder_ + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write %1").arg(config);
    QFile model(QStringLiteral(TIVALO_BUS_CONFIG));
    if (!model.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read %1").arg(model.fileName());
    QString text = QString::fromUtf8(model.readAll());
    // The extra policy goes in last, so a @SOCKET@ or @POLICY@ inside it stays as written.
    text.replace(QLatin1String("@SOCKET@"), socketPath(folder_))
        .replace(QLatin1String("@POLICY@"), packagePolicy())
        .replace(QLatin1String("@EXTRA@"), extraPolicy_);
    file.write(text.toUtf8());
    file.close();
    // The wait below takes the socket file's existence as the sign of a listening daemon, so one
    // left from an earlier run would end it too soon.
    QFile::remove(socketPath(folder_));

    const QByteArray configArg = "--config-file=" + QFile::encodeName(config);
    const pid_t pid = ::fork();
    if (pid < 0) return QStringLiteral("fork failed");
    if (pid == 0) {
        // A test that dies (a sanitizer's abort) takes its bus with it: a
        // daemon left running would hold the test's output open.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Its output only where a test fails to reach it.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
        ::execlp("dbus-daemon", "dbus-daemon", configArg.constData(), "--nofork", "--nopidfile",
                 "--nosyslog", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (QFileInfo::exists(socketPath(folder_))) return {};
        int status = 0;
        // The child has ended and is reaped here, so pid_ is cleared before stop() could signal a
        // number that may be reused. A program that cannot be executed gives status 127, a death
        // by signal -1.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return QStringLiteral("dbus-daemon ended at start (status %1); is it installed?")
                .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return QStringLiteral("dbus-daemon did not listen within 10 s");
}

void PrivateBus::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Zero means the daemon still runs. After 5 s it is killed, and the blocking wait then reaps
    // it.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    QFile::remove(socketPath(folder_));
}

}  // namespace tivalo
