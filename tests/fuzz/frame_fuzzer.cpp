// libFuzzer entry for the frame decoder:
//   termlink_frame_fuzzer -max_total_time=60 tests/fuzz/corpus
#include <cstdio>
#include <cstdlib>

#include "frame_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const char* broken = tivalo::termlink::fuzz::checkFrameStream(data, size)) {
        std::fprintf(stderr, "frame decoder: %s\n", broken);
        std::abort();
    }
    return 0;
}
