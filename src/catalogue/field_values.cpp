/*
 * Turns a value that its field cannot hold into a thrown Error.
 */
#include "catalogue/field_values.h"

#include <QString>

#include "common/qt/error.h"

namespace tivalo {

void throwInvalidValue(const char* dataset, const char* field, std::string_view text) {
    // One arg() call fills all three places together, so a "%3" inside the value is kept as text.
    throw Error(QStringLiteral("%1: '%2' is not a valid value for field '%3'")
                    .arg(QString::fromUtf8(dataset),
                         QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                         QString::fromUtf8(field)));
}

}  // namespace tivalo
