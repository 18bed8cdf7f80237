// Integer text under fuzzing, shared by the libFuzzer target and the corpus
// replay test.
#ifndef TIVALO_TESTS_FUZZ_INTEGER_FUZZ_H
#define TIVALO_TESTS_FUZZ_INTEGER_FUZZ_H

#include <cstddef>
#include <cstdint>

namespace tivalo::fuzz {

// `data`: one flags byte (bit 0: the text is UTF-16 LE code units, else one
// unit a byte), then the text; its first four bytes are also a number.
// Returns null when every rule of common/text/integer_parse.h held, else the one
// that broke: the plain C++ and the Qt parse agree, and integerFromText
// throws exactly when they refuse; leading spaces do not matter and a
// trailing blank refuses; a value read gives back itself through its
// decimal text; any number reads back from its decimal and hexadecimal
// forms ($, x, 0x, leading zeros, a sign in front); a ninth significant
// hexadecimal digit refuses.
const char* checkIntegerText(const std::uint8_t* data, std::size_t size);

}  // namespace tivalo::fuzz

#endif
