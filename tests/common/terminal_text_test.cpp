/*
 * Checks the conversion between QString and Windows-1252 bytes in both directions. Reading is
 * compared, byte by byte, with a table kept here, and writing the result back has to give the same
 * byte. Text outside the code page is checked through examples: a close character if the text
 * decomposes to one, otherwise a question mark. The last tests cover where reading stops and how
 * text is cut and padded to fit a fixed-size buffer.
 */
#include "common/qt/terminal_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "qt_printers.h"

namespace tivalo {
namespace {

// Bytes 0x80 to 0x9F of Windows-1252, as published by the code page's
// owner; 0 marks the five undefined bytes, which Windows maps to the C1
// controls of the same number.
constexpr char16_t kSpecialRange[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

// Bytes outside 0x80 to 0x9F equal their code point, and the rest come from the table: 0x80 has
// index 0 and gives 0x20AC, while 0x81 has index 1, finds 0 and so stays 0x81.
char16_t expectedCodePoint(unsigned byte) {
    if (byte < 0x80 || byte >= 0xA0) return static_cast<char16_t>(byte);
    const char16_t c = kSpecialRange[byte - 0x80];
    return c == 0 ? static_cast<char16_t>(byte) : c;
}

TEST(TerminalText, EveryByteReadsThroughThe1252Table) {
    // Starts at 1 because fromTerminalText ends at a NUL byte and would return an empty text for
    // it.
    for (unsigned byte = 1; byte < 256; ++byte) {
        const char in = static_cast<char>(byte);
        const QString text = fromTerminalText(&in, 1);
        ASSERT_EQ(text.size(), 1) << "byte: " << byte;
        EXPECT_EQ(text.front().unicode(), expectedCodePoint(byte)) << "byte: " << byte;
    }
}

// Holds for the five undefined bytes too, since they read as C1 controls and those controls are
// written back as the same bytes.
TEST(TerminalText, EveryByteRoundTrips) {
    for (unsigned byte = 1; byte < 256; ++byte) {
        const QByteArray in(1, static_cast<char>(byte));
        EXPECT_EQ(toTerminalText(fromTerminalText(in)), in) << "byte: " << byte;
    }
}

TEST(TerminalText, WritesTheByteOrTheClosestCharacterOrAQuestionMark) {
    const struct {
        QString text;
        QByteArray bytes;
        const char* why;
    } cases[] = {
        {"", "", "empty"},
        {"R$ 12,50", "R$ 12,50", "ASCII as it is"},
        {"Promoção", "Promo\xE7\xE3o", "Latin-1 range"},
        {"ç", "\xE7", "Latin-1 range"},
        {"\u00A0ÿ", "\xA0\xFF", "both ends of the upper half"},
        {"€", "\x80", "special range"},
        {"“Não” – …", "\x93N\xE3o\x94 \x96 \x85", "special range"},
        {"ŠšŽžŒœŸ™", "\x8A\x9A\x8E\x9E\x8C\x9C\x9F\x99", "special range"},
        {"Ā", "A", "decomposes to A + macron"},
        {"ő", "o", "decomposes to o + double acute"},
        {"ǅ", "D", "decomposes to D + z + caron"},
        {"ﬁ", "f", "ligature: first of its decomposition"},
        {"Ａ", "A", "fullwidth letter"},
        {"²", "\xB2", "held by 1252 even though it decomposes"},
        {"Ω", "?", "Greek, no decomposition"},
        {"中文", "??", "one '?' per character"},
        {"\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D",
         "the C1 controls of the undefined bytes"},
        {"\u0080", "?", "any other C1 control: not a 1252 character"},
        {"\u009F", "?", "any other C1 control: not a 1252 character"},
        {"\uFFFD", "?", "replacement character"},
        {"a😀b", "a?b", "one '?' for a surrogate pair"},
        {"𝐀", "A", "outside the BMP, decomposes to A"},
        {QString(QChar(0xD800)) + "x", "?x", "lone high surrogate"},
        {"x" + QString(QChar(0xDC00)), "x?", "lone low surrogate"},
    };
    // The checks are EXPECT, so one wrong conversion doesn't hide the rows after it.
    for (const auto& c : cases) {
        EXPECT_EQ(toTerminalText(c.text), c.bytes) << c.why << ": " << c.text.toStdString();
    }
}

TEST(TerminalText, NulCharacterBecomesByteZero) {
    const QString text = QString("a") + QChar(0) + "b";
    // The length is given because the literal would otherwise end at its inner NUL, leaving just
    // "a".
    EXPECT_EQ(toTerminalText(text), QByteArray("a\0b", 3));
}

TEST(TerminalText, ReadingStopsAtNulAndAtTheSize) {
    EXPECT_EQ(fromTerminalText("ab\0cd", 5), "ab");
    EXPECT_EQ(fromTerminalText("abcd", 2), "ab");
    EXPECT_EQ(fromTerminalText("abcd", 0), "");
    // The ten bytes take in the NUL and one z after it, so the size alone wouldn't stop the
    // reading after the word.
    EXPECT_EQ(fromTerminalText(QByteArray("Promo\xE7\xE3o\0zz", 10)), "Promoção");
    EXPECT_EQ(fromTerminalText(QByteArray("x\x81y")), "x\u0081y");
}

TEST(TerminalText, Windows1252ReadsNulBytesToo) {
    // Unlike fromTerminalText, this takes all three bytes: the NUL becomes a character and 0x80
    // after it is still converted.
    EXPECT_EQ(fromWindows1252("a\0\x80", 3), QString("a") + QChar(0) + "€");
}

// A buffer filled with a marker, so that untouched bytes show.
template <std::size_t N>
std::array<char, N> markedBuffer() {
    std::array<char, N> buffer;
    buffer.fill('#');
    return buffer;
}

// Eight bytes hold at most seven characters and the NUL. An emoji takes two UTF-16 units but one
// byte as '?', so "abcdef" and an emoji still fit, while after "abcdefg" the emoji is dropped.
TEST(TerminalText, CopyFillsTheWholeBufferAndAlwaysEndsWithNul) {
    const struct {
        QString text;
        QByteArray expected;  // all 8 bytes of the buffer
    } cases[] = {
        {"", QByteArray(8, '\0')},
        {"ab", QByteArray("ab\0\0\0\0\0\0", 8)},
        {"1234567", QByteArray("1234567\0", 8)},
        {"12345678", QByteArray("1234567\0", 8)},
        {"Promoção!", QByteArray("Promo\xE7\xE3\0", 8)},
        {"abcdef😀", QByteArray("abcdef?\0", 8)},
        {"abcdefg😀", QByteArray("abcdefg\0", 8)},
        {"😀😀😀😀😀😀😀😀", QByteArray("???????\0", 8)},
    };
    for (const auto& c : cases) {
        // Filled with '#', so a byte that the copy leaves unwritten after a short text fails the
        // comparison.
        auto buffer = markedBuffer<8>();
        copyTerminalText(c.text, buffer.data(), buffer.size());
        EXPECT_EQ(QByteArray(buffer.data(), 8), c.expected) << "text: " << c.text.toStdString();
    }
}

TEST(TerminalText, CopyIntoTinyBuffers) {
    // With room for one byte, the terminator takes it and no text is copied.
    auto one = markedBuffer<1>();
    copyTerminalText("abc", one.data(), one.size());
    EXPECT_EQ(one[0], '\0');

    auto untouched = markedBuffer<2>();
    // A size of 0 means that nothing may be written, not even the terminator, so both markers
    // survive.
    copyTerminalText("abc", untouched.data(), 0);
    EXPECT_EQ(QByteArray(untouched.data(), 2), "##");
}

}  // namespace
}  // namespace tivalo
