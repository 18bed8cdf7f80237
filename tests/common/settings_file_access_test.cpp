// Who may replace the settings file, and the owner, group and mode of the
// file that takes its place. Root passes every permission check, so the
// cases of an ordinary account run in a child process that becomes nobody
// (uid and gid 65534) in the group kShared; these tests need root to set
// that up and to give files other owners, and fail without it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <string>

#include "as_nobody.h"
#include "common/qt/error.h"
#include "common/qt/profile_file.h"
#include "profile_file_fixture.h"

namespace tivalo {
namespace {

constexpr gid_t kShared = 4242;  // the operators' group; nobody is in it
constexpr gid_t kOther = 4343;   // a group nobody is not in

constexpr const char* kBefore = "[BP]\nline1=old\n";
constexpr const char* kAfter = "[BP]\nline1=new\n";

struct FileState {
    bool exists = false;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;  // permission bits, setgid and sticky included
};

FileState stateOf(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return {};
    return {true, status.st_uid, status.st_gid, static_cast<mode_t>(status.st_mode & 07777)};
}

std::string describe(const FileState& s) {
    if (!s.exists) return "no file";
    char text[64];
    std::snprintf(text, sizeof text, "%u:%u %04o", unsigned(s.owner), unsigned(s.group),
                  unsigned(s.mode));
    return text;
}

class SettingsFileAccessTest : public ProfileFileTest {
protected:
    void SetUp() override {
        ProfileFileTest::SetUp();
        ASSERT_EQ(::geteuid(), 0u)
            << "these tests need root: to give files other owners and groups, and to run the "
               "cases of an ordinary account as nobody (the permission checks let root pass)";
        // nobody must reach the folders below this one.
        ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
        previousUmask_ = ::umask(022);
    }
    void TearDown() override { ::umask(previousUmask_); }

    // A folder `name` owned by `owner`:`group` with `mode`.
    QString folder(const QString& name, uid_t owner, gid_t group, mode_t mode) {
        const QString p = path(name);
        EXPECT_TRUE(QDir(dir_.path()).mkpath(name));
        EXPECT_EQ(::chown(QFile::encodeName(p).constData(), owner, group), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
        return p;
    }

    // The file `name` holding kBefore, owned by `owner`:`group` with `mode`.
    void file(const QString& name, uid_t owner, gid_t group, mode_t mode) {
        store(kBefore, name);
        EXPECT_EQ(::chown(QFile::encodeName(path(name)).constData(), owner, group), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(path(name)).constData(), mode), 0);
    }

    // Everything in the folder `name`, hidden files included.
    QStringList entriesOf(const QString& name) const {
        return QDir(path(name))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    mode_t previousUmask_ = 022;
};

TEST_F(SettingsFileAccessTest, AReplacedFileKeepsItsModeOwnerAndGroup) {
    const struct {
        uid_t owner;
        gid_t group;
        mode_t mode;
    } cases[] = {
        {0, 0, 0644},
        {0, 0, 0600},
        {0, kShared, 0660},
        {0, kShared, 0664},
        {kNobody, kShared, 0664},
        {kNobody, kNogroup, 0640},
        {kNobody, kNogroup, 0200},
        {0, 0, 0666},
        {0, 0, 0602},
        {0, kShared, 02664},
    };
    for (const auto& c : cases) {
        const FileState before{true, c.owner, c.group, c.mode};
        SCOPED_TRACE(describe(before));
        file("arquivo.ini", c.owner, c.group, c.mode);
        EXPECT_EQ(writeNew(path()), "");
        EXPECT_EQ(stored(), kAfter);
        EXPECT_EQ(describe(stateOf(path())), describe(before));
        EXPECT_EQ(entries(), QStringList{"arquivo.ini"});
    }
}

// Root may write anything, but a file that nobody may write is read-only
// on purpose: it is not replaced.
TEST_F(SettingsFileAccessTest, AFileWithoutWritePermissionIsNotReplacedEvenByRoot) {
    const mode_t modes[] = {0444, 0440, 0400, 0555, 0000, 01444};
    for (const mode_t mode : modes) {
        const FileState before{true, 0, 0, mode};
        SCOPED_TRACE(describe(before));
        file("arquivo.ini", 0, 0, mode);
        EXPECT_EQ(writeNew(path()), "Unable to write to " + path());
        EXPECT_EQ(stored(), kBefore);
        EXPECT_EQ(describe(stateOf(path())), describe(before));
        EXPECT_EQ(entries(), QStringList{"arquivo.ini"});
    }
}

TEST_F(SettingsFileAccessTest, ANewFileTakesTheUmaskAndInASetgidFolderTheGroupToo) {
    const struct {
        mode_t umask;
        mode_t folderMode;
        mode_t fileMode;  // of the file made
        gid_t fileGroup;
    } cases[] = {
        {022, 0775, 0644, 0},        {002, 0775, 0664, 0},        {077, 0775, 0600, 0},
        {022, 02775, 0664, kShared}, {077, 02775, 0660, kShared}, {027, 02770, 0660, kShared},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString name = QStringLiteral("f%1").arg(n++);
        SCOPED_TRACE(name.toStdString());
        folder(name, 0, kShared, c.folderMode);
        ::umask(c.umask);
        const QString target = path(name + "/arquivo.ini");
        EXPECT_EQ(writeNew(target), "");
        EXPECT_EQ(describe(stateOf(target)), describe({true, 0, c.fileGroup, c.fileMode}));
        EXPECT_EQ(entriesOf(name), QStringList{"arquivo.ini"});
    }
}

// What the child process running as nobody reports.
struct ChildResult {
    bool ran = false;  // false: it could not become nobody, `message` says why
    QString message;   // the write's error, "" when none
};

// Runs writeNew(target) in a child process that is nobody in the groups
// nogroup and kShared, with umask 022.
ChildResult writeNewAsNobody(const QString& target) {
    const NobodyRun run = runAsNobody({kShared}, [&] {
        ::umask(022);
        return writeNew(target).toStdString();
    });
    if (!run.failure.isEmpty()) return {false, run.failure};
    return {true, QString::fromStdString(run.result)};
}

TEST_F(SettingsFileAccessTest, AnOrdinaryAccountReplacesOnlyAFileItMayWrite) {
    const struct {
        const char* name;
        uid_t folderOwner;
        gid_t folderGroup;
        mode_t folderMode;
        FileState before;  // exists false: no file
        bool written;
        FileState after;  // when written
    } cases[] = {
        {"root's file, not writable by the group, in a folder the group writes",
         0,
         kShared,
         02775,
         {true, 0, 0, 0644},
         false,
         {}},
        {"a file of the group that the group writes",
         0,
         kShared,
         02775,
         {true, 0, kShared, 0664},
         true,
         {true, kNobody, kShared, 0664}},
        {"its own file in a read-only folder",
         0,
         0,
         0555,
         {true, kNobody, kNogroup, 0644},
         false,
         {}},
        {"its own file, unreadable",
         kNobody,
         kNogroup,
         0755,
         {true, kNobody, kNogroup, 0200},
         false,
         {}},
        {"its own read-only file",
         kNobody,
         kNogroup,
         0755,
         {true, kNobody, kNogroup, 0444},
         false,
         {}},
        {"a file anyone writes, of a group it is not in: the group cannot be kept",
         0,
         0,
         0777,
         {true, 0, kOther, 0666},
         false,
         {}},
        {"a new file in the group's setgid folder",
         0,
         kShared,
         02775,
         {},
         true,
         {true, kNobody, kShared, 0664}},
        {"a new file in a plain folder",
         kNobody,
         kNogroup,
         0755,
         {},
         true,
         {true, kNobody, kNogroup, 0644}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("n%1").arg(n++);
        const QString target = name + "/arquivo.ini";
        folder(name, 0, 0, 0755);
        if (c.before.exists) file(target, c.before.owner, c.before.group, c.before.mode);
        folder(name, c.folderOwner, c.folderGroup, c.folderMode);

        const ChildResult result = writeNewAsNobody(path(target));
        ASSERT_TRUE(result.ran) << "the case needs a process running as nobody: "
                                << result.message.toStdString();
        if (c.written) {
            EXPECT_EQ(result.message, "");
            EXPECT_EQ(stored(target), c.before.exists ? kAfter : "[BP]\nline1=new\n");
            EXPECT_EQ(describe(stateOf(path(target))), describe(c.after));
        } else {
            EXPECT_EQ(result.message, "Unable to write to " + path(target));
            EXPECT_EQ(stored(target), kBefore);
            EXPECT_EQ(describe(stateOf(path(target))), describe(c.before));
        }
        EXPECT_EQ(entriesOf(name), QStringList{"arquivo.ini"});
    }
}

// The reason a refused write carries, for the error box: the system's words
// on the file or folder that refused, and for a refused permission who the
// program runs as, who owns that file or folder, and whether the account is
// in its group: in this process's groups, only in the group database (an
// operator added to the group who has not logged in again: here nobody's
// own group nogroup, which the passwd database gives it, left out of the
// process's groups), or not at all.
TEST_F(SettingsFileAccessTest, ARefusedWriteSaysWhyAndWhoMayWrite) {
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    const struct {
        const char* name;
        gid_t folderGroup;
        mode_t folderMode;
        bool fileExists;
        uid_t fileOwner;
        gid_t fileGroup;
        mode_t fileMode;
        gid_t processGroup;
        std::vector<gid_t> otherGroups;
        bool folderRefuses;  // else the file
        const char* tail;    // after "; buscapreco runs as nobody; the folder|file PATH "
    } cases[] = {
        {"a new file in the setgid folder of a group it is not in",
         kOther,
         02775,
         false,
         0,
         0,
         0,
         kNogroup,
         {kShared},
         true,
         "belongs to root, group 4343, mode 2775; nobody is not in the group 4343"},
        {"a new file in the folder of a group it joined but has not logged in to",
         kNogroup,
         02775,
         false,
         0,
         0,
         0,
         kShared,
         {},
         true,
         "belongs to root, group nogroup, mode 2775; nobody is in the group nogroup in the group "
         "database, but not in this process's groups: a new member of the group must log in "
         "again"},
        {"a file of its group that the group may not write",
         kShared,
         02775,
         true,
         0,
         kShared,
         0644,
         kNogroup,
         {kShared},
         false,
         "belongs to root, group 4242, mode 0644; nobody is in the group 4242"},
        {"its own file without any write permission",
         kShared,
         02775,
         true,
         kNobody,
         kNogroup,
         0444,
         kNogroup,
         {kShared},
         false,
         "belongs to nobody, group nogroup, mode 0444; nobody owns it"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("r%1").arg(n++);
        const QString target = path(name + "/arquivo.ini");
        folder(name, 0, 0, 0755);
        if (c.fileExists) file(name + "/arquivo.ini", c.fileOwner, c.fileGroup, c.fileMode);
        folder(name, 0, c.folderGroup, c.folderMode);

        const NobodyRun run = runAsNobody(
            c.otherGroups,
            [&]() -> std::string {
                try {
                    ProfileFile(target).writeString("BP", "line1", "new");
                } catch (const Error& error) {
                    return (error.message() + u'\n' + error.reason()).toStdString();
                }
                return {};
            },
            c.processGroup);
        ASSERT_EQ(run.failure, "");
        const QString refuser = c.folderRefuses ? path(name) : target;
        EXPECT_EQ(QString::fromStdString(run.result),
                  QStringLiteral("Unable to write to %1\n%2: %3; buscapreco runs as nobody; the "
                                 "%4 %2 %5")
                      .arg(target, refuser, denied,
                           c.folderRefuses ? QStringLiteral("folder") : QStringLiteral("file"),
                           QString::fromLatin1(c.tail)));
    }
}

// Failures other than a permission: the system's words alone.
TEST_F(SettingsFileAccessTest, AWriteThatFailsOtherwiseGivesTheSystemsWords) {
    const QString missing = path("no-such-folder");
    try {
        ProfileFile(missing + "/arquivo.ini").writeString("BP", "line1", "new");
        ADD_FAILURE() << "written into a missing folder";
    } catch (const Error& error) {
        EXPECT_EQ(error.reason(),
                  missing + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOENT)));
    }
}

}  // namespace
}  // namespace tivalo
