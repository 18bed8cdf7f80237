/*
 * Builds exceptions from a message and ends box text with "." if its last character sorts after
 * it: "Failed" gains one, "Failed!" does not.
 */
#include "common/error.h"

namespace tivalo {

Error::Error(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

QString errorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
    return message;
}

}  // namespace tivalo
