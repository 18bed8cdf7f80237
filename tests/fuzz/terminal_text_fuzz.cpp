/*
 * Tests the Windows-1252 conversions against one another, reading the same input first as terminal
 * bytes and then as UTF-16 text. checkTerminalText takes the first byte as a limit from 0 to 255
 * and passes the rest to checkBytes; if that finds nothing, the bytes are paired into code units
 * for checkText. Both return null or a string literal naming the first broken rule, so the caller
 * has nothing to free. No state is kept between inputs.
 */
#include "terminal_text_fuzz.h"

#include <QByteArray>
#include <QString>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/qt/terminal_text.h"
#include "common/text/code_page_1252.h"
#include "common/text/utf_text.h"

namespace tivalo::fuzz {
namespace {

// Copies the code units unchanged, so unpaired surrogates reach the code under test instead of
// being replaced on the way.
QString qstring(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

std::u16string units(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Terminal bytes: each one comes back from its text.
const char* checkBytes(std::string_view bytes) {
    for (const char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        const char32_t c = fromWindows1252Byte(byte);
        // The exact lookup may hold no value, and an empty result also compares unequal to the
        // byte, so a gap in the table is reported here too.
        if (exactWindows1252Byte(c) != byte) return "a byte does not come back from its character";
        if (closestWindows1252Byte(c) != byte) return "a byte's character is not its closest byte";
    }
    const std::u16string text = windows1252ToUtf16(bytes);
    if (text.size() != bytes.size()) return "not one unit a byte";
    if (utf16ToWindows1252(text) != bytes) return "bytes do not come back from their text";
    const QString qtext = fromWindows1252(bytes.data(), bytes.size());
    if (units(qtext) != text) return "the Qt and the plain reading differ";
    const QByteArray again = toTerminalText(qtext);
    if (std::string_view(again.constData(), static_cast<std::size_t>(again.size())) != bytes)
        return "terminal bytes do not come back from their text";

    // Without a NUL, find gives npos and min turns it into the whole length: "ab\0c" gives 2,
    // "abc" gives 3.
    const std::size_t nul = std::min(bytes.find('\0'), bytes.size());
    const QString upToNul = fromTerminalText(bytes.data(), bytes.size());
    if (units(upToNul) != text.substr(0, nul)) return "terminal text not read up to its first NUL";
    const QByteArray array(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (fromTerminalText(array) != upToNul) return "the two readings of terminal text differ";
    return nullptr;
}

// Any text: one byte a character, each its own.
const char* checkText(std::u16string_view text, std::size_t limit) {
    std::string expected;
    for (std::size_t pos = 0; pos < text.size();) {
        // nextCodePoint moves pos forward, which is why the loop has no step of its own. A
        // surrogate pair counts as one character and so adds one byte to expected.
        const char32_t c = nextCodePoint(text, pos);
        const bool lone = c >= 0xD800 && c <= 0xDFFF;
        const unsigned char byte = lone ? '?' : closestWindows1252Byte(c);
        if (const auto exact = exactWindows1252Byte(c); exact && !lone) {
            if (*exact != byte) return "a character 1252 holds is not its own byte";
            if (fromWindows1252Byte(byte) != c)
                return "a character does not come back from its byte";
        }
        expected += static_cast<char>(byte);
    }
    if (utf16ToWindows1252(text) != expected) return "the plain conversion of a text";
    const QByteArray terminal = toTerminalText(qstring(text));
    if (std::string_view(terminal.constData(), static_cast<std::size_t>(terminal.size())) !=
        expected)
        return "the terminal text of a text";
    // With one byte a character, a cut to limit bytes must equal the same cut of the full result.
    // A limit past the end leaves the text whole.
    if (utf16ToWindows1252(text, limit) != expected.substr(0, limit))
        return "a cut to a limit is not a prefix";

    // The buffer sits between guard bytes that must stay as they are.
    constexpr char kGuard = '\x5A';
    // Indexes 1 to limit are the copy's buffer; 0 and limit + 1 are the guards. With a limit of 0
    // the guards touch, so a single byte written is noticed.
    std::vector<char> buffer(limit + 2, kGuard);
    std::fill(buffer.begin() + 1, buffer.end() - 1, '\0');
    copyTerminalText(qstring(text), buffer.data() + 1, limit);
    if (buffer.front() != kGuard || buffer.back() != kGuard) return "a copy wrote past its buffer";
    if (limit > 0) {
        // One byte is held back for the closing zero. With a limit of 4, a 10-byte text keeps 3
        // bytes and index 4 must be zero; a 2-byte text leaves indexes 3 and 4 zero.
        const std::size_t kept = std::min(limit - 1, expected.size());
        if (std::string_view(buffer.data() + 1, kept) != std::string_view(expected).substr(0, kept))
            return "a copy is not a prefix of the terminal text";
        for (std::size_t i = 1 + kept; i < 1 + limit; ++i) {
            if (buffer[i] != '\0') return "a copy does not end in zeros";
        }
    }
    return nullptr;
}

}  // namespace

const char* checkTerminalText(const std::uint8_t* data, std::size_t size) {
    // An empty input has no limit byte to read. One byte alone is a limit with empty text, which
    // still runs both checks.
    if (size == 0) return nullptr;
    const std::size_t limit = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (const char* broken = checkBytes(bytes)) return broken;
    std::u16string text;
    // Low byte first: 41 00 42 gives the single unit 0x0041, and the odd last byte is left out.
    // Writing the bound as i + 1 keeps it from wrapping around when bytes is empty.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    return checkText(text, limit);
}

}  // namespace tivalo::fuzz
