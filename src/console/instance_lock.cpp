#include "console/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

namespace tivalo {
namespace {

// Never through a symbolic link (the link would choose which file gets
// truncated), never waiting on a FIFO, never becoming a terminal's
// controlling process; closed on exec so that no program the console starts
// keeps the lock after it.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
constexpr mode_t kSharedMode = 0660;
constexpr int kMaxContent = 64;  // "<pid> <mode>\n" is far shorter

QString errorText(int error) {
    if (error == ELOOP) return QStringLiteral("it is a symbolic link");
    return QString::fromLocal8Bit(std::strerror(error));
}

InstanceLock::Result unavailable(InstanceLock::Result result, const QString& reason) {
    result.state = InstanceLock::Result::kUnavailable;
    const QString what = result.lockPath.isEmpty()
                             ? QStringLiteral("for %1").arg(result.settingsPath)
                             : result.lockPath;
    result.why = QStringLiteral(
                     "Instance lock %1 unavailable (%2): a second console on this settings "
                     "file is not prevented")
                     .arg(what, reason);
    return result;
}

struct Opened {
    int fd = -1;
    int error = 0;  // errno of the failure
    bool created = false;
    bool writable = false;
};

// Makes the lock file, or opens the one there for writing, or for reading
// when it cannot be written (flock works on either).
Opened openLockFile(const QByteArray& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        Opened opened;
        opened.fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, kSharedMode);
        if (opened.fd >= 0) {
            opened.created = opened.writable = true;
            return opened;
        }
        if (errno != EEXIST) return {-1, errno};
        opened.fd = ::open(path.constData(), O_RDWR | kOpenFlags);
        if (opened.fd >= 0) {
            opened.writable = true;
            return opened;
        }
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
            const int writeError = errno;
            opened.fd = ::open(path.constData(), O_RDONLY | kOpenFlags);
            if (opened.fd >= 0) return opened;
            return {-1, errno == ENOENT ? writeError : errno};
        }
        // Removed between the two calls: make it again.
        if (errno != ENOENT) return {-1, errno};
    }
    return {-1, ENOENT};
}

// The holder's "<pid> <mode>\n", when the file holds that and the process
// still exists (EPERM: it runs under another account).
void readHolder(int fd, InstanceLock::Result& result) {
    char buffer[kMaxContent + 1];
    const ssize_t size = ::pread(fd, buffer, sizeof buffer, 0);
    if (size <= 0 || size > kMaxContent) return;
    static const QRegularExpression kContent(QStringLiteral("^([1-9][0-9]{0,9}) ([a-z]+)\n$"));
    const QRegularExpressionMatch match =
        kContent.match(QString::fromLatin1(buffer, static_cast<int>(size)));
    if (!match.hasMatch()) return;
    const qint64 pid = match.captured(1).toLongLong();
    if (pid > INT_MAX) return;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return;
    result.otherPid = pid;
    result.otherMode = match.captured(2);
}

// Names the lock file of result.settingsPath in result.lockPath: beside the
// file, or in the lock folder of `place` for a file in its settings folder
// (when that lock folder exists); the reason why it cannot be named
// otherwise.
std::optional<QString> locate(InstanceLock::Result& result, const InstanceLock::Place& place) {
    const QFileInfo settings(result.settingsPath);
    if (result.settingsPath.isEmpty() || settings.fileName().isEmpty()) {
        return QStringLiteral("no settings file named");
    }
    const QString folder = QFileInfo(settings.absolutePath()).canonicalFilePath();
    if (folder.isEmpty()) return QStringLiteral("folder %1 not found").arg(settings.absolutePath());
    QString lockFolder = folder;
    if (!place.settingsFolder.isEmpty() && folder == place.settingsFolder &&
        QFileInfo(place.lockFolder).isDir()) {
        lockFolder = place.lockFolder;
    }
    result.lockPath = lockFolder + QLatin1Char('/') + settings.fileName() + QStringLiteral(".lock");
    return std::nullopt;
}

}  // namespace

InstanceLock::Place InstanceLock::installedPlace() {
    return {QStringLiteral(TIVALO_INSTALLED_FOLDER), QStringLiteral(TIVALO_LOCK_FOLDER)};
}

InstanceLock::Result InstanceLock::acquire(const QString& settingsPath, const QString& mode) {
    return acquire(settingsPath, mode, installedPlace());
}

InstanceLock::Result InstanceLock::acquire(const QString& settingsPath, const QString& mode,
                                           const Place& place) {
    Result result;
    result.settingsPath = settingsPath;
    if (const std::optional<QString> reason = locate(result, place)) {
        return unavailable(result, *reason);
    }

    const Opened opened = openLockFile(QFile::encodeName(result.lockPath));
    if (opened.fd < 0) return unavailable(result, errorText(opened.error));
    const int fd = opened.fd;

    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return unavailable(result, QStringLiteral("not a plain file"));
    }
    // The umask would take the group's write permission away.
    if (opened.created) (void)::fchmod(fd, kSharedMode);

    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            result.state = Result::kTakenByOther;
            readHolder(fd, result);
            ::close(fd);
            return result;
        }
        ::close(fd);
        return unavailable(result, errorText(error));
    }

    result.state = Result::kHeld;
    if (opened.writable) {
        // A failure here (a full disk) leaves a later start unable to tell
        // who runs, which it says; the lock itself holds. A short write
        // leaves a text that names no process, never a wrong one.
        const QByteArray content =
            QByteArray::number(static_cast<qint64>(::getpid())) + ' ' + mode.toLatin1() + '\n';
        const ssize_t written =
            ::ftruncate(fd, 0) == 0
                ? ::pwrite(fd, content.constData(), static_cast<size_t>(content.size()), 0)
                : -1;
        if (written != static_cast<ssize_t>(content.size())) {
            const int error = written < 0 ? errno : EIO;
            if (written > 0) (void)::ftruncate(fd, 0);
            result.why = QStringLiteral(
                             "Instance lock %1 held, but the process was not written into it "
                             "(%2): a second start cannot name this one")
                             .arg(result.lockPath, errorText(error));
        }
    }
    // The descriptor is left open on purpose: the lock lasts as long as the
    // process, and the kernel releases it when the process ends.
    return result;
}

InstanceLock::Result InstanceLock::holder(const QString& settingsPath) {
    Result result;
    result.settingsPath = settingsPath;
    const auto unknown = [&result](const QString& reason) {
        result.state = Result::kUnavailable;
        result.cause = reason;
        result.why =
            QStringLiteral("cannot read the lock %1: %2")
                .arg(result.lockPath.isEmpty() ? result.settingsPath : result.lockPath, reason);
        return result;
    };
    if (const std::optional<QString> reason = locate(result, installedPlace())) {
        return unknown(*reason);
    }
    const int fd = ::open(QFile::encodeName(result.lockPath).constData(), O_RDONLY | kOpenFlags);
    if (fd < 0) {
        if (errno != ENOENT) return unknown(errorText(errno));
        result.state = Result::kFree;
        return result;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return unknown(QStringLiteral("not a plain file"));
    }
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::close(fd);  // drops the shared lock at once
        result.state = Result::kFree;
        return result;
    }
    const int error = errno;
    if (error == EWOULDBLOCK) {
        result.state = Result::kTakenByOther;
        readHolder(fd, result);
    }
    ::close(fd);
    return error == EWOULDBLOCK ? result : unknown(errorText(error));
}

QString InstanceLock::alreadyRunningText(const Result& result) {
    if (result.otherPid > 0) {
        // The mode in the line's own language (the lock file holds its
        // English name).
        const QString mode =
            result.otherMode == QLatin1String(kWindowMode)    ? QStringLiteral("janela")
            : result.otherMode == QLatin1String(kServiceMode) ? QStringLiteral("serviço")
                                                              : result.otherMode;
        return QStringLiteral("O console já está em execução (processo %1, modo %2) com %3.")
            .arg(result.otherPid)
            .arg(mode, result.settingsPath);
    }
    return QStringLiteral("O console já está em execução com %1 (processo não identificado).")
        .arg(result.settingsPath);
}

QString InstanceLock::alreadyRunningShown(const Result& result) {
    if (result.otherPid > 0) {
        return QCoreApplication::translate(
                   "InstanceLock", "The console is already running (process %1, mode %2) with %3.")
            .arg(QString::number(result.otherPid), modeShown(result.otherMode),
                 result.settingsPath);
    }
    return QCoreApplication::translate(
               "InstanceLock", "The console is already running with %1 (process not identified).")
        .arg(result.settingsPath);
}

QString InstanceLock::modeShown(const QString& mode) {
    if (mode == QLatin1String(kWindowMode))
        return QCoreApplication::translate("InstanceLock", "window", "the console's mode");
    if (mode == QLatin1String(kServiceMode))
        return QCoreApplication::translate("InstanceLock", "service", "the console's mode");
    return mode;
}

QString InstanceLock::alreadyRunningAdvice() {
    return QCoreApplication::translate(
               "InstanceLock",
               "This console does not open; the one already running goes on serving the "
               "terminals.") +
           QStringLiteral("\n") +
           QCoreApplication::translate(
               "InstanceLock",
               "Use that one (a window in the notification area comes back with a double "
               "click on its icon), or end it before starting another.");
}

}  // namespace tivalo
