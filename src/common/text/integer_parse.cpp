#include "common/text/integer_parse.h"

namespace tivalo {
namespace {

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Hexadecimal digits from `pos` to the end: at most 8 significant digits
// (leading zeros do not count), read as a 32-bit pattern.
std::optional<std::uint32_t> parseHex(std::u16string_view text, std::size_t pos) {
    if (pos >= text.size()) return std::nullopt;
    std::uint32_t value = 0;
    int significant = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = hexDigit(text[pos]);
        if (digit < 0) return std::nullopt;
        if (value == 0 && digit == 0) continue;
        if (++significant > 8) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Decimal digits from `pos` to the end, as a magnitude no larger than `limit`.
std::optional<std::uint32_t> parseDecimal(std::u16string_view text, std::size_t pos,
                                          std::uint32_t limit) {
    if (pos >= text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t c = text[pos];
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::int32_t> parseIntegerText(std::u16string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == u' ') ++pos;

    bool negative = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) {
        negative = text[pos] == u'-';
        ++pos;
    }

    std::optional<std::uint32_t> magnitude;
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : u'\0'; };
    if (at(pos) == u'$' || at(pos) == u'x' || at(pos) == u'X') {
        magnitude = parseHex(text, pos + 1);
    } else if (at(pos) == u'0' && (at(pos + 1) == u'x' || at(pos + 1) == u'X')) {
        magnitude = parseHex(text, pos + 2);
    } else {
        magnitude = parseDecimal(text, pos, negative ? 0x80000000u : 0x7FFFFFFFu);
    }
    if (!magnitude) return std::nullopt;

    // Two's complement on the unsigned pattern: "-$80000000" and
    // "-2147483648" give INT32_MIN, "$FFFFFFFF" gives -1.
    const std::uint32_t bits = negative ? 0u - *magnitude : *magnitude;
    return static_cast<std::int32_t>(bits);
}

}  // namespace tivalo
