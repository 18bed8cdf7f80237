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
// A Windows-1252 document becomes UTF-8 when a setValue() replaces the last
// line holding bytes that UTF-8 refuses with one whose Windows-1252 bytes
// UTF-8 would accept: the file would read as UTF-8 from then on, so that
// line is written in UTF-8, and so are the lines setValue() had written
// before (as they read), while the file's other lines keep their bytes.
// Should those lines, read as UTF-8, put the key elsewhere (a line that
// starts with a UTF-8 mark is a section or another key there), the key is
// also added where it then counts.
//
// Each line keeps its bytes as they were stored, so that serialising gives
// back every line that was not set exactly, whatever its encoding quirks
// (undefined 1252 bytes, broken UTF-16, odd lengths). Only the lines that a
// setValue() adds or replaces are encoded anew, in the file's encoding and
// with its line break; a line added after a UTF-16 file's odd last byte
// first gets a byte that completes that code unit: zero, or 0xFF where zero
// would make a character that changes how the line reads (a bracket, "=",
// ";", a quote, a blank, a line break). What value() reads
// is always what toBytes() holds: a line set with characters that the
// file's encoding cannot hold reads back as it was stored.
//
// Memory: the file's bytes once, and for each line a 16-byte record (where
// its bytes are, its line break's length, whether it is a section, a key or
// neither, whether setValue() wrote it, and a hash of its case-folded
// name), and in a Windows-1252 document the count of lines that UTF-8
// refuses. Lines that setValue() adds or replaces go to a side buffer. A
// lookup compares kinds and hashes and decodes only the lines whose hash
// matches, so it stays a quick scan of the records even when one section
// holds millions of lines.
//
// A value class in plain C++ (no Qt); no I/O. Not thread safe.
#ifndef TIVALO_COMMON_SETTINGS_DOCUMENT_H
#define TIVALO_COMMON_SETTINGS_DOCUMENT_H

#include <cstddef>
#include <cstdint>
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
    // The same, keeping `bytes` themselves rather than a copy of them.
    static SettingsDocument adoptBytes(std::string bytes);

    std::string toBytes() const;

    // The value of the first `key` in the first `section`, unquoted and cut
    // to kMaxValueLength; nullopt when absent. A key present with an empty
    // value gives "".
    std::optional<std::u16string> value(std::u16string_view section, std::u16string_view key) const;

    // Replaces the line of that key (unless its value already reads as
    // `value`: the line is then kept as it is), or adds the key after the
    // last key of its section, or adds the section at the end. Line breaks inside
    // `value` become spaces (a value is one line). A character that a
    // Windows-1252 file cannot hold is written as its closest one or "?"
    // (common/text/code_page_1252.h); a value that reading would then alter
    // (surrounding blanks, enclosing quotes, in the characters written) is
    // written inside double quotes. So the key reads back as `value` in
    // what the file holds, whatever the encoding it reads in afterwards.
    void setValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);

    // The number of lines (a last line without a line break included).
    std::size_t lineCount() const { return lines_.size(); }

    // Line `index` (0 for the first; below lineCount()) as these rules read
    // it: a section, a key or neither, with its name and, for a key, its
    // value as value() would give it.
    struct LineText {
        enum class Kind { kOther, kSection, kKey };
        Kind kind = Kind::kOther;
        std::u16string name;   // the section's or the key's, blanks dropped
        std::u16string value;  // a key's, unquoted and cut as value() gives it
        std::u16string text;   // the whole line, without its line break
    };
    LineText line(std::size_t index) const;

    // The index of the line that value(section, key) reads; nullopt when
    // it gives nullopt.
    std::optional<std::size_t> valueLine(std::u16string_view section,
                                         std::u16string_view key) const;

    // The encoding the document reads in: "UTF-8", "UTF-16 LE" or
    // "Windows-1252".
    const char* encodingName() const;

private:
    enum class Encoding { kUtf8, kUtf16Le, kWindows1252 };
    enum Kind : unsigned { kOther = 0, kSection = 1, kKey = 2 };

    // Where a line's bytes are: `length` bytes at `offset` in bytes_ (or in
    // side_ when `edited`), followed there by its `breakLength` bytes of
    // line break (0 for a last line without one).
    struct Line {
        std::uint64_t offset : 47;
        std::uint64_t edited : 1;
        std::uint64_t kind : 2;
        std::uint64_t breakLength : 3;
        std::uint64_t written : 1;  // encoded by setValue(), not the file's own bytes
        std::uint64_t length : 40;
        std::uint64_t hash : 24;  // of the case-folded name of a section or key
    };
    static_assert(sizeof(Line) == 16);

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void parse();
    // `line`'s kind and name hash, from its stored bytes.
    void classify(Line& line) const;
    std::string_view storedOf(const Line& line) const;
    // Whether the section or key line `index` has the name `name`.
    bool nameIs(std::size_t index, std::u16string_view name) const;

    // The index of the first line of `section`'s header, or kNone.
    std::size_t findSection(std::u16string_view section) const;
    // The index of the first `key` line after the header at `header`, or kNone.
    std::size_t findKey(std::size_t header, std::u16string_view key) const;

    // The text after "key=" that reads back as `value` in this encoding.
    std::u16string storedValue(std::u16string_view value) const;
    // A Windows-1252 document whose lines are all valid UTF-8 turns UTF-8.
    void becomeUtf8();

    std::u16string decode(std::string_view stored) const;
    std::string encode(std::u16string_view text) const;
    std::string newLineBreak() const;
    // Puts `stored` and `lineBreak` at the end of side_ and points `line` there.
    void storeEdited(Line& line, std::string_view stored, std::string_view lineBreak);
    void insertLine(std::size_t index, std::u16string_view text);

    Encoding encoding_ = Encoding::kUtf8;
    std::string bytes_;          // the bytes as read; the mark first
    std::size_t bomLength_ = 0;  // kept as it was: none, UTF-8 or UTF-16 LE mark
    std::string side_;           // the lines setValue() added or replaced
    bool crlf_ = false;
    // In a Windows-1252 document, the lines whose bytes UTF-8 refuses (one
    // at least): when none is left the file reads as UTF-8.
    std::size_t nonUtf8Lines_ = 0;
    std::vector<Line> lines_;
};

}  // namespace tivalo

#endif
