#include "common/text/code_page_1252.h"

#include <algorithm>

#include "common/text/unicode_tables.h"
#include "common/text/utf_text.h"

namespace tivalo {
namespace {

// Bytes 0x80 to 0x9F; the rest of the code page is ISO 8859-1, whose bytes
// equal their code points. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) are the C1 controls of the same number, as
// Windows reads and writes them, so that every byte survives a round trip.
constexpr char16_t kHighTable[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

}  // namespace

char32_t fromWindows1252Byte(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kHighTable[byte - 0x80] : char32_t{byte};
}

std::optional<unsigned char> exactWindows1252Byte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    for (int i = 0; i < 32; ++i) {
        if (kHighTable[i] == c) return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

unsigned char closestWindows1252Byte(char32_t c) {
    if (const auto byte = exactWindows1252Byte(c)) return *byte;
    using unicode_tables::kClosest1252;
    const auto* end = kClosest1252 + unicode_tables::kClosest1252Size;
    const auto* found = std::lower_bound(
        kClosest1252, end, c,
        [](const unicode_tables::Closest& entry, char32_t code) { return entry.code < code; });
    return found != end && found->code == c ? found->byte : '?';
}

std::u16string windows1252ToUtf16(std::string_view bytes) {
    std::u16string text(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[i] = static_cast<char16_t>(fromWindows1252Byte(static_cast<unsigned char>(bytes[i])));
    }
    return text;
}

std::string utf16ToWindows1252(std::u16string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(limit, text.size()));
    std::size_t pos = 0;
    while (pos < text.size() && out.size() < limit) {
        // A lone surrogate is no character of the code page: '?'.
        out.push_back(static_cast<char>(closestWindows1252Byte(nextCodePoint(text, pos))));
    }
    return out;
}

}  // namespace tivalo
