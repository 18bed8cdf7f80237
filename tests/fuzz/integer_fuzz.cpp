/*
 * Checks the integer parsers in two ways. checkIntegerText first reads arbitrary text, where the
 * right value is not known, and compares the parsers with each other and with slightly changed
 * copies of the text. It then takes a number from the same bytes and checkForms writes it in many
 * notations, where the expected result is known. The first broken rule is returned as a string.
 */
#include "integer_fuzz.h"

#include <QString>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "common/qt/error.h"
#include "common/qt/integer_text.h"
#include "common/text/integer_parse.h"

namespace tivalo::fuzz {
namespace {

std::u16string ascii(const std::string& text) { return {text.begin(), text.end()}; }

// Takes the unsigned bits, so a negative number prints in two's complement: -1 gives ffffffff.
std::string hex(std::uint32_t bits, bool upper) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, upper ? "%X" : "%x", bits);
    return buffer;
}

// The forms one number may be written in, each with the value it must read as.
const char* checkForms(std::int32_t number) {
    const auto bits = static_cast<std::uint32_t>(number);
    // Subtracting as unsigned avoids signed overflow: INT32_MIN negates to itself.
    const auto negated = static_cast<std::int32_t>(0u - bits);
    // A negative number brings its own minus sign, so "+-5", "0000-5" and "--5" must be refused.
    // Hexadecimal forms hold the bits and may take a sign: for -1, "-$FFFFFFFF" reads as 1. The OR
    // in the "$1" form forces eight digits after the 1, so 5 becomes "$110000005", nine digits.
    const struct {
        std::string text;
        std::optional<std::int32_t> value;
    } forms[] = {
        {std::to_string(number), number},
        {"+" + std::to_string(number), number < 0 ? std::nullopt : std::optional(number)},
        {"   0000" + std::to_string(number), number < 0 ? std::nullopt : std::optional(number)},
        {"$" + hex(bits, true), number},
        {"x" + hex(bits, false), number},
        {"X00" + hex(bits, true), number},
        {"0x" + hex(bits, false), number},
        {"0X" + hex(bits, true), number},
        {"-$" + hex(bits, true), negated},
        {"+0x" + hex(bits, false), number},
        {"$1" + hex(bits | 0x10000000u, true), std::nullopt},
        {"-" + std::to_string(number), number >= 0 ? std::optional(negated) : std::nullopt},
    };
    for (const auto& form : forms) {
        if (parseIntegerText(ascii(form.text)) != form.value) return "a number's written form";
    }
    // Tries the negative number one further from zero: 5 tests "-6". INT32_MAX tests
    // "-2147483648", which must read, while the same digits without the sign must not.
    if (number >= 0) {
        // The magnitude of a negative decimal may reach 2^31.
        const std::string magnitude = std::to_string(static_cast<std::uint32_t>(number) + 1u);
        const std::optional<std::int32_t> expected =
            number == INT32_MAX ? std::optional(INT32_MIN) : std::optional(-number - 1);
        if (parseIntegerText(ascii("-" + magnitude)) != expected) return "a negative decimal";
        if (number == INT32_MAX && parseIntegerText(ascii(magnitude))) return "2^31 read as int32";
    }
    return nullptr;
}

}  // namespace

const char* checkIntegerText(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return nullptr;
    const bool utf16 = data[0] & 1;
    std::u16string text;
    if (utf16) {
        // Units are built low byte first, so 41 00 is 'A'; an odd last byte is dropped.
        for (std::size_t i = 1; i + 1 < size; i += 2) {
            text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
        }
    } else {
        for (std::size_t i = 1; i < size; ++i) text += static_cast<char16_t>(data[i]);
    }

    const std::optional<std::int32_t> value = parseIntegerText(text);
    // The explicit length keeps any NUL units inside the text.
    const QString qtext =
        QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
    if (parseIntegerText(qtext) != value) return "the Qt parse differs from the plain one";
    try {
        const std::int32_t thrown = integerFromText(qtext);
        if (!value || thrown != *value) return "integerFromText took what the parse refused";
    } catch (const Error& error) {
        if (value) return "integerFromText refused what the parse took";
        if (error.message() != "'" + qtext + "' is not a valid integer value")
            return "integerFromText's message";
    }
    // Compares the optionals, so refused text must also stay refused.
    if (parseIntegerText(u" " + text) != value) return "a leading space changed the value";
    if (parseIntegerText(text + u" ")) return "a trailing space was taken";
    if (parseIntegerText(text + u"\t")) return "a trailing tab was taken";
    if (value && parseIntegerText(ascii(std::to_string(*value))) != value)
        return "a value read does not come back from its decimal text";

    // Starts at zero, so missing bytes count as 0 when fewer than four follow the flags byte.
    std::int32_t number = 0;
    std::memcpy(&number, data + 1, std::min<std::size_t>(size - 1, sizeof number));
    return checkForms(number);
}

}  // namespace tivalo::fuzz
