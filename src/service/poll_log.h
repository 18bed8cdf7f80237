// The message-log lines of the poll tick.
#ifndef TIVALO_SERVICE_POLL_LOG_H
#define TIVALO_SERVICE_POLL_LOG_H

#include <QString>
#include <cstdint>

namespace tivalo {

// The response code that announces a second code: 390 (hexadecimal 0186).
inline constexpr std::int32_t kResponsePair = 0x0186;

// "#" + barcode.
QString barcodeLogLine(const QString& barcode);

// "#bonus?", the character of code 48 + `value` modulo 65536, then `code`.
QString cardLogLine(std::int32_t value, const QString& code);

// "Response: " + `code` in upper-case hexadecimal, at least 4 digits
// (a negative code gives its 8-digit bit pattern).
QString responseLogLine(std::int32_t code);

// "Response: 0186/" + `second` in upper-case hexadecimal, at least 2 digits.
QString responsePairLogLine(std::int32_t second);

// `value` in upper-case hexadecimal, left-padded with zeros to `width`,
// never cut; a negative value as its 32-bit pattern (8 digits).
QString upperHex(std::int32_t value, int width);

}  // namespace tivalo

#endif
