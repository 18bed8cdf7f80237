// Terminal text: the 8-bit text (Windows-1252) the terminals show, for the
// Qt side; the code page and its rules are in common/text/code_page_1252.h.
//
// From Unicode, a character that 1252 holds maps to its byte; otherwise the
// first character of its compatibility decomposition (NFKD) when 1252 holds
// it; otherwise '?'. Every character gives exactly one byte, so a cut to a
// byte budget never splits a character. Back to Unicode through the 1252
// table, whose five undefined bytes are the C1 controls of the same number
// both ways, so any terminal byte comes back as it was.
#ifndef TIVALO_COMMON_TERMINAL_TEXT_H
#define TIVALO_COMMON_TERMINAL_TEXT_H

#include <QByteArray>
#include <QString>
#include <cstddef>

namespace tivalo {

// The terminal text of `text`, without a terminating NUL. A NUL character in
// `text` becomes byte 0 as it is.
QByteArray toTerminalText(const QString& text);

// The text of the terminal bytes at `bytes`, read up to the first NUL and
// never past `size` bytes.
QString fromTerminalText(const char* bytes, std::size_t size);
QString fromTerminalText(const QByteArray& bytes);

// Writes `text` as terminal text into the zero-filled buffer `dst` of
// `dstSize` bytes: at most dstSize - 1 bytes of text, then zeros to the end,
// so the buffer always holds a NUL. Longer text is cut at a character
// boundary. dstSize 0 writes nothing.
void copyTerminalText(const QString& text, char* dst, std::size_t dstSize);

// All `size` bytes at `bytes` read through the 1252 table, NUL bytes
// included (for files in that code page).
QString fromWindows1252(const char* bytes, std::size_t size);

}  // namespace tivalo

#endif
