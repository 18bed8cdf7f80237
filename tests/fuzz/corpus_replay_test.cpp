// Every input of the committed fuzz corpora, run through its fuzz body as an
// ordinary test (and so under the sanitizers too).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame_fuzz.h"
#include "integer_fuzz.h"
#include "settings_fuzz.h"
#include "terminal_text_fuzz.h"

namespace {

// One row per corpus; `check` returns null when the input held, else the text of the broken rule.
struct Corpus {
    const char* name;    // the test's
    const char* folder;  // under tests/fuzz
    const char* (*check)(const std::uint8_t*, std::size_t);
};

class FuzzCorpusTest : public ::testing::TestWithParam<Corpus> {};

TEST_P(FuzzCorpusTest, EveryInputKeepsItsInvariants) {
    const std::filesystem::path folder =
        std::filesystem::path(FUZZ_CORPORA_DIR) / GetParam().folder;
    std::size_t inputs = 0;
    // Does not descend into subfolders, and throws if the folder is missing, which fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        // Stream-buffer iterators take the raw bytes, whitespace included.
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), {});
        const char* broken = GetParam().check(data.data(), data.size());
        // The message is built only on failure, when `broken` is not null. EXPECT lets the loop go
        // on, so one run names each failing input.
        EXPECT_EQ(broken, nullptr) << entry.path() << ": " << broken;
        ++inputs;
    }
    // Without this, an empty folder would pass with nothing checked.
    EXPECT_GT(inputs, 0u) << "the corpus at " << folder << " is empty";
}

// The last argument names each case by its row, as in EveryInputKeepsItsInvariants/FrameDecoder;
// names must be unique, with no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    , FuzzCorpusTest,
    ::testing::Values(Corpus{"FrameDecoder", "corpus", tivalo::termlink::fuzz::checkFrameStream},
                      Corpus{"SettingsWrite", "corpus-settings", tivalo::fuzz::checkSettingsWrite},
                      Corpus{"IntegerText", "corpus-integer", tivalo::fuzz::checkIntegerText},
                      Corpus{"TerminalText", "corpus-terminal-text",
                             tivalo::fuzz::checkTerminalText}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
