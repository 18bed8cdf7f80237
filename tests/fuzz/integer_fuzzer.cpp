// libFuzzer entry for the integer text:
//   scripts/fuzz, or tivalo_integer_fuzzer -max_total_time=60 NEW_INPUTS_DIR
//   tests/fuzz/corpus-integer
#include <cstdio>
#include <cstdlib>

#include "integer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const char* broken = tivalo::fuzz::checkIntegerText(data, size)) {
        std::fprintf(stderr, "integer text: %s\n", broken);
        std::abort();
    }
    return 0;
}
