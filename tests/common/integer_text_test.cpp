/*
 * Pins down which texts count as a 32-bit integer and what each is worth. parseIntegerText answers
 * nullopt for a text it refuses, while integerFromText throws an Error that quotes it; on accepted
 * texts the two must agree. The tables sit close to the limits on purpose, where decimal and
 * hexadecimal text behave differently.
 */
#include "common/qt/integer_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "common/qt/error.h"
#include "qt_printers.h"

namespace tivalo {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Hexadecimal digits give a 32-bit pattern, so $80000000 is the minimum and $FFFFFFFF is -1. The
// sign is applied afterwards: -$FFFFFFFF gives 1, and -$80000000 stays the minimum because its
// opposite does not fit. Leading zeros do not count towards the size.
TEST(IntegerText, ReadsDecimalAndHexadecimalText) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"0", 0},
        {"5", 5},
        {"+5", 5},
        {"-5", -5},
        {"-0", 0},
        {" 5", 5},
        {"   -42", -42},
        {"007", 7},
        {"00000000000000000012", 12},
        {"5432", 5432},
        {"2147483647", kMax},
        {"-2147483648", kMin},
        {"$10", 16},
        {"-$10", -16},
        {"+$10", 16},
        {"$1538", 5432},
        {"$abcDEF", 0xABCDEF},
        {"x1f", 31},
        {"X1F", 31},
        {"0x10", 16},
        {"0X10", 16},
        {"-0x10", -16},
        {"0x0", 0},
        {"$0", 0},
        {"$7FFFFFFF", kMax},
        {"$80000000", kMin},
        {"-$80000000", kMin},
        {"$FFFFFFFF", -1},
        {"-$FFFFFFFF", 1},
        {"$000000001", 1},
        {"0x00000000FFFFFFFF", -1},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(parseIntegerText(text), c.value) << "text: '" << c.text << "'";
        EXPECT_EQ(integerFromText(text), c.value) << "text: '" << c.text << "'";
    }
}

// Only spaces may lead, and nothing may trail. A sign goes before the prefix, never after it.
// Decimal text does not wrap: 2147483648 is refused although $80000000 is accepted, and
// hexadecimal text fails once it needs more than 32 bits. Digits outside ASCII are refused as
// well.
TEST(IntegerText, RefusesEverythingElse) {
    const char* const refused[] = {
        "",
        " ",
        "-",
        "+",
        "--1",
        "+-1",
        "- 5",
        "5 ",
        "5\t",
        "\t5",
        "\n5",
        "1.5",
        "1,5",
        "1e3",
        "12a",
        "a12",
        "abc",
        "$",
        "-$",
        "x",
        "0x",
        "0x ",
        "$ 10",
        "$-1",
        "$+1",
        "0xx1",
        "00x10",
        "0 x10",
        "$G",
        "$100000000",
        "0x123456789",
        "2147483648",
        "-2147483649",
        "99999999999999999999",
        "\u00A05",       // no-break space
        "\xEF\xBC\x91",  // fullwidth digit one
        "\xD9\xA3",      // Arabic-Indic digit three
    };
    for (const char* text : refused) {
        EXPECT_EQ(parseIntegerText(QString::fromUtf8(text)), std::nullopt)
            << "text: '" << text << "'";
    }
}

// The text is quoted untouched, blanks included; "%1" would show a message that took it for a
// placeholder.
TEST(IntegerText, ConversionErrorQuotesTheText) {
    const struct {
        QString text;
        QString message;
    } cases[] = {
        {"", "'' is not a valid integer value"},
        {"abc", "'abc' is not a valid integer value"},
        {" 5 ", "' 5 ' is not a valid integer value"},
        {"%1", "'%1' is not a valid integer value"},
        {u"dez reais"_qs, u"'dez reais' is not a valid integer value"_qs},
    };
    for (const auto& c : cases) {
        try {
            integerFromText(c.text);
            ADD_FAILURE() << "no error for '" << c.text.toStdString() << "'";
        } catch (const Error& error) {
            EXPECT_EQ(error.message(), c.message) << "text: '" << c.text.toStdString() << "'";
        }
    }
}

}  // namespace
}  // namespace tivalo
