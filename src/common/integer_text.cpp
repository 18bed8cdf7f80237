/*
 * Hands QString text to the UTF-16 view parser, and turns its nullopt into a thrown Error for
 * callers that need a number.
 */
#include "common/integer_text.h"

#include "common/error.h"

namespace tivalo {

std::optional<std::int32_t> parseIntegerText(const QString& text) {
    const QStringView view(text);
    return parseIntegerText(std::u16string_view(view.utf16(), static_cast<std::size_t>(view.size())));
}

std::int32_t integerFromText(const QString& text) {
    if (const auto value = parseIntegerText(text)) return *value;
    throw Error(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

}  // namespace tivalo
