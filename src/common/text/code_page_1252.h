// Windows-1252, the 8-bit code page of the terminals and of settings files
// copied from the Windows installations: the one table both ways.
//
// Bytes 0x00-0x7F and 0xA0-0xFF are the code points of the same number;
// 0x80-0x9F are the code page's own characters, and its five undefined
// bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) are, as Windows maps them, the C1
// control characters of the same number (U+0081, U+008D, U+008F, U+0090,
// U+009D) both ways. So every byte survives a round trip; the other C1
// controls are no character of the code page.
//
// Plain C++ (no Qt); pure functions, safe from any thread.
#ifndef TIVALO_COMMON_CODE_PAGE_1252_H
#define TIVALO_COMMON_CODE_PAGE_1252_H

#include <optional>
#include <string>
#include <string_view>

namespace tivalo {

// The character of one byte.
char32_t fromWindows1252Byte(unsigned char byte);

// The byte that is `c`, or nullopt when the code page lacks it.
std::optional<unsigned char> exactWindows1252Byte(char32_t c);

// One byte for any code point: its own; else that of the first character of
// its compatibility decomposition (NFKD), when the code page holds that
// character (Ā gives A, ő gives o, ﬁ gives f); else '?'.
unsigned char closestWindows1252Byte(char32_t c);

// All of `bytes` read through the table, NUL bytes included: one UTF-16
// code unit a byte.
std::u16string windows1252ToUtf16(std::string_view bytes);

// At most `limit` bytes of `text`: one byte a character (a surrogate pair is
// one character), each closestWindows1252Byte of it; a lone surrogate gives
// '?'. A cut never splits a character.
std::string utf16ToWindows1252(std::u16string_view text,
                               std::size_t limit = std::u16string_view::npos);

}  // namespace tivalo

#endif
