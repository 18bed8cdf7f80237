// Integer text (common/text/integer_parse.h) for the Qt side.
#ifndef TIVALO_COMMON_INTEGER_TEXT_H
#define TIVALO_COMMON_INTEGER_TEXT_H

#include <QString>
#include <cstdint>
#include <optional>

#include "common/text/integer_parse.h"

namespace tivalo {

// The value, or nullopt when the text is not integer text.
std::optional<std::int32_t> parseIntegerText(const QString& text);

// The value; throws Error("'<text>' is not a valid integer value") otherwise.
std::int32_t integerFromText(const QString& text);

}  // namespace tivalo

#endif
