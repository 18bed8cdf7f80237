// Integer text: text converted to a 32-bit signed integer.
//
// Leading spaces are skipped, then one optional "-" or "+", then decimal
// digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X". At least
// one digit, nothing after the digits (trailing blanks included). Decimal
// must fit in int32; hexadecimal takes at most 8 significant digits and a
// value with the top bit set gives the negative number of that bit pattern;
// the sign applies to both.
//
// Plain C++ (no Qt); common/qt/integer_text.h gives the same for QString.
#ifndef TIVALO_COMMON_INTEGER_PARSE_H
#define TIVALO_COMMON_INTEGER_PARSE_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace tivalo {

// The value, or nullopt when the text is not integer text.
std::optional<std::int32_t> parseIntegerText(std::u16string_view text);

}  // namespace tivalo

#endif
