// The contents of a settings file, held line by line (used by SettingsFile).
//
// The file's rules: [section] lines and key=value lines; sections and keys
// match without regard to case; blanks (spaces, tabs) around names and
// values are dropped; a value enclosed in a pair of matching quotes (' or ")
// loses them; a value is cut to 2047 UTF-16 code units, never inside a
// character. Only the first section of a name and its first key of a name
// count. Anything else (blank lines, ";" comments, lines without "=") is
// kept and ignored.
//
// Encoding: bytes starting with the UTF-16 LE byte-order mark are UTF-16 LE;
// otherwise bytes that are valid UTF-8 are UTF-8 (a UTF-8 mark is kept);
// any other bytes are Windows-1252 (a UTF-8 mark in front is kept as well).
//
// Each line keeps its bytes as they were stored, so that serialising gives
// back every line that was not set exactly, whatever its encoding quirks
// (undefined 1252 bytes, broken UTF-16, odd lengths). Only the lines that a
// setValue() adds or replaces are encoded anew, in the file's encoding and
// with its line break; a line added after a UTF-16 file's odd last byte
// first gets a zero byte that completes that code unit.
//
// A value class in plain C++ (no Qt); no I/O. Not thread safe.
#ifndef TIVALO_COMMON_SETTINGS_DOCUMENT_H
#define TIVALO_COMMON_SETTINGS_DOCUMENT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivalo {

class SettingsDocument {
public:
    // The longest value read; longer ones are cut.
    static constexpr std::size_t kMaxValueLength = 2047;

    // An empty new file: UTF-8 without a byte-order mark, LF line breaks.
    SettingsDocument() = default;

    // Any bytes at all; lines that are not understood are kept and ignored.
    static SettingsDocument fromBytes(std::string_view bytes);

    std::string toBytes() const;

    // The value of the first `key` in the first `section`, unquoted and cut
    // to kMaxValueLength; nullopt when absent. A key present with an empty
    // value gives "".
    std::optional<std::u16string> value(std::u16string_view section, std::u16string_view key) const;

    // Replaces the line of that key (unless its value already reads as
    // `value`: the line is then kept as it is), or adds the key after the
    // last key of its section, or adds the section at the end. Line breaks inside
    // `value` become spaces (a value is one line); a value that reading
    // would alter (surrounding blanks, enclosing quotes) is written inside
    // double quotes. A character that a Windows-1252 file cannot hold is
    // written as its closest one or "?" (common/code_page_1252.h).
    void setValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);

private:
    enum class Encoding { kUtf8, kUtf16Le, kWindows1252 };

    struct Line {
        std::string stored;     // as in the file, line break excluded
        std::string lineBreak;  // as in the file; empty for a last line without one
        std::u16string text;    // `stored` decoded
    };

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The index of the first line of `section`'s header, or kNone.
    std::size_t findSection(std::u16string_view section) const;
    // The index of the first `key` line after the header at `header`, or kNone.
    std::size_t findKey(std::size_t header, std::u16string_view key) const;
    // One past the last line of the section whose header is at `header`.
    std::size_t sectionEnd(std::size_t header) const;

    std::u16string decode(std::string_view stored) const;
    std::string encode(std::u16string_view text) const;
    std::string newLineBreak() const;
    void insertLine(std::size_t index, std::u16string text);

    Encoding encoding_ = Encoding::kUtf8;
    std::string bom_;  // kept as it was: empty, UTF-8 or UTF-16 LE mark
    bool crlf_ = false;
    std::vector<Line> lines_;
};

}  // namespace tivalo

#endif
