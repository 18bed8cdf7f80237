/*
 * Converts between QString and Windows-1252 bytes, one byte per character. Encoding runs through
 * appendTerminalText, which pairs up surrogates, stops at a byte limit and takes each byte from
 * toTerminalByte; decoding looks every byte up with fromByte. Both directions share kHighTable, so
 * a byte with a character of its own survives a round trip, while an undefined one decodes to
 * U+FFFD and encodes back as '?'.
 */
#include "common/terminal_text.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tivalo {
namespace {

constexpr char16_t kUndefined = 0xFFFD;

// Bytes 0x80 to 0x9F of Windows-1252; the rest of the code page is
// ISO 8859-1, whose bytes equal their code points.
constexpr char16_t kHighTable[32] = {
    0x20AC,     kUndefined, 0x201A, 0x0192, 0x201E, 0x2026,     0x2020, 0x2021,      // 80-87
    0x02C6,     0x2030,     0x0160, 0x2039, 0x0152, kUndefined, 0x017D, kUndefined,  // 88-8F
    kUndefined, 0x2018,     0x2019, 0x201C, 0x201D, 0x2022,     0x2013, 0x2014,      // 90-97
    0x02DC,     0x2122,     0x0161, 0x203A, 0x0153, kUndefined, 0x017E, 0x0178,      // 98-9F
};

char16_t fromByte(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kHighTable[byte - 0x80] : char16_t{byte};
}

// The byte of a code point that 1252 holds.
std::optional<char> toByte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    // U+FFFD fills the undefined slots of the table, so without this test the search below would
    // match the first of them and return 0x81.
    if (c == kUndefined) return std::nullopt;
    for (int i = 0; i < 32; ++i) {
        if (kHighTable[i] == c) return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

// One byte for the code point: its own, else that of the first character of
// its compatibility decomposition, else '?'.
char toTerminalByte(char32_t c) {
    // U+0100 has no byte, but decomposes to 'A' plus a combining macron, so it gives 'A'; the rest
    // of the decomposition is dropped to keep one byte per character.
    if (const auto byte = toByte(c)) return *byte;
    const QString decomposed = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD);
    if (!decomposed.isEmpty()) {
        const char32_t first = decomposed.front().isHighSurrogate() && decomposed.size() > 1
                                   ? QChar::surrogateToUcs4(decomposed[0], decomposed[1])
                                   : decomposed.front().unicode();
        if (first != c) {
            if (const auto byte = toByte(first)) return *byte;
        }
    }
    return '?';
}

// Appends the terminal text of `text` to `out`, at most `limit` bytes.
void appendTerminalText(const QString& text, QByteArray& out, qsizetype limit) {
    // `limit` falls by one per pass and each pass appends one byte, so a cut falls between
    // characters, never inside a surrogate pair.
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n && limit > 0; ++i, --limit) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            out.append(static_cast<char>(c.unicode()));
        } else if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            out.append(toTerminalByte(QChar::surrogateToUcs4(c, text[i + 1])));
            // The low surrogate is already used; visiting it again would add a stray '?'.
            ++i;
        } else if (c.isSurrogate()) {
            out.append('?');
        } else {
            out.append(toTerminalByte(c.unicode()));
        }
    }
}

}  // namespace

QByteArray toTerminalText(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    // The size in UTF-16 units is enough as a limit, since no character needs more bytes than
    // units.
    appendTerminalText(text, out, text.size());
    return out;
}

QString fromTerminalText(const char* bytes, std::size_t size) {
    // A field filled to its last byte needs no NUL: all `size` bytes are then read.
    const void* nul = std::memchr(bytes, 0, size);
    const std::size_t length = nul ? static_cast<const char*>(nul) - bytes : size;
    return fromWindows1252(bytes, length);
}

QString fromTerminalText(const QByteArray& bytes) {
    return fromTerminalText(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Unlike fromTerminalText, this does not stop at a NUL, which becomes U+0000.
QString fromWindows1252(const char* bytes, std::size_t size) {
    QString text(static_cast<qsizetype>(size), Qt::Uninitialized);
    QChar* out = text.data();
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = QChar(fromByte(static_cast<unsigned char>(bytes[i])));
    }
    return text;
}

void copyTerminalText(const QString& text, char* dst, std::size_t dstSize) {
    if (dstSize == 0) return;
    QByteArray bytes;
    // One byte is held back for the terminating NUL: with dstSize 8, ten ASCII letters are cut to
    // 7.
    const auto budget =
        static_cast<qsizetype>(std::min(dstSize - 1, static_cast<std::size_t>(text.size())));
    bytes.reserve(budget);
    appendTerminalText(text, bytes, budget);
    std::memcpy(dst, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Clears the whole tail, at least one byte, so nothing of the old contents of `dst` remains.
    std::memset(dst + bytes.size(), 0, dstSize - static_cast<std::size_t>(bytes.size()));
}

}  // namespace tivalo
