// A clean-up of stale temporary files that runs at the worst instant of a
// write: the new file has its temporary name and is about to be renamed
// over the settings file. This program's rename() runs, when a test asks,
// what another process's clean-up does there (its own open of the file,
// so the flock is asked for as another process asks), then the real one.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "common/text/settings_file.h"
#include "profile_file_fixture.h"

namespace {

std::string cleanUpBeforeRename;  // the settings file whose clean-up runs; "" for none
std::size_t cleanUps = 0;
std::size_t removedByCleanUp = 0;

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    if (!cleanUpBeforeRename.empty() && to == cleanUpBeforeRename) {
        ++cleanUps;
        removedByCleanUp += tivalo::removeStaleTemporaries(cleanUpBeforeRename);
    }
    return real(from, to);
}

namespace tivalo {
namespace {

class SettingsFileCleanUpRaceTest : public ProfileFileTest {
protected:
    void TearDown() override { cleanUpBeforeRename.clear(); }
};

TEST_F(SettingsFileCleanUpRaceTest, ANewFileAboutToTakeThePlaceIsLockedAgainstACleanUp) {
    for (const TemporaryFile temporary :
         {TemporaryFile::kUnnamedWherePossible, TemporaryFile::kNamed}) {
        SCOPED_TRACE(temporary == TemporaryFile::kNamed ? "named" : "unnamed");
        store("[BP]\nline1=old\n");
        const std::string target = QFile::encodeName(path()).toStdString();
        cleanUps = removedByCleanUp = 0;
        cleanUpBeforeRename = target;
        const WriteResult result = SettingsFile(target, temporary).write(u"BP", u"line1", u"new");
        cleanUpBeforeRename.clear();

        ASSERT_EQ(cleanUps, 1u) << "the clean-up ran before the rename";
        EXPECT_EQ(removedByCleanUp, 0u) << "it took the new file";
        EXPECT_TRUE(result);
        EXPECT_EQ(stored(), "[BP]\nline1=new\n");
        EXPECT_EQ(entries(), QStringList{"arquivo.ini"});
    }
}

}  // namespace
}  // namespace tivalo
