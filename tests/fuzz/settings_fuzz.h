// The settings file reader and writer under fuzzing, shared by the libFuzzer
// target and the corpus replay test.
#ifndef TIVALO_TESTS_FUZZ_SETTINGS_FUZZ_H
#define TIVALO_TESTS_FUZZ_SETTINGS_FUZZ_H

#include <cstddef>
#include <cstdint>

namespace tivalo::fuzz {

// `data`: one flags byte (bit 0: the names and the value are UTF-16 LE code
// units, else one unit a byte; bit 1: the value's length counts sixteens),
// the lengths of the section, key and value, their bytes, then the file.
// The file is read, one key written, and read again. Returns null when every
// rule held, else the one that broke: an untouched document gives back its
// bytes; every line but the one written (or the one or two added) comes back
// byte for byte, the byte-order mark too; no value is longer than 2047
// units; the written key reads back as the value written, line breaks as
// spaces, cut to 2047 units, in what the file's encoding holds (a
// Windows-1252 file may turn UTF-8 only when every other line is UTF-8).
const char* checkSettingsWrite(const std::uint8_t* data, std::size_t size);

}  // namespace tivalo::fuzz

#endif
