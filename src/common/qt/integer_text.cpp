/*
 * Parses QString text through the shared UTF-16 parser; integerFromText() throws an Error quoting
 * the text where parseIntegerText() gives nullopt.
 */
#include "common/qt/integer_text.h"

#include "common/qt/error.h"
#include "common/text/utf16_view.h"

namespace tivalo {

std::optional<std::int32_t> parseIntegerText(const QString& text) {
    return parseIntegerText(utf16View(text));
}

std::int32_t integerFromText(const QString& text) {
    if (const auto value = parseIntegerText(text)) return *value;
    throw Error(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

}  // namespace tivalo
