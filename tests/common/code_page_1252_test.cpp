// The plain Windows-1252 table against Qt's Unicode data, code point by
// code point, so that a table out of step with the rule shows.
#include "common/text/code_page_1252.h"

#include <gtest/gtest.h>

#include <QString>
#include <optional>

namespace tivalo {
namespace {

// The closest-character rule written with Qt's own normalisation.
unsigned char closestByQt(char32_t c) {
    // An exact byte must win before any decomposing: U+00E9 has a byte of its own, but its
    // decomposition begins with a plain e.
    if (const auto byte = exactWindows1252Byte(c)) return *byte;
    const QString decomposed = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD);
    if (!decomposed.isEmpty()) {
        // Only the first character of the decomposition counts, so the ligature U+FB01, which
        // becomes f and i, gives f. Above U+FFFF that character takes two UTF-16 units, which are
        // joined here.
        const char32_t first = decomposed.front().isHighSurrogate() && decomposed.size() > 1
                                   ? QChar::surrogateToUcs4(decomposed[0], decomposed[1])
                                   : decomposed.front().unicode();
        if (first != c) {
            if (const auto byte = exactWindows1252Byte(first)) return *byte;
        }
    }
    return '?';
}

// Both sides build on exactWindows1252Byte, so this test covers the decomposition only; the exact
// table is checked by the tests below. The loop stops after ten mismatches to keep a broken table
// from flooding the output.
TEST(CodePage1252, ClosestByteFollowsTheCompatibilityDecompositionOfEveryCodePoint) {
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
        // Surrogates are not characters on their own; the conversion test below covers an unpaired
        // one.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const unsigned char expected = closestByQt(c);
        const unsigned char actual = closestWindows1252Byte(c);
        if (actual != expected) ++mismatches;
        EXPECT_EQ(actual, expected) << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

// Passing for all 256 bytes also means that no two bytes share a character.
TEST(CodePage1252, EveryByteRoundTrips) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char32_t c = fromWindows1252Byte(static_cast<unsigned char>(byte));
        EXPECT_EQ(exactWindows1252Byte(c), byte) << "byte: " << byte;
        EXPECT_EQ(closestWindows1252Byte(c), byte) << "byte: " << byte;
    }
}

// As Windows maps them: each undefined byte is the C1 control of its
// number, and only those five C1 controls are bytes of the code page.
TEST(CodePage1252, TheUndefinedBytesAreTheC1ControlsOfTheSameNumber) {
    const unsigned char undefined[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
    for (const unsigned char byte : undefined) {
        EXPECT_EQ(fromWindows1252Byte(byte), char32_t{byte}) << "byte: " << unsigned{byte};
    }
    // The other 27 controls must have no byte, since printable characters hold their numbers: byte
    // 0x80 is the euro sign, so U+0080 gives nullopt.
    for (char32_t c = 0x80; c <= 0x9F; ++c) {
        const bool held = c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
        EXPECT_EQ(exactWindows1252Byte(c),
                  held ? std::optional<unsigned char>(static_cast<unsigned char>(c)) : std::nullopt)
            << "U+" << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(windows1252ToUtf16("\x81\x8D\x8F\x90\x9D"), u"\u0081\u008D\u008F\u0090\u009D");
    EXPECT_EQ(utf16ToWindows1252(u"\u0081\u008D\u008F\u0090\u009D"), "\x81\x8D\x8F\x90\x9D");
    EXPECT_EQ(utf16ToWindows1252(u"\u0080\u009F\uFFFD"), "???");
}

// The limit counts bytes written, not UTF-16 units read: three emoji are six units, and a limit of
// 2 gives two question marks. A lone surrogate costs one question mark and leaves the x after it
// alone.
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
    // The length is given so that the NUL in the middle is converted like any other byte.
    EXPECT_EQ(windows1252ToUtf16(std::string("a\0\x80\x81", 4)), std::u16string(u"a\0€\u0081", 4));
}

}  // namespace
}  // namespace tivalo
