// libFuzzer entry for the settings file reader and writer:
//   scripts/fuzz, or tivalo_settings_fuzzer -max_total_time=60 NEW_INPUTS_DIR
//   tests/fuzz/corpus-settings
#include <cstdio>
#include <cstdlib>

#include "settings_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const char* broken = tivalo::fuzz::checkSettingsWrite(data, size)) {
        std::fprintf(stderr, "settings file reader and writer: %s\n", broken);
        std::abort();
    }
    return 0;
}
