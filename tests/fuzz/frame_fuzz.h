// The frame decoder fuzz body, shared by the libFuzzer target and the
// corpus replay test.
#ifndef TIVALO_TESTS_FUZZ_FRAME_FUZZ_H
#define TIVALO_TESTS_FUZZ_FRAME_FUZZ_H

#include <cstddef>
#include <cstdint>

namespace tivalo::termlink::fuzz {

// Decodes `data` as a stream: the first byte picks the receiving side (top
// bit) and the size of the pieces the rest is fed in (low 7 bits, plus 1).
// Returns null when every invariant held, else the one that broke:
// no frame over the limit, every decoded message re-encodes to the very
// bytes it came from, and a failed decoder stays failed.
const char* checkFrameStream(const std::uint8_t* data, std::size_t size);

}  // namespace tivalo::termlink::fuzz

#endif
