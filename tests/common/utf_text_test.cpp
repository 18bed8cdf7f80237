// The plain UTF-8 / UTF-16 helpers and case folding, against Qt's own.
#include "common/text/utf_text.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringDecoder>

namespace tivalo {
namespace {

// Keeps the UTF-16 units as they are, lone surrogates included, which the tests below depend on.
std::u16string u16(const QString& text) { return text.toStdU16String(); }

TEST(UtfText, CaseFoldingOfEveryCodePointIsQtsSimpleFolding) {
    int mismatches = 0;
    // Covers the surrogate range as well. The loop ends after ten mismatches, so a broken table
    // doesn't print over a million failures.
    for (char32_t c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
        const char32_t expected = QChar::toCaseFolded(c);
        if (foldCase(c) != expected) ++mismatches;
        EXPECT_EQ(foldCase(c), expected) << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

TEST(UtfText, NamesMatchWithoutRegardToCase) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        // clang-format off
        {"termlink", "TermLink", true},
        {"Seção", "SEÇÃO", true},
        {"straße", "STRASSE", false},  // simple folding: ß stays one character
        {"Σίσυφος", "ΣΊΣΥΦΟΣ", true},
        {"ſ", "S", true},
        {"𐐨", "𐐀", true},  // outside the BMP
        {"bd", "bd ", false},
        {"", "", true},
        {"a", "", false},
        // clang-format on
    };
    for (const auto& c : cases) {
        const QString a = QString::fromUtf8(c.a);
        const QString b = QString::fromUtf8(c.b);
        EXPECT_EQ(equalIgnoringCase(u16(a), u16(b)), c.equal) << c.a << " / " << c.b;
        // Holds Qt to the same column, so a wrong expectation in the table shows up as a failure
        // of its own.
        EXPECT_EQ(a.compare(b, Qt::CaseInsensitive) == 0, c.equal) << "Qt: " << c.a << " / " << c.b;
    }
    // A lone surrogate has no partner to combine with; it has to compare as itself, equal to the
    // same unit and different from 0xD801.
    const std::u16string lone(1, char16_t{0xD800});
    EXPECT_TRUE(equalIgnoringCase(lone, lone));
    EXPECT_FALSE(equalIgnoringCase(lone, std::u16string(1, char16_t{0xD801})));
}

TEST(UtfText, Utf8ValidityAgreesWithQt) {
    const char* cases[] = {
        "",
        "plain",
        "Promo\xC3\xA7\xC3\xA3o",
        "\xF0\x9F\x98\x80",
        "\xEF\xBF\xBE",
        "\xF4\x8F\xBF\xBF",
        "\xEF\xBB\xBF"
        "a",
        "Promo\xE7\xE3o",
        "\xC0\x80",
        "\xE0\x80\x80",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xE2\x82",
        "\x80",
        "\xF8\x88\x80\x80\x80",
        "a\xC3",
    };
    for (const char* bytes : cases) {
        // Stateless makes a sequence cut off at the end, such as E2 82, an error at once;
        // otherwise the decoder would keep it and wait for more bytes.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString decoded = decoder.decode(QByteArray(bytes));
        EXPECT_EQ(isValidUtf8(bytes), !decoder.hasError()) << QByteArray(bytes).toHex().data();
        // The converted text is compared just for valid input, so this test demands nothing of
        // utf8ToUtf16 for malformed bytes.
        if (!decoder.hasError()) {
            EXPECT_EQ(utf8ToUtf16(bytes), u16(decoded)) << QByteArray(bytes).toHex().data();
        }
    }
}

TEST(UtfText, EncodesAsQtDoes) {
    const QString texts[] = {
        "",
        "Ação €",
        QString::fromUtf8("a\xF0\x9F\x98\x80z"),
        QString("a") + QChar(0xD800) + "b",
        QString(QChar(0xDC00)),
    };
    for (const QString& text : texts) {
        // The last two texts hold lone surrogates, for which the bytes have to match what Qt
        // writes in their place.
        EXPECT_EQ(utf16ToUtf8(u16(text)), text.toUtf8().toStdString()) << text.toStdString();
        const std::string le = utf16ToUtf16Le(u16(text));
        // The little-endian form carries each unit unchanged, so even a lone surrogate comes back
        // as it was.
        EXPECT_EQ(utf16LeToUtf16(le), u16(text)) << text.toStdString();
    }
    // The first two bytes give 'a'; the third has no partner and becomes one U+FFFD instead of
    // being dropped.
    EXPECT_EQ(utf16LeToUtf16(std::string("a\0\x01", 3)), u"a\uFFFD") << "odd last byte";
}

}  // namespace
}  // namespace tivalo
