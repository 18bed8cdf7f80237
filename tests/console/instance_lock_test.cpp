// One console per settings file: the lock a start takes, what a second
// start learns of the first, and the lock of a process that ended. The
// other console is a helper process (instance_lock_probe) that takes the
// lock as the program does. The cases of an account that may not write run
// as nobody when the tests run as root, whom no permission check stops.
#include "console/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "as_nobody.h"

namespace tivalo {
namespace {

using State = InstanceLock::Result::State;

const QString kProbe = QStringLiteral(TIVALO_INSTANCE_LOCK_PROBE);
constexpr int kWaitMs = 30000;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

std::string text(const QString& s) { return s.toStdString(); }

// The probe run once: its exit status and its lines.
struct ProbeRun {
    int exitCode = -1;
    QStringList lines;
};

ProbeRun probe(const QString& settings, const QString& mode) {
    QProcess process;
    process.start(kProbe, {settings, mode});
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)};
}

// Another console: a probe that holds the lock until stopped or killed.
class Holder {
public:
    Holder(const QString& settings, const QString& mode) {
        process_.start(kProbe, {settings, mode, QStringLiteral("hold")});
        while (!output_.contains('\n') && process_.waitForReadyRead(kWaitMs)) {
            output_ += process_.readAllStandardOutput();
        }
    }
    ~Holder() { kill(); }

    bool holds() const { return output_ == "held\n"; }
    const QByteArray& output() const { return output_; }
    qint64 pid() const { return pid_ ? pid_ : process_.processId(); }

    // Ends as the program ends, or by SIGKILL.
    void stop() {
        pid_ = process_.processId();
        process_.closeWriteChannel();
        process_.waitForFinished(kWaitMs);
    }
    void kill() {
        if (process_.state() == QProcess::NotRunning) return;
        pid_ = process_.processId();
        process_.kill();
        process_.waitForFinished(kWaitMs);
    }

private:
    QProcess process_;
    QByteArray output_;
    qint64 pid_ = 0;
};

// A process id that no longer exists: a program that ran and was reaped.
qint64 endedPid() {
    QProcess process;
    process.start(QStringLiteral("/bin/true"), {});
    process.waitForStarted(kWaitMs);
    const qint64 pid = process.processId();
    process.waitForFinished(kWaitMs);
    return pid;
}

// The mode as the line names it, in Portuguese like the rest of it.
QString alreadyRunning(qint64 pid, const QString& mode, const QString& settings) {
    const QString named = mode == QLatin1String("window")    ? QStringLiteral("janela")
                          : mode == QLatin1String("service") ? QStringLiteral("serviço")
                                                             : mode;
    return QStringLiteral("O console já está em execução (processo %1, modo %2) com %3.")
        .arg(pid)
        .arg(named, settings);
}

QString alreadyRunningUnknown(const QString& settings) {
    return QStringLiteral("O console já está em execução com %1 (processo não identificado).")
        .arg(settings);
}

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // nobody must reach the folders below this one.
        ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
        folder_ = QFileInfo(dir_.path()).canonicalFilePath();
        settings_ = folder_ + "/arquivo.ini";
        lockPath_ = settings_ + ".lock";
        writeFile(settings_, "[bd]\nhost=127.0.0.1\n");
    }

    // Runs `body` as an account that may write only what the world may
    // write: nobody when the tests run as root, else the test's own account.
    std::string unprivileged(const std::function<std::string()>& body) {
        if (::geteuid() != 0) return body();
        const NobodyRun run = runAsNobody({}, body);
        EXPECT_EQ(run.failure, QString());
        return run.result;
    }

    QTemporaryDir dir_;
    QString folder_;
    QString settings_;
    QString lockPath_;
};

// A start in any mode after one in any mode is refused, told the first
// one's process and mode, which the first one wrote into the lock file.
TEST_F(InstanceLockTest, ASecondStartIsRefusedWithTheFirstOnesProcessAndMode) {
    const struct {
        const char* first;
        const char* second;
    } cases[] = {
        {"window", "service"}, {"service", "window"}, {"window", "window"}, {"service", "service"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        Holder first(settings_, c.first);
        ASSERT_TRUE(first.holds()) << first.output().toStdString();
        EXPECT_EQ(readFile(lockPath_), QByteArray::number(first.pid()) + ' ' + c.first + '\n');

        const ProbeRun second = probe(settings_, c.second);
        EXPECT_EQ(second.exitCode, 1);
        EXPECT_EQ(second.lines,
                  QStringList({QStringLiteral("taken %1 %2").arg(first.pid()).arg(c.first),
                               alreadyRunning(first.pid(), c.first, settings_)}));
        first.stop();
    }
}

// The kernel drops the lock with its process, however it ended; the file
// stays, with the text of the one that ended, and the next start takes it.
// What buscapreco --check learns: who holds the lock, without making the
// lock file, taking the lock or keeping anything that would refuse the next
// start.
TEST_F(InstanceLockTest, TheHolderIsReadWithoutTakingTheLock) {
    EXPECT_EQ(InstanceLock::holder(settings_).state, State::kFree);
    EXPECT_FALSE(QFileInfo::exists(lockPath_)) << "no lock file is made";

    Holder service(settings_, QStringLiteral("service"));
    ASSERT_TRUE(service.holds()) << service.output().constData();
    const InstanceLock::Result held = InstanceLock::holder(settings_);
    EXPECT_EQ(held.state, State::kTakenByOther);
    EXPECT_EQ(held.otherPid, service.pid());
    EXPECT_EQ(held.otherMode, "service");
    EXPECT_EQ(held.lockPath, lockPath_);

    service.stop();
    EXPECT_EQ(InstanceLock::holder(settings_).state, State::kFree);
    const ProbeRun next = probe(settings_, QStringLiteral("window"));
    EXPECT_EQ(next.lines.value(0), "held") << "the holder kept nothing locked";
}

TEST_F(InstanceLockTest, TheLockOfAProcessThatEndedNeverBlocks) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed with SIGKILL" : "ended");
        Holder first(settings_, InstanceLock::kWindowMode);
        ASSERT_TRUE(first.holds()) << first.output().toStdString();
        killed ? first.kill() : first.stop();
        EXPECT_EQ(readFile(lockPath_), QByteArray::number(first.pid()) + " window\n");

        const ProbeRun next = probe(settings_, InstanceLock::kServiceMode);
        EXPECT_EQ(next.exitCode, 0);
        EXPECT_EQ(next.lines, QStringList{"held"});
        EXPECT_TRUE(QRegularExpression("^[1-9][0-9]* service\n$")
                        .match(QString::fromLatin1(readFile(lockPath_)))
                        .hasMatch())
            << readFile(lockPath_).toStdString();
    }
}

// The holder's text replaces all the file held; a file it makes is shared
// with the group (0660), and with nobody else, whatever the umask.
TEST_F(InstanceLockTest, TheHolderWritesItsProcessAndModeAlone) {
    writeFile(lockPath_, "123456789 a-much-longer-text-left-by-some-earlier-version\n");
    const InstanceLock::Result held = InstanceLock::acquire(settings_, InstanceLock::kServiceMode);
    EXPECT_EQ(held.state, State::kHeld) << text(held.why);
    EXPECT_EQ(held.lockPath, lockPath_);
    EXPECT_EQ(readFile(lockPath_), QByteArray::number(::getpid()) + " service\n");

    const QString other = folder_ + "/outro.ini";
    const mode_t oldMask = ::umask(022);
    const InstanceLock::Result made = InstanceLock::acquire(other, InstanceLock::kWindowMode);
    ::umask(oldMask);
    EXPECT_EQ(made.state, State::kHeld) << text(made.why);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(other + ".lock").constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0660u);
}

// A program the console starts does not inherit the lock: once the console
// has ended, the next start takes the lock while that program still runs.
TEST_F(InstanceLockTest, AProgramTheConsoleStartedDoesNotKeepTheLock) {
    QProcess console;
    console.start(kProbe, {settings_, InstanceLock::kWindowMode, QStringLiteral("spawn")});
    ASSERT_TRUE(console.waitForFinished(kWaitMs));
    const QString output = QString::fromUtf8(console.readAllStandardOutput());
    const QRegularExpressionMatch held = QRegularExpression("^held ([0-9]+)\n$").match(output);
    ASSERT_TRUE(held.hasMatch()) << text(output);
    const pid_t started = static_cast<pid_t>(held.captured(1).toLongLong());
    ASSERT_EQ(::kill(started, 0), 0) << "the started program still runs";

    const InstanceLock::Result next = InstanceLock::acquire(settings_, InstanceLock::kServiceMode);
    ::kill(started, SIGKILL);
    EXPECT_EQ(next.state, State::kHeld) << text(InstanceLock::alreadyRunningText(next));
}

// A holder that runs under another account, whose process this one may not
// signal (EPERM), still runs and is named: here process 1, seen by nobody
// (or by this account when the tests do not run as root).
TEST_F(InstanceLockTest, AHolderUnderAnotherAccountIsNamed) {
    writeFile(lockPath_, "1 service\n");
    ASSERT_EQ(::chmod(QFile::encodeName(lockPath_).constData(), 0644), 0);
    const int fd = ::open(QFile::encodeName(lockPath_).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string outcome = unprivileged([this] {
        const int signalled = ::kill(1, 0) == 0 ? 0 : errno;
        const InstanceLock::Result result = InstanceLock::acquire(settings_, "window");
        return std::string(signalled == EPERM ? "EPERM " : "no EPERM ") +
               std::to_string(result.state) + " " + std::to_string(result.otherPid) + " " +
               result.otherMode.toStdString();
    });
    ::close(fd);
    EXPECT_EQ(outcome, "EPERM " + std::to_string(State::kTakenByOther) + " 1 service");
}

// The installed folder's settings file has its lock in the lock folder when
// that folder exists, named after the file; every other folder's, and the
// installed one's without a lock folder, beside the file.
TEST_F(InstanceLockTest, TheInstalledFoldersLockIsInTheLockFolder) {
    ASSERT_TRUE(QDir(folder_).mkpath("opt"));
    ASSERT_TRUE(QDir(folder_).mkpath("run"));
    const QString installed = folder_ + "/opt";
    const struct {
        const char* name;
        QString settings;
        InstanceLock::Place place;
        QString lockPath;
    } cases[] = {
        {"installed",
         installed + "/arquivo.ini",
         {installed, folder_ + "/run"},
         folder_ + "/run/arquivo.ini.lock"},
        {"no lock folder",
         installed + "/arquivo.ini",
         {installed, folder_ + "/missing"},
         installed + "/arquivo.ini.lock"},
        {"another folder", settings_, {installed, folder_ + "/run"}, lockPath_},
        {"the build's place", settings_, InstanceLock::installedPlace(), lockPath_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InstanceLock::Result held =
            InstanceLock::acquire(c.settings, InstanceLock::kServiceMode, c.place);
        EXPECT_EQ(held.state, State::kHeld) << text(held.why);
        EXPECT_EQ(held.lockPath, c.lockPath);
        EXPECT_EQ(readFile(c.lockPath), QByteArray::number(::getpid()) + " service\n");
        // This process holds it until it ends: the next case makes it anew.
        QFile::remove(c.lockPath);
    }
}

// What a second start makes of the lock file's text while the lock is held:
// the process and mode when they name a process that exists; otherwise a
// console still runs, its process unknown. A holder that could not write the
// file leaves its predecessor's text there, naming a process that ended.
TEST_F(InstanceLockTest, AnyTextOfAHeldLockStillMeansAConsoleRuns) {
    const qint64 ended = endedPid();
    const struct {
        const char* name;
        QByteArray content;
        qint64 pid;  // 0: unknown
        const char* mode;
    } cases[] = {
        {"a process that exists", QByteArray::number(::getpid()) + " service\n", ::getpid(),
         "service"},
        {"a process that ended", QByteArray::number(ended) + " window\n", 0, ""},
        {"empty", "", 0, ""},
        {"no mode", "1234\n", 0, ""},
        {"no line break", QByteArray::number(::getpid()) + " window", 0, ""},
        {"no number", "abc service\n", 0, ""},
        {"zero", "0 window\n", 0, ""},
        {"beyond any process id", "99999999999 window\n", 0, ""},
        {"binary", QByteArray("\x01\xff\x00 window\n", 10), 0, ""},
        {"too long", QByteArray(200, '7') + " window\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(lockPath_, c.content);
        const int fd = ::open(QFile::encodeName(lockPath_).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

        const InstanceLock::Result result =
            InstanceLock::acquire(settings_, InstanceLock::kWindowMode);
        EXPECT_EQ(result.state, State::kTakenByOther) << text(result.why);
        EXPECT_EQ(result.otherPid, c.pid);
        EXPECT_EQ(result.otherMode, QString::fromLatin1(c.mode));
        EXPECT_EQ(
            InstanceLock::alreadyRunningText(result),
            c.pid ? alreadyRunning(c.pid, c.mode, settings_) : alreadyRunningUnknown(settings_));
        EXPECT_EQ(readFile(lockPath_), c.content) << "a refused start writes nothing";
        ::close(fd);
    }
}

// An account that may read the lock file but not write it still takes the
// lock, and a start after it is still refused.
TEST_F(InstanceLockTest, ALockFileThatCannotBeWrittenStillLocks) {
    writeFile(lockPath_, "");
    ASSERT_EQ(::chmod(QFile::encodeName(lockPath_).constData(), 0444), 0);
    const std::string outcome = unprivileged([this] {
        const InstanceLock::Result first = InstanceLock::acquire(settings_, "service");
        const InstanceLock::Result second = InstanceLock::acquire(settings_, "window");
        return std::to_string(first.state) + " " + std::to_string(second.state) + " " +
               first.why.toStdString();
    });
    EXPECT_EQ(outcome,
              std::to_string(State::kHeld) + " " + std::to_string(State::kTakenByOther) + " ");
    EXPECT_EQ(readFile(lockPath_), "");
}

// Where no lock file can be made the start is not blocked: the result says
// why, in one line for the log.
TEST_F(InstanceLockTest, WhereNoLockCanBeMadeTheResultSaysWhy) {
    const QString missing = folder_ + "/missing/arquivo.ini";
    const InstanceLock::Result absent = InstanceLock::acquire(missing, "window");
    EXPECT_EQ(absent.state, State::kUnavailable);
    EXPECT_EQ(absent.lockPath, QString());
    EXPECT_EQ(absent.why,
              QStringLiteral("Instance lock for %1 unavailable (folder %2 not found): a "
                             "second console on this settings file is not prevented")
                  .arg(missing, folder_ + "/missing"));

    ASSERT_TRUE(QDir(folder_).mkdir("readonly"));
    const QString readOnly = folder_ + "/readonly";
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    const std::string why = unprivileged([&] {
        const InstanceLock::Result result =
            InstanceLock::acquire(readOnly + "/arquivo.ini", "service");
        return result.state == State::kUnavailable ? result.why.toStdString() : "not unavailable";
    });
    EXPECT_EQ(why, text(QStringLiteral("Instance lock %1/arquivo.ini.lock unavailable (%2): a "
                                       "second console on this settings file is not prevented")
                            .arg(readOnly, QString::fromLocal8Bit(std::strerror(EACCES)))));
}

// Whatever else stands in the lock file's place is never opened for writing
// or truncated (a link would choose the file), and never waited on.
TEST_F(InstanceLockTest, SomethingElseInTheLocksPlaceIsLeftAlone) {
    const QString target = folder_ + "/precious";
    const QByteArray lock = QFile::encodeName(lockPath_);
    const struct {
        const char* name;
        std::function<void()> make;
        QString reason;
    } cases[] = {
        {"link to a file",
         [&] {
             writeFile(target, "precious\n");
             ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), lock.constData()), 0);
         },
         QStringLiteral("it is a symbolic link")},
        {"link to nothing",
         [&] { ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), lock.constData()), 0); },
         QStringLiteral("it is a symbolic link")},
        {"folder", [&] { ASSERT_EQ(::mkdir(lock.constData(), 0755), 0); },
         QString::fromLocal8Bit(std::strerror(EISDIR))},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock.constData(), 0664), 0); },
         QStringLiteral("not a plain file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target);
        ::unlink(lock.constData());
        ::rmdir(lock.constData());
        c.make();
        const QByteArray before = QFile::exists(target) ? readFile(target) : QByteArray();

        const InstanceLock::Result result = InstanceLock::acquire(settings_, "window");
        EXPECT_EQ(result.state, State::kUnavailable);
        EXPECT_EQ(result.why, QStringLiteral("Instance lock %1 unavailable (%2): a second console "
                                             "on this settings file is not prevented")
                                  .arg(lockPath_, c.reason));
        EXPECT_EQ(QFile::exists(target) ? readFile(target) : QByteArray(), before);
    }
}

// The lock belongs to the settings file, not to the path that names it: a
// start through a linked folder finds the lock of one through the real one.
TEST_F(InstanceLockTest, OneSettingsFileThroughTwoPathsHasOneLock) {
    ASSERT_TRUE(QDir(folder_).mkdir("real"));
    writeFile(folder_ + "/real/arquivo.ini", "");
    ASSERT_TRUE(QFile::link(folder_ + "/real", folder_ + "/link"));

    Holder first(folder_ + "/real/arquivo.ini", "service");
    ASSERT_TRUE(first.holds()) << first.output().toStdString();
    const QString throughLink = folder_ + "/link/arquivo.ini";
    const InstanceLock::Result second = InstanceLock::acquire(throughLink, "window");
    EXPECT_EQ(second.state, State::kTakenByOther);
    EXPECT_EQ(second.lockPath, folder_ + "/real/arquivo.ini.lock");
    EXPECT_EQ(InstanceLock::alreadyRunningText(second),
              alreadyRunning(first.pid(), "service", throughLink));
}

}  // namespace
}  // namespace tivalo
