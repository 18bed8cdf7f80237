// Unicode text as the settings file stores it: UTF-8 and UTF-16 LE bytes to
// and from UTF-16 text, and names compared without regard to case.
//
// Plain C++ (no Qt); pure functions, safe from any thread.
#ifndef TIVALO_COMMON_UTF_TEXT_H
#define TIVALO_COMMON_UTF_TEXT_H

#include <string>
#include <string_view>

namespace tivalo {

// True when `bytes` are well-formed UTF-8: no overlong form, no surrogate,
// nothing above U+10FFFF, no sequence cut short.
bool isValidUtf8(std::string_view bytes);

// The text of UTF-8 bytes; a byte-order mark at the very start is dropped
// and each byte that starts no well-formed sequence gives U+FFFD.
std::u16string utf8ToUtf16(std::string_view bytes);

// UTF-8 bytes of `text`; a lone surrogate gives '?'.
std::string utf16ToUtf8(std::u16string_view text);

// The code units of UTF-16 LE bytes, as they are (a lone surrogate stays);
// an odd last byte gives U+FFFD.
std::u16string utf16LeToUtf16(std::string_view bytes);

// UTF-16 LE bytes of `text`, without a byte-order mark.
std::string utf16ToUtf16Le(std::u16string_view text);

inline bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The code point at `pos` of `text` (pos < text.size()), advancing `pos`
// past it: a surrogate pair is one code point, a lone surrogate is itself.
char32_t nextCodePoint(std::u16string_view text, std::size_t& pos);

// The simple case folding of one code point (Unicode's CaseFolding, C and S).
char32_t foldCase(char32_t c);

// True when `a` and `b` hold the same code points once case-folded; a lone
// surrogate compares as itself.
bool equalIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace tivalo

#endif
