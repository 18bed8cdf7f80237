// Terminal text and the Windows-1252 table under fuzzing, shared by the
// libFuzzer target and the corpus replay test.
#ifndef TIVALO_TESTS_FUZZ_TERMINAL_TEXT_FUZZ_H
#define TIVALO_TESTS_FUZZ_TERMINAL_TEXT_FUZZ_H

#include <cstddef>
#include <cstdint>

namespace tivalo::fuzz {

// `data`: a buffer size byte, then bytes read both as terminal bytes and as
// UTF-16 LE text. Returns null when every promise of common/qt/terminal_text.h
// and common/text/code_page_1252.h held, else the one that broke: every byte
// (the five undefined ones too) comes back from its text; the terminal text
// of any text has one byte a character, each its exact or closest byte or
// '?'; a cut to a limit or a buffer keeps a prefix, and a buffer always
// ends in zeros; reading stops at the first NUL.
const char* checkTerminalText(const std::uint8_t* data, std::size_t size);

}  // namespace tivalo::fuzz

#endif
