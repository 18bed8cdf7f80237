// Values as the server sends them in text format, and the one set of
// parsers that the product rows and the configuration row both use.
#ifndef TIVALO_CATALOGUE_FIELD_VALUES_H
#define TIVALO_CATALOGUE_FIELD_VALUES_H

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tivalo {

// One value of a result row: its text, or NULL.
struct FieldValue {
    std::string_view text;
    bool null = true;

    static FieldValue of(std::string_view value) { return {value, false}; }
};

// Integers: decimal digits with an optional "-", within 32 bits (nothing
// else, no blanks or "+"). nullopt for anything else.
inline std::optional<std::int32_t> parseIntegerValue(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Numbers (numeric and floating-point columns): digits with an optional
// sign, fraction and exponent, or NaN / Infinity / -Infinity. A value beyond
// double's range and a "," separator give nullopt.
inline std::optional<double> parseNumberValue(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Whether a numeric(10,2) column holds `value` once it is rounded to cents
// (half away from zero): up to 99999999.99 either side of zero. NaN fits
// (numeric holds it); the infinities do not.
inline bool fitsNumeric10_2(double value) { return !(std::fabs(value) >= 99999999.995); }

// Booleans: "t" or "f"; nullopt for anything else.
inline std::optional<bool> parseBooleanValue(std::string_view text) {
    if (text == "t") return true;
    if (text == "f") return false;
    return std::nullopt;
}

// Throws Error("<dataset>: '<text>' is not a valid value for field
// '<field>'"), the error of a value that its field's type cannot hold.
[[noreturn]] void throwInvalidValue(const char* dataset, const char* field, std::string_view text);

}  // namespace tivalo

#endif
