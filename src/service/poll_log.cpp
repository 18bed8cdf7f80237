/*
 * Formats the poll tick's log lines from barcodes, card values and response codes, without shared
 * state; both response lines use the same hexadecimal formatter.
 */
#include "service/poll_log.h"

#include <QChar>

namespace tivalo {

QString barcodeLogLine(const QString& barcode) { return u'#' + barcode; }

QString cardLogLine(std::int32_t value, const QString& code) {
    // Unsigned arithmetic keeps the sum defined for negative values; 5 gives 53, the character
    // '5'.
    const auto unit = static_cast<char16_t>(48u + static_cast<std::uint32_t>(value));
    return QStringLiteral("#bonus?") + QChar(unit) + code;
}

QString upperHex(std::int32_t value, int width) {
    return QString::number(static_cast<std::uint32_t>(value), 16)
        .toUpper()
        .rightJustified(width, u'0');
}

QString responseLogLine(std::int32_t code) {
    return QStringLiteral("Response: ") + upperHex(code, 4);
}

QString responsePairLogLine(std::int32_t second) {
    return QStringLiteral("Response: ") + upperHex(kResponsePair, 4) + u'/' + upperHex(second, 2);
}

}  // namespace tivalo
