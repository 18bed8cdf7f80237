/*
 * Converts between QString and Windows-1252 bytes. Both fromTerminalText overloads end the text at
 * the first NUL and leave the mapping to fromWindows1252, which maps each byte it is given.
 */
#include "common/qt/terminal_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/text/code_page_1252.h"
#include "common/text/utf16_view.h"

namespace tivalo {
QByteArray toTerminalText(const QString& text) {
    const std::string bytes = utf16ToWindows1252(utf16View(text));
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString fromTerminalText(const char* bytes, std::size_t size) {
    const void* nul = std::memchr(bytes, 0, size);
    // Without a NUL the whole buffer is text: a full 8-byte field gives 8 characters.
    const std::size_t length = nul ? static_cast<const char*>(nul) - bytes : size;
    return fromWindows1252(bytes, length);
}

QString fromTerminalText(const QByteArray& bytes) {
    return fromTerminalText(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString fromWindows1252(const char* bytes, std::size_t size) {
    // One byte gives one UTF-16 unit, so the loop fills the whole uninitialised string.
    QString text(static_cast<qsizetype>(size), Qt::Uninitialized);
    QChar* out = text.data();
    for (std::size_t i = 0; i < size; ++i) {
        out[i] =
            QChar(static_cast<char16_t>(fromWindows1252Byte(static_cast<unsigned char>(bytes[i]))));
    }
    return text;
}

void copyTerminalText(const QString& text, char* dst, std::size_t dstSize) {
    if (dstSize == 0) return;
    // With dstSize 0 this subtraction would wrap to a huge limit, hence the return above.
    const std::string bytes = utf16ToWindows1252(utf16View(text), dstSize - 1);
    std::memcpy(dst, bytes.data(), bytes.size());
    std::memset(dst + bytes.size(), 0, dstSize - bytes.size());
}

}  // namespace tivalo
