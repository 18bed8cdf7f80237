/*
 * Converts settings text between UTF-8 or UTF-16 LE bytes and UTF-16 code units, and compares
 * names by case-folded code points. Decoding and validating UTF-8 share nextUtf8, so both accept
 * exactly the same sequences; encoding to UTF-8 and comparing share nextCodePoint. Both readers
 * move the caller's position forward on every call, even on malformed input, which is what ends
 * the loops around them.
 */
#include "common/text/utf_text.h"

#include <algorithm>

#include "common/text/unicode_tables.h"

namespace tivalo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Reads the well-formed sequence at `pos` into `out` and advances `pos`
// past it; false (advancing one byte) when no such sequence starts there.
bool nextUtf8(std::string_view bytes, std::size_t& pos, char32_t& out) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Needs pos < bytes.size(), which the callers' loop conditions ensure.
    const unsigned char lead = at(pos);
    std::size_t length = 0;
    // The smallest value that needs this many bytes; a smaller result is an overlong form. Leads
    // C0 and C1 could only start overlong forms, and F5 upwards only values above 0x10FFFF, so no
    // branch takes them.
    char32_t min = 0;
    if (lead < 0x80) {
        out = lead;
        ++pos;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, out = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, out = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, out = lead & 0x07;
    } else {
        ++pos;
        return false;
    }
    // A sequence cut short costs one byte per call: E2 82 at the end fails twice and decodes to
    // two U+FFFD.
    if (pos + length > bytes.size()) {
        ++pos;
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(at(pos + i))) {
            // Only the lead is skipped, so the byte that broke the sequence is read again as a
            // possible lead: E2 41 42 gives U+FFFD, then "AB".
            ++pos;
            return false;
        }
        out = (out << 6) | (at(pos + i) & 0x3F);
    }
    // The bit patterns alone let these through: E0 80 80 gives 0, below 0x800; ED A0 80 gives the
    // surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (out < min || out > 0x10FFFF || isHighSurrogate(out) || isLowSurrogate(out)) {
        ++pos;
        return false;
    }
    pos += length;
    return true;
}

void appendUtf16(std::u16string& text, char32_t c) {
    if (c < 0x10000) {
        text.push_back(static_cast<char16_t>(c));
    } else {
        // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200
        // give DE00.
        text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
}

}  // namespace

char32_t nextCodePoint(std::u16string_view text, std::size_t& pos) {
    const char32_t u = text[pos++];
    // pos is already past the first unit here, so a high surrogate at the very end fails the size
    // test and is returned alone.
    if (isHighSurrogate(u) && pos < text.size() && isLowSurrogate(text[pos])) {
        return 0x10000 + ((u - 0xD800) << 10) + (text[pos++] - 0xDC00);
    }
    return u;
}

bool isValidUtf8(std::string_view bytes) {
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < bytes.size()) {
        if (!nextUtf8(bytes, pos, c)) return false;
    }
    return true;
}

std::u16string utf8ToUtf16(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::u16string text;
    // Enough for any input: one to three bytes give one unit, four give two, and a bad byte gives
    // one.
    text.reserve(bytes.size());
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < bytes.size()) appendUtf16(text, nextUtf8(bytes, pos, c) ? c : kReplacement);
    return text;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = nextCodePoint(text, pos);
        if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            // Tested before the three-byte branch, which would otherwise encode the surrogate as
            // bytes that isValidUtf8 refuses.
            bytes.push_back('?');
        } else if (c < 0x10000) {
            // U+20AC becomes E2 82 AC.
            bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return bytes;
}

std::u16string utf16LeToUtf16(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2 + 1);
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over the
        // other half: AC 20 gives 0x20AC.
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    if (i < bytes.size()) text.push_back(static_cast<char16_t>(kReplacement));
    return text;
}

std::string utf16ToUtf16Le(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t u : text) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

char32_t foldCase(char32_t c) {
    using unicode_tables::kCaseFolding;
    const auto* end = kCaseFolding + unicode_tables::kCaseFoldingSize;
    // The last run that starts at or before c.
    const auto* after = std::upper_bound(
        kCaseFolding, end, c,
        [](char32_t code, const unicode_tables::FoldRun& run) { return code < run.first; });
    // c lies before the first run (or the table is empty), so there is no run at after - 1.
    if (after == kCaseFolding) return c;
    const unicode_tables::FoldRun& run = *(after - 1);
    // With a step of 2, a run from 0x100 covers 0x100 and 0x102, while 0x101, at offset 1, folds
    // to itself.
    if (c > run.last || (c - run.first) % run.step != 0) return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
}

bool equalIgnoringCase(std::u16string_view a, std::u16string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (foldCase(nextCodePoint(a, i)) != foldCase(nextCodePoint(b, j))) return false;
    }
    // Both must be used up, or a name would equal any longer one that starts with it.
    return i == a.size() && j == b.size();
}

}  // namespace tivalo
