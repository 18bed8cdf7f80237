// The plain Windows-1252 table against Qt's Unicode data, code point by
// code point, so that a table out of step with the rule shows.
#include "common/code_page_1252.h"

#include <gtest/gtest.h>

#include <QString>
#include <optional>

namespace tivalo {
namespace {

// The closest-character rule written with Qt's own normalisation.
unsigned char closestByQt(char32_t c) {
    if (const auto byte = exactWindows1252Byte(c)) return *byte;
    const QString decomposed = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD);
    if (!decomposed.isEmpty()) {
        const char32_t first = decomposed.front().isHighSurrogate() && decomposed.size() > 1
                                   ? QChar::surrogateToUcs4(decomposed[0], decomposed[1])
                                   : decomposed.front().unicode();
        if (first != c) {
            if (const auto byte = exactWindows1252Byte(first)) return *byte;
        }
    }
    return '?';
}

TEST(CodePage1252, ClosestByteFollowsTheCompatibilityDecompositionOfEveryCodePoint) {
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const unsigned char expected = closestByQt(c);
        const unsigned char actual = closestWindows1252Byte(c);
        if (actual != expected) ++mismatches;
        EXPECT_EQ(actual, expected) << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

TEST(CodePage1252, EveryByteRoundTripsExceptTheUndefinedOnes) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char32_t c = fromWindows1252Byte(static_cast<unsigned char>(byte));
        const bool undefined =
            byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
        if (undefined) {
            EXPECT_EQ(c, U'\uFFFD') << "byte: " << byte;
            EXPECT_EQ(exactWindows1252Byte(c), std::nullopt) << "byte: " << byte;
        } else {
            EXPECT_EQ(exactWindows1252Byte(c), byte) << "byte: " << byte;
        }
    }
}

TEST(CodePage1252, ConversionCutsAtTheLimitWithoutSplittingACharacter) {
    const struct {
        std::u16string text;
        std::size_t limit;
        std::string bytes;
    } cases[] = {
        {u"Ação €", std::u16string_view::npos, "A\xE7\xE3o \x80"},
        {u"a😀b", std::u16string_view::npos, "a?b"},
        {u"😀😀😀", 2, "??"},
        {u"abc", 0, ""},
        {std::u16string(1, char16_t{0xDC00}) + u"x", 5, "?x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16ToWindows1252(c.text, c.limit), c.bytes) << "limit " << c.limit;
    }
    EXPECT_EQ(windows1252ToUtf16(std::string("a\0\x80\x81", 4)), std::u16string(u"a\0€\uFFFD", 4));
}

}  // namespace
}  // namespace tivalo
