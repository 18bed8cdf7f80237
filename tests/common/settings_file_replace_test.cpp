// How a write puts the new settings file in place: through symbolic links
// (also to a file not made yet), never through a loop of them, and without
// leaving a temporary file behind, whether it succeeds, fails or its
// process is killed (the leftovers of a dead writer are removed, those of a
// live one kept).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <string>
#include <vector>

#include "common/qt/error.h"
#include "common/qt/profile_file.h"
#include "common/text/settings_file.h"
#include "profile_file_fixture.h"

namespace tivalo {
namespace {

constexpr const char* kBefore = "[BP]\nline1=old\n";
constexpr const char* kAfter = "[BP]\nline1=new\n";

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The text of the symbolic link `path`, or "" when it is none.
QString linkText(const QString& path) {
    char text[4096];
    const ssize_t n = ::readlink(native(path).c_str(), text, sizeof text);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(text, static_cast<int>(n)));
}

class SettingsFileReplaceTest : public ProfileFileTest {
protected:
    void mkdir(const QString& name) { ASSERT_TRUE(QDir(dir_.path()).mkpath(name)); }

    // The symbolic link `name` holding `text`.
    void link(const QString& name, const QString& text) {
        ASSERT_EQ(::symlink(native(text).c_str(), native(path(name)).c_str()), 0)
            << name.toStdString();
    }

    // Everything in the folder `name` ("" for the test's own), sorted.
    QStringList entriesOf(const QString& name) const {
        return QDir(name.isEmpty() ? dir_.path() : path(name))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }
};

// A link to a file that does not exist yet makes that file and stays a
// link; so does every link of a chain. The next write goes the same way.
TEST_F(SettingsFileReplaceTest, ALinkToAFileNotMadeYetMakesItAndStaysALink) {
    struct Link {
        QString name;
        QString text;  // "@" stands for the test's folder
    };
    const struct {
        const char* name;
        std::vector<QString> folders;
        std::vector<Link> links;  // the first is arquivo.ini
        QString made;             // the file the write makes
    } cases[] = {
        {"relative, from the link's folder",
         {"shared"},
         {{"arquivo.ini", "shared/arquivo.ini"}},
         "shared/arquivo.ini"},
        {"absolute", {"etc"}, {{"arquivo.ini", "@/etc/tivalo.ini"}}, "etc/tivalo.ini"},
        {"relative with .. from a link in a folder",
         {"prog", "shared"},
         {{"prog/arquivo.ini", "../shared/arquivo.ini"}},
         "shared/arquivo.ini"},
        {"a chain: relative, relative from its own folder, absolute",
         {"links", "data"},
         {{"arquivo.ini", "links/one.ini"},
          {"links/one.ini", "two.ini"},
          {"links/two.ini", "@/data/arquivo.ini"}},
         "data/arquivo.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        dir_.swap(dir);
        for (const QString& folder : c.folders) mkdir(folder);
        for (const Link& l : c.links) link(l.name, QString(l.text).replace("@", dir_.path()));
        const QString settings = path(c.links.front().name);

        EXPECT_EQ(writeNew(settings), "");
        EXPECT_EQ(stored(c.made), kAfter);
        for (const Link& l : c.links) {
            EXPECT_EQ(linkText(path(l.name)), QString(l.text).replace("@", dir_.path()))
                << l.name.toStdString();
        }
        ProfileFile(settings).writeString("BP", "line2", "again");
        EXPECT_EQ(stored(c.made), "[BP]\nline1=new\nline2=again\n");
        EXPECT_EQ(ProfileFile(settings).readString("BP", "line2", ""), "again");
        EXPECT_TRUE(QFileInfo(settings).isSymLink());
        const QString madeFolder = QFileInfo(c.made).path();
        EXPECT_EQ(entriesOf(madeFolder == "." ? "" : madeFolder),
                  QStringList{QFileInfo(c.made).fileName()});
    }
}

// A chain of links to a file that exists ends at that file.
TEST_F(SettingsFileReplaceTest, AChainOfLinksToAFileWritesThatFile) {
    mkdir("etc");
    store(kBefore, "etc/real.ini");
    link("etc/middle.ini", "real.ini");
    link("arquivo.ini", "etc/middle.ini");

    EXPECT_EQ(writeNew(path()), "");
    EXPECT_EQ(stored("etc/real.ini"), kAfter);
    EXPECT_EQ(linkText(path()), "etc/middle.ini");
    EXPECT_EQ(linkText(path("etc/middle.ini")), "real.ini");
    EXPECT_EQ(entriesOf("etc"), (QStringList{"middle.ini", "real.ini"}));
}

// A loop of links names no file: the write is refused and the links are
// left as they are (a read gives the defaults).
TEST_F(SettingsFileReplaceTest, ALoopOfLinksIsRefusedAndLeftAsItIs) {
    const struct {
        const char* name;
        std::vector<std::pair<QString, QString>> links;  // the first is arquivo.ini
    } cases[] = {
        {"to itself", {{"arquivo.ini", "arquivo.ini"}}},
        {"two links", {{"arquivo.ini", "b.ini"}, {"b.ini", "arquivo.ini"}}},
        {"through a folder that is a loop",
         {{"arquivo.ini", "loop/arquivo.ini"}, {"loop", "loop"}}},
        {"a chain longer than the kernel follows", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        dir_.swap(dir);
        auto links = c.links;
        if (links.empty()) {
            for (int i = 0; i < 45; ++i)
                links.push_back({i == 0 ? QString("arquivo.ini") : QString("l%1").arg(i),
                                 QString("l%1").arg(i + 1)});
        }
        for (const auto& [name, text] : links) link(name, text);
        const QStringList before = entriesOf("");

        EXPECT_EQ(writeNew(path()), "Unable to write to " + path());
        EXPECT_EQ(ProfileFile(path()).readString("BP", "line1", "<default>"), "<default>");
        EXPECT_EQ(entriesOf(""), before);
        for (const auto& [name, text] : links) EXPECT_EQ(linkText(path(name)), text);
        EXPECT_EQ(removeStaleTemporaries(native(path())), 0u);
    }
}

// A link of another account's is followed for a write only in a folder of
// that account's: one put in a folder it may write (the settings' folder is
// a group's) does not choose the file root replaces, nor makes one.
TEST_F(SettingsFileReplaceTest, AnotherAccountsLinkIsFollowedOnlyInItsOwnFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another account needs root";
    mkdir("etc");
    mkdir("theirs");
    ASSERT_EQ(::chown(native(path("theirs")).c_str(), 65534, 65534), 0);
    const struct {
        const char* name;
        QString link;
        bool followed;
    } cases[] = {
        {"in a folder of root's", "arquivo.ini", false},
        {"in a folder of its own account's", "theirs/arquivo.ini", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* target : {"etc/precious", "etc/made"}) {
            SCOPED_TRACE(target);
            store(kBefore, "etc/precious");
            QFile::remove(path("etc/made"));
            QFile::remove(path(c.link));
            link(c.link, path(target));
            ASSERT_EQ(::lchown(native(path(c.link)).c_str(), 65534, 65534), 0);

            const WriteResult result =
                SettingsFile(native(path(c.link))).write(u"BP", u"line1", u"new");
            EXPECT_EQ(result.error, c.followed ? 0 : EACCES);
            EXPECT_EQ(linkText(path(c.link)), path(target));
            if (c.followed) {
                EXPECT_EQ(stored(target),
                          std::string(target) == "etc/made" ? "[BP]\nline1=new\n" : kAfter);
            } else {
                EXPECT_EQ(stored("etc/precious"), kBefore);
                EXPECT_FALSE(QFile::exists(path("etc/made")));
            }
        }
    }
}

// Runs `body` in a child process whose files may not grow past 1 KB (a
// full disk: the write fails with EFBIG), and gives what it returned.
int inChildWithFilesUpTo1KB(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::_exit(::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? body() : 100);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A write that fails once its temporary file is made (here: the disk is
// full) leaves the file as it was and no temporary file, either way.
TEST_F(SettingsFileReplaceTest, AWriteThatFailsMidwayLeavesNoTemporaryFile) {
    const std::u16string large(4096, u'x');
    for (const TemporaryFile temporary :
         {TemporaryFile::kUnnamedWherePossible, TemporaryFile::kNamed}) {
        SCOPED_TRACE(temporary == TemporaryFile::kNamed ? "named" : "unnamed");
        for (const bool exists : {true, false}) {
            SCOPED_TRACE(exists ? "a file replaced" : "a file made");
            if (exists) {
                store(kBefore);
            } else {
                QFile::remove(path());
            }
            const int written = inChildWithFilesUpTo1KB([&] {
                SettingsFile file(native(path()), temporary);
                return file.write(u"BP", u"line1", large) ? 1 : 0;
            });
            EXPECT_EQ(written, 0);
            EXPECT_EQ(entries(), exists ? QStringList{"arquivo.ini"} : QStringList{});
            if (exists) {
                EXPECT_EQ(stored(), kBefore);
            }
            // Within the limit the same child writes.
            EXPECT_EQ(
                inChildWithFilesUpTo1KB([&] {
                    return SettingsFile(native(path()), temporary).write(u"BP", u"k", u"v") ? 1 : 0;
                }),
                1);
            EXPECT_EQ(entries(), QStringList{"arquivo.ini"});
        }
    }
}

// What happened in a folder, by inotify: each event's kind and name.
class FolderEvents {
public:
    explicit FolderEvents(const QString& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, native(folder).c_str(),
                            IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE);
    }
    ~FolderEvents() { ::close(fd_); }

    // "create NAME", "modify NAME", "moved-from NAME", "moved-to NAME",
    // "delete NAME", in order, since the last call.
    QStringList take() {
        QStringList events;
        alignas(inotify_event) char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                if (event->mask & IN_CREATE) events << "create " + name;
                if (event->mask & IN_MODIFY) events << "modify " + name;
                if (event->mask & IN_MOVED_FROM) events << "moved-from " + name;
                if (event->mask & IN_MOVED_TO) events << "moved-to " + name;
                if (event->mask & IN_DELETE) events << "delete " + name;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return events;
    }

private:
    int fd_;
};

// Whether the file system of `folder` makes unnamed files.
bool hasUnnamedFiles(const QString& folder) {
    const int fd = ::open(native(folder).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The new file is written without a name and given one only to be renamed
// over the file; where there are no unnamed files (a file system without
// them, or the way forced here) it is written under its temporary name. That name is the file's
// name,
// ".tmp-", this process's id, "-" and six letters or digits.
TEST_F(SettingsFileReplaceTest, TheTemporaryFileHasANameOnlyWhereItMust) {
    store(kBefore);
    const QRegularExpression temporaryName(
        QStringLiteral("^arquivo\\.ini\\.tmp-%1-[A-Za-z0-9]{6}$").arg(::getpid()));
    for (const TemporaryFile temporary :
         {TemporaryFile::kUnnamedWherePossible, TemporaryFile::kNamed}) {
        SCOPED_TRACE(temporary == TemporaryFile::kNamed ? "named" : "unnamed");
        FolderEvents events(dir_.path());
        ASSERT_TRUE(SettingsFile(native(path()), temporary).write(u"BP", u"line1", u"new"));
        const QStringList seen = events.take();

        // Made under one temporary name and renamed over the file.
        const QStringList made = seen.filter(QRegularExpression("^create "));
        ASSERT_EQ(made.size(), 1) << seen.join(", ").toStdString();
        const QString name = made.front().mid(7);
        EXPECT_TRUE(temporaryName.match(name).hasMatch()) << name.toStdString();
        EXPECT_EQ(seen.mid(seen.indexOf("moved-from " + name)),
                  (QStringList{"moved-from " + name, "moved-to arquivo.ini"}));
        // Written under that name only where it must be.
        const bool writtenNamed = seen.contains("modify " + name);
        EXPECT_EQ(writtenNamed, temporary == TemporaryFile::kNamed || !hasUnnamedFiles(dir_.path()))
            << seen.join(", ").toStdString();
        EXPECT_EQ(stored(), kAfter);
        EXPECT_EQ(entries(), QStringList{"arquivo.ini"});
        store(kBefore);
    }
}

// A child process holding the lock of the file `name`, as a writer at work
// does, until release().
class LiveWriter {
public:
    explicit LiveWriter(const QString& name) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(hold_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold_[1]);
            const int fd = ::open(native(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char byte;
            (void)!::read(hold_[0], &byte, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold_[0]);
        char ok = 'n';
        locked_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~LiveWriter() { release(); }

    bool locked() const { return locked_; }

    // Ends the child, and with it the lock.
    void release() {
        if (pid_ <= 0) return;
        ::close(hold_[1]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int hold_[2] = {-1, -1};
    bool locked_ = false;
};

// The start's cleanup removes the temporary files whose writer is gone
// (no lock on them), and keeps those being written (a lock held by another
// process, or by another open file of this one) and every other name.
TEST_F(SettingsFileReplaceTest, StaleTemporaryFilesAreRemovedAndLiveOnesKept) {
    store(kBefore);
    const QStringList stale{"arquivo.ini.tmp-4242-Ab3dE9", "arquivo.ini.tmp-1-zzzzzz"};
    for (const QString& name : stale) store("[BP]\nline1=half", name);
    const QStringList others{
        "arquivo.ini.tmp-",         "arquivo.ini.tmp-12-abc",    "arquivo.ini.tmp-12-abcdefg",
        "arquivo.ini.tmp-x-abcdef", "arquivo.ini.tmp-12-abc.ef", "arquivo.ini.bak",
        "outro.ini.tmp-12-abcdef",  "arquivo.ini.0123456789ab",  "xarquivo.ini.tmp-12-abcdef",
    };
    for (const QString& name : others) store("keep", name);
    mkdir("arquivo.ini.tmp-5-folder");
    store("kept through a link", "target.txt");
    link("arquivo.ini.tmp-6-linked", "target.txt");

    LiveWriter otherProcess(path("arquivo.ini.tmp-77-q1w2e3"));
    ASSERT_TRUE(otherProcess.locked());
    const int thisProcess = ::open(native(path("arquivo.ini.tmp-78-r4t5y6")).c_str(),
                                   O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(thisProcess, 0);
    ASSERT_EQ(::flock(thisProcess, LOCK_EX), 0);
    const QStringList before = entries();

    EXPECT_EQ(removeStaleTemporaries(native(path())), 2u);
    QStringList expected = before;
    for (const QString& name : stale) expected.removeAll(name);
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(stored("target.txt"), "kept through a link");
    EXPECT_EQ(stored(), kBefore);

    // Once their writers are gone, they go too.
    otherProcess.release();
    ::close(thisProcess);
    EXPECT_EQ(removeStaleTemporaries(native(path())), 2u);
    expected.removeAll("arquivo.ini.tmp-77-q1w2e3");
    expected.removeAll("arquivo.ini.tmp-78-r4t5y6");
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(removeStaleTemporaries(native(path())), 0u);
}

// A write removes them as well, in the folder of the file it writes (the
// one its link names), keeping a live writer's.
TEST_F(SettingsFileReplaceTest, AWriteRemovesStaleTemporaryFilesBesideTheFile) {
    mkdir("shared");
    store(kBefore, "shared/arquivo.ini");
    link("arquivo.ini", "shared/arquivo.ini");
    store("[BP]\nline1=half", "shared/arquivo.ini.tmp-4242-Ab3dE9");
    LiveWriter live(path("shared/arquivo.ini.tmp-77-q1w2e3"));
    ASSERT_TRUE(live.locked());

    EXPECT_EQ(writeNew(path()), "");
    EXPECT_EQ(stored("shared/arquivo.ini"), kAfter);
    EXPECT_EQ(entriesOf("shared"), (QStringList{"arquivo.ini", "arquivo.ini.tmp-77-q1w2e3"}));

    live.release();
    EXPECT_EQ(removeStaleTemporaries(native(path())), 1u);
    EXPECT_EQ(entriesOf("shared"), QStringList{"arquivo.ini"});
    EXPECT_EQ(entriesOf(""), (QStringList{"arquivo.ini", "shared"}));
}

// Writers in several processes at once, each removing leftovers before its
// write, never take each other's temporary file: every write succeeds and
// nothing is left beside the file.
TEST_F(SettingsFileReplaceTest, WritersInSeveralProcessesKeepEachOthersTemporaryFiles) {
    std::string filler = "[BP]\n";
    for (int i = 0; i < 20000; ++i) filler += "k" + std::to_string(i) + "=v\n";
    for (const TemporaryFile temporary :
         {TemporaryFile::kUnnamedWherePossible, TemporaryFile::kNamed}) {
        SCOPED_TRACE(temporary == TemporaryFile::kNamed ? "named" : "unnamed");
        store(QByteArray::fromStdString(filler));
        constexpr int kWriters = 4;
        constexpr int kWrites = 25;
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t child = ::fork();
            if (child == 0) {
                int failed = 0;
                const std::u16string key = u"writer" + std::u16string(1, char16_t(u'0' + w));
                for (int i = 0; i < kWrites; ++i) {
                    if (!SettingsFile(native(path()), temporary).write(u"BP", key, u"x")) ++failed;
                }
                ::_exit(failed);
            }
            ASSERT_GT(child, 0);
            writers.push_back(child);
        }
        int failed = 0;
        for (const pid_t writer : writers) {
            int status = 0;
            ASSERT_EQ(::waitpid(writer, &status, 0), writer);
            ASSERT_TRUE(WIFEXITED(status));
            failed += WEXITSTATUS(status);
        }
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(entries(), QStringList{"arquivo.ini"});
        EXPECT_TRUE(stored().startsWith(QByteArray::fromStdString(filler)));
    }
}

}  // namespace
}  // namespace tivalo
