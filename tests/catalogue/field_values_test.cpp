// The parsers of the server's text values that the product rows and the
// configuration row share: what each accepts and what it refuses.
#include "catalogue/field_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/qt/error.h"

namespace tivalo {
namespace {

TEST(FieldValues, IntegersAreDecimalWithinThirtyTwoBits) {
    const struct {
        const char* text;
        std::int32_t value;
    } accepted[] = {{"0", 0},
                    {"42", 42},
                    {"-7", -7},
                    {"007", 7},
                    {"2147483647", 2147483647},
                    {"-2147483648", std::numeric_limits<std::int32_t>::min()}};
    for (const auto& c : accepted) EXPECT_EQ(parseIntegerValue(c.text), c.value) << c.text;

    // The two ten-digit entries lie one step past either end of the range, so overflow has to give
    // nullopt, not a wrapped or clamped number. "12.5" and "5a" start with valid digits: the whole
    // text must parse, not just a prefix.
    const char* refused[] = {"",     "2147483648", "-2147483649", "+5",  " 5", "5 ",
                             "12.5", "1e3",        "0x10",        "abc", "-",  "5a"};
    for (const char* text : refused) EXPECT_EQ(parseIntegerValue(text), std::nullopt) << text;
}

TEST(FieldValues, NumbersAreTheServersNumericText) {
    const struct {
        const char* text;
        double value;
    } accepted[] = {
        {"0", 0.0},        {"12.50", 12.5},        {"-1.25", -1.25},         {"10", 10.0},
        {"1.5e3", 1500.0}, {"Infinity", INFINITY}, {"-Infinity", -INFINITY}, {"0.000001", 1e-6}};
    // The comparison is exact, so "0.000001" must parse to the very double that the literal 1e-6
    // gives.
    for (const auto& c : accepted) EXPECT_EQ(parseNumberValue(c.text), c.value) << c.text;
    // NaN is unequal even to itself, so it would fail the table's EXPECT_EQ and is checked apart.
    const std::optional<double> nan = parseNumberValue("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));

    // "1e999" overflows a double and is refused, although the word "Infinity" is accepted.
    const char* refused[] = {"", "1,5", "1e999", " 1", "1 ", "1.2.3", "R$1", "0x1p3", "."};
    for (const char* text : refused) EXPECT_EQ(parseNumberValue(text), std::nullopt) << text;
}

TEST(FieldValues, BooleansAreTOrF) {
    EXPECT_EQ(parseBooleanValue("t"), true);
    // An empty optional is unequal to false, so a refused "f" would fail here.
    EXPECT_EQ(parseBooleanValue("f"), false);
    const char* refused[] = {"", "T", "F", "true", "false", "1", "0", "t "};
    for (const char* text : refused) EXPECT_EQ(parseBooleanValue(text), std::nullopt) << text;
}

TEST(FieldValues, AnInvalidValueNamesTheDatasetTheValueAndTheField) {
    try {
        // The arguments go dataset, field, value, while the message puts the value before the
        // field.
        throwInvalidValue("TabConfiguracao", "codconfiguracao", "Ação");
        // The message is checked only in the handler, so without this line a call that returned
        // normally would pass.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("TabConfiguracao: 'Ação' is not a valid value for field "
                                 "'codconfiguracao'"));
    }
}

}  // namespace
}  // namespace tivalo
