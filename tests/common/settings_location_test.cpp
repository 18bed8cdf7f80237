// arquivo.ini beside the executable's real path.
#include "common/text/settings_location.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tivalo {
namespace {

namespace fs = std::filesystem;

class SettingsLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's final name over the X's, so this must be a writable array,
        // not a pointer to a literal.
        char pattern[] = "/tmp/settings-location-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Expected paths are built from root_, so it must hold no links itself, or they would
        // differ from the resolved paths under test.
        root_ = fs::canonical(pattern);
        fs::create_directories(root_ / "real");
        std::ofstream(root_ / "real" / "buscapreco") << "program";
        fs::create_directories(root_ / "links");
        fs::create_directories(root_ / "gone");
    }
    // remove_all deletes symbolic links without following them, so folder-link does not lead it
    // astray.
    void TearDown() override { fs::remove_all(root_); }

    // What the probe, copied to `copy` and run as `run`, prints.
    std::string probe(const fs::path& copy, const fs::path& run, const char* argument = "") {
        // copy_file throws if the target exists, so each call needs a new path. A copy is run
        // because the answer depends on where the file lies, and --remove-self deletes it.
        fs::copy_file(TIVALO_SETTINGS_LOCATION_PROBE, copy);
        fs::permissions(copy, fs::perms::owner_all);
        const std::string command = "'" + run.string() + "' " + argument;
        // The shell starts the probe, so a probe that cannot run shows up in the exit status
        // below, not as a null stream.
        FILE* out = ::popen(command.c_str(), "r");
        if (!out) return "<not started>";
        char line[4096] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        // Closing comes before the result is judged, so the child is waited for even when nothing
        // was read.
        const int status = ::pclose(out);
        if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<failed>";
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    fs::path root_;
};

TEST_F(SettingsLocationTest, IsBesideTheRealPathOrElseTheFolderNamed) {
    fs::create_symlink(root_ / "real" / "buscapreco", root_ / "links" / "buscapreco");
    fs::create_directory_symlink(root_ / "real", root_ / "folder-link");
    fs::create_symlink(root_ / "gone" / "buscapreco", root_ / "links" / "dangling");
    const fs::path real = root_ / "real" / "arquivo.ini";
    // A dangling link gives the folder of the link, not of its target. The relative case needs a
    // current folder without a no-such-buscapreco.
    const struct {
        const char* name;
        fs::path executable;
        fs::path expected;
    } cases[] = {
        {"the file itself", root_ / "real" / "buscapreco", real},
        {"a link to it", root_ / "links" / "buscapreco", real},
        {"through a linked folder", root_ / "folder-link" / "buscapreco", real},
        {"with . and ..", root_ / "links" / ".." / "real" / "." / "buscapreco", real},
        // The file is gone: the folder it was named in.
        {"a removed file", root_ / "gone" / "buscapreco (deleted)", root_ / "gone" / "arquivo.ini"},
        {"a link to nothing", root_ / "links" / "dangling", root_ / "links" / "arquivo.ini"},
        {"relative, gone", "no-such-buscapreco", fs::current_path() / "arquivo.ini"},
        {"none", fs::path(), fs::path()},
    };
    // Paths are compared by their parts, not on disk, so a leftover .. or link name fails.
    for (const auto& c : cases) EXPECT_EQ(settingsFileBeside(c.executable), c.expected) << c.name;
}

TEST_F(SettingsLocationTest, TheRunningExecutablesIsBesideItsRealPath) {
    EXPECT_EQ(settingsFileBesideExecutable(),
              fs::canonical("/proc/self/exe").parent_path() / "arquivo.ini");

    const fs::path copy = root_ / "real" / "probe";
    // The link may be made before its target exists; probe() then copies the file there.
    fs::create_symlink(copy, root_ / "links" / "probe");
    EXPECT_EQ(probe(copy, root_ / "links" / "probe"), (root_ / "real" / "arquivo.ini").string())
        << "run through a link";
}

// A package upgrade replaces the file of a program that runs: the program
// still reads the settings of the folder it started from.
TEST_F(SettingsLocationTest, IsStillBesideTheExecutableOnceItsFileIsRemoved) {
    const fs::path copy = root_ / "gone" / "probe";
    EXPECT_EQ(probe(copy, copy, "--remove-self"), (root_ / "gone" / "arquivo.ini").string());
    // Shows that the answer above was given with the file really gone.
    EXPECT_FALSE(fs::exists(copy)) << "the probe removed itself";
}

}  // namespace
}  // namespace tivalo
