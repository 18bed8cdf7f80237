// Every input of the committed fuzz corpus, run through the fuzz body as an
// ordinary test (and so under the sanitizers too).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "frame_fuzz.h"

namespace {

TEST(FrameDecoderCorpus, EveryInputKeepsTheDecoderInvariants) {
    std::size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), {});
        const char* broken = tivalo::termlink::fuzz::checkFrameStream(data.data(), data.size());
        EXPECT_EQ(broken, nullptr) << entry.path() << ": " << broken;
        ++inputs;
    }
    EXPECT_GT(inputs, 0u) << "the corpus at " << FUZZ_CORPUS_DIR << " is empty";
}

}  // namespace
