/*
 * Pins the text that generalNumberText gives for a double: at most 15 significant digits, the
 * separator passed in, and fixed or exponent notation according to size. The tables compare whole
 * strings, so a stray trailing zero or sign fails. One test switches the process-wide numeric
 * locale to show that it has no influence, and puts it back for the tests that follow.
 */
#include "common/qt/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

#include "qt_printers.h"

namespace tivalo {
namespace {

// Rounding to 15 digits hides binary noise: 0.1 + 0.2 is held as 0.30000000000000004 and gives
// 0,3. The rows also fix where the notation changes: 999999999999999 and 0.00001 are written out,
// 1e15 and 0.000001 take an exponent. Negative zero loses its sign.
TEST(GeneralNumberText, FifteenSignificantDigitsWithoutTrailingZeros) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {12.5, "12,5"},
        {10, "10"},
        {100, "100"},
        {3.333, "3,333"},
        {0, "0"},
        {-0.0, "0"},
        {-0.5, "-0,5"},
        {0.1, "0,1"},
        {0.1 + 0.2, "0,3"},
        {19.99, "19,99"},
        {1.005, "1,005"},
        {2.675, "2,675"},
        {1.0 / 3, "0,333333333333333"},
        {2.0 / 3, "0,666666666666667"},
        {-1234567.891, "-1234567,891"},
        {123456789.125, "123456789,125"},
        {999999999999999, "999999999999999"},
        {0.0001, "0,0001"},
        {0.00001, "0,00001"},
        {0.00012345, "0,00012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {1.5e20, "1,5E20"},
        {-1.5e20, "-1,5E20"},
        {123456789012345678.0, "1,23456789012346E17"},
        {0.000001, "1E-6"},
        {1.23e-7, "1,23E-7"},
        {1e-300, "1E-300"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generalNumberText(c.value, u','), QString::fromUtf8(c.text))
            << "value: " << c.value;
    }
}

TEST(GeneralNumberText, UsesTheGivenSeparator) {
    EXPECT_EQ(generalNumberText(12.5, u'.'), "12.5");
    EXPECT_EQ(generalNumberText(1.5e20, u'.'), "1.5E20");
    EXPECT_EQ(generalNumberText(10, u'.'), "10");
}

// The application takes LC_NUMERIC from the environment, so the C library
// may write a decimal comma: the text is the same under any numeric locale.
TEST(GeneralNumberText, TheCLibrarysNumericLocaleChangesNothing) {
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    // A copy is needed: a later setlocale call may overwrite the string behind the returned
    // pointer.
    const std::string saved = before ? before : "C";
    ASSERT_NE(std::setlocale(LC_NUMERIC, "pt_BR.UTF-8"), nullptr)
        << "the locale pt_BR.UTF-8 is not installed (scripts/setup generates it)";
    const struct {
        double value;
        const char* comma;
        const char* point;
    } cases[] = {
        {18.9, "18,9", "18.9"},       {12.5, "12,5", "12.5"},          {0.0001, "0,0001", "0.0001"},
        {1.5e20, "1,5E20", "1.5E20"}, {1.23e-7, "1,23E-7", "1.23E-7"},
    };
    // EXPECT does not leave the test on a mismatch, so the locale is still restored below.
    for (const auto& c : cases) {
        EXPECT_EQ(generalNumberText(c.value, u','), QString::fromUtf8(c.comma)) << c.value;
        EXPECT_EQ(generalNumberText(c.value, u'.'), QString::fromUtf8(c.point)) << c.value;
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(GeneralNumberText, NonFiniteValuesGiveAText) {
    EXPECT_EQ(generalNumberText(std::numeric_limits<double>::quiet_NaN(), u','), "NAN");
    EXPECT_EQ(generalNumberText(std::numeric_limits<double>::infinity(), u','), "INF");
    EXPECT_EQ(generalNumberText(-std::numeric_limits<double>::infinity(), u','), "-INF");
}

}  // namespace
}  // namespace tivalo
