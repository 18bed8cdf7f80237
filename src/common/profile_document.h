// The contents of a settings file, held line by line (used by ProfileFile).
//
// Each line keeps its bytes as they were stored, so that serialising gives
// back every line that was not set exactly, whatever its encoding quirks
// (undefined 1252 bytes, broken UTF-16, odd lengths). Only the lines that a
// setValue() adds or replaces are encoded anew, in the file's encoding and
// with its line break; a line added after a UTF-16 file's odd last byte
// first gets a zero byte that completes that code unit.
//
// A value class; no I/O. Not thread safe.
#ifndef TIVALO_COMMON_PROFILE_DOCUMENT_H
#define TIVALO_COMMON_PROFILE_DOCUMENT_H

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace tivalo {

class ProfileDocument {
public:
    enum class Encoding { Utf8, Utf16Le, Windows1252 };

    // The longest value read; longer ones are cut.
    static constexpr qsizetype kMaxValueLength = 2047;

    // An empty new file: UTF-8 without a byte-order mark, LF line breaks.
    ProfileDocument() = default;

    // Any bytes at all; lines that are not understood are kept and ignored.
    static ProfileDocument fromBytes(const QByteArray& bytes);

    QByteArray toBytes() const;

    Encoding encoding() const { return encoding_; }

    // The value of the first `key` in the first `section` (case-insensitive),
    // unquoted and cut to kMaxValueLength; nullopt when absent.
    std::optional<QString> value(const QString& section, const QString& key) const;

    // Replaces the line of that key, or adds the key at the end of its
    // section, or adds the section at the end. Line breaks inside `value`
    // become spaces (a value is one line); a value that reading would alter
    // (surrounding blanks, enclosing quotes) is written inside double quotes.
    void setValue(const QString& section, const QString& key, const QString& value);

private:
    struct Line {
        QByteArray stored;     // as in the file, line break excluded
        QByteArray lineBreak;  // as in the file; empty for a last line without one
        QString text;          // `stored` decoded
    };

    // The index of the first line of `section`'s header, or -1.
    qsizetype findSection(const QString& section) const;
    // The index of the first `key` line after the header at `header`, or -1.
    qsizetype findKey(qsizetype header, const QString& key) const;
    // One past the last line of the section whose header is at `header`.
    qsizetype sectionEnd(qsizetype header) const;

    QByteArray encode(const QString& text) const;
    QByteArray newLineBreak() const;
    void insertLine(qsizetype index, const QString& text);

    Encoding encoding_ = Encoding::Utf8;
    QByteArray bom_;  // kept as it was: empty, UTF-8 or UTF-16 LE mark
    bool crlf_ = false;
    std::vector<Line> lines_;
};

}  // namespace tivalo

#endif
