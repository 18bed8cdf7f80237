// libFuzzer entry for the terminal text:
//   scripts/fuzz, or tivalo_terminal_text_fuzzer -max_total_time=60 NEW_INPUTS_DIR
//   tests/fuzz/corpus-terminal-text
#include <cstdio>
#include <cstdlib>

#include "terminal_text_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const char* broken = tivalo::fuzz::checkTerminalText(data, size)) {
        std::fprintf(stderr, "terminal text: %s\n", broken);
        std::abort();
    }
    return 0;
}
