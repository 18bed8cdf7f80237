/*
 * Splits the bytes of a settings file into lines, finds and sets values in them, and joins them
 * into bytes again. fromBytes() settles the encoding, the mark and the line-break style, which
 * later edits follow. There is no index: a lookup finds the section's first header, then scans to
 * the next header, parsing each line's text anew. Searches read a line's text while toBytes()
 * writes its stored bytes, so an edit must change both together.
 */
#include "common/profile_document.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include "common/terminal_text.h"

namespace tivalo {
namespace {

const QByteArray kUtf16LeBom("\xFF\xFE", 2);
const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

QStringView trimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.sliced(begin, end - begin);
}

bool sameName(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// What a line holds. Section and key names and values come blank-trimmed.
struct ParsedLine {
    enum class Kind { Other, Section, Key };
    Kind kind = Kind::Other;
    // Both views point into the QString given to parseLine(), so they are valid only while that
    // string lives unchanged.
    QStringView name;
    QStringView value;
};

// "[name]" (text after the last "]" is ignored), "key=value" (split at the
// first "=", the key not empty), or anything else: blank lines, ";" comments,
// lines without "=".
ParsedLine parseLine(const QString& text) {
    const QStringView line = trimBlanks(text);
    if (line.isEmpty() || line.front() == u';') return {};
    if (line.front() == u'[') {
        const qsizetype close = line.lastIndexOf(u']');
        // A "[" line without "]" is not tried as a key, so "[a=1" is ignored.
        if (close < 0) return {};
        return {ParsedLine::Kind::Section, trimBlanks(line.sliced(1, close - 1)), {}};
    }
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0) return {};
    const QStringView name = trimBlanks(line.first(equals));
    if (name.isEmpty()) return {};
    return {ParsedLine::Kind::Key, name, trimBlanks(line.sliced(equals + 1))};
}

bool isQuote(QChar c) { return c == u'"' || c == u'\''; }

bool isQuoted(QStringView value) {
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    return value.size() >= 2 && isQuote(value.front()) && value.front() == value.back();
}

QString readValue(QStringView stored) {
    // Only one pair comes off, so the stored text "'a'" in double quotes still gives 'a' with its
    // single quotes.
    if (isQuoted(stored)) stored = stored.sliced(1, stored.size() - 2);
    if (stored.size() > ProfileDocument::kMaxValueLength) {
        stored.truncate(ProfileDocument::kMaxValueLength);
        // The cut counts UTF-16 units: if unit 2047 is the first half of a pair, 2046 units
        // remain.
        if (stored.back().isHighSurrogate()) stored.chop(1);  // never half a character
    }
    return stored.toString();
}

// The text to store so that reading gives `value` back (up to the cut).
QString storedValue(const QString& value) {
    QString text = value;
    // Done before the test for blanks, because a break at an edge becomes a blank that needs
    // quotes: "a\n" is stored as "a " with its quotes.
    text.replace(u'\r', u' ').replace(u'\n', u' ');
    const bool altered =
        !text.isEmpty() && (isBlank(text.front()) || isBlank(text.back()) || isQuoted(text));
    return altered ? u'"' + text + u'"' : text;
}

bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() only prepares the conversion; making the QString runs it, so hasError() means
    // something only after this line. Stateless makes a sequence cut off at the end an error too.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

QString decode(ProfileDocument::Encoding encoding, const QByteArray& stored) {
    switch (encoding) {
        case ProfileDocument::Encoding::Utf8:
            return QString::fromUtf8(stored);
        case ProfileDocument::Encoding::Utf16Le: {
            // Lines are decoded one at a time, so a U+FEFF at the start of a later line must stay
            // a character and not be dropped as a mark.
            QStringDecoder decoder(
                QStringConverter::Utf16LE,
                QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            return decoder.decode(stored);
        }
        case ProfileDocument::Encoding::Windows1252:
            break;
    }
    return fromWindows1252(stored.constData(), static_cast<std::size_t>(stored.size()));
}

}  // namespace

ProfileDocument ProfileDocument::fromBytes(const QByteArray& bytes) {
    ProfileDocument doc;
    qsizetype unit = 1;  // bytes per code unit
    if (bytes.startsWith(kUtf16LeBom)) {
        doc.encoding_ = Encoding::Utf16Le;
        doc.bom_ = kUtf16LeBom;
        unit = 2;
    } else {
        // The whole file is judged at once: plain ASCII counts as UTF-8, and a single invalid byte
        // makes all lines Windows-1252.
        doc.encoding_ = isValidUtf8(bytes) ? Encoding::Utf8 : Encoding::Windows1252;
        // A UTF-8 file that picked up a 1252 byte: its mark is still no text.
        if (bytes.startsWith(kUtf8Bom)) doc.bom_ = kUtf8Bom;
    }

    // Lines end at LF; a CR just before it belongs to the line break.
    const auto unitAt = [&](qsizetype i) {
        // Whole units are compared so that U+0A41, stored as 41 0A, does not look like a line
        // feed. With two-byte units this reads bytes[i + 1], so the caller first checks that a
        // full unit is left.
        return unit == 1 ? static_cast<unsigned char>(bytes[i])
                         : static_cast<unsigned char>(bytes[i]) |
                               static_cast<unsigned char>(bytes[i + 1]) << 8;
    };
    const qsizetype size = bytes.size();
    qsizetype start = doc.bom_.size();
    // For "a\r\nb" the first pass stores "a" with break "\r\n" and moves start to 3; the second
    // stores "b" without a break. A file ending in a break gets no empty line after it.
    while (start < size) {
        qsizetype end = start;
        while (end + unit <= size && unitAt(end) != u'\n') end += unit;
        Line line;
        // Also true when UTF-16 data has one odd byte left; slicing from start keeps that byte in
        // the line.
        if (end + unit > size) {
            line.stored = bytes.sliced(start);  // the last line, without a break
            start = size;
        } else {
            qsizetype contentEnd = end;
            // The bound matters for an empty first line, where the unit before it would lie
            // outside the data or in the mark.
            if (contentEnd - unit >= start && unitAt(contentEnd - unit) == u'\r') {
                contentEnd -= unit;
                // One such break is enough for every line added later to get CR LF, even in a file
                // with mixed breaks.
                doc.crlf_ = true;
            }
            line.stored = bytes.sliced(start, contentEnd - start);
            line.lineBreak = bytes.sliced(contentEnd, end + unit - contentEnd);
            start = end + unit;
        }
        line.text = decode(doc.encoding_, line.stored);
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

QByteArray ProfileDocument::toBytes() const {
    QByteArray bytes = bom_;
    // The pieces were cut from consecutive bytes, so without edits the join equals the input.
    for (const Line& line : lines_) bytes += line.stored + line.lineBreak;
    return bytes;
}

std::optional<QString> ProfileDocument::value(const QString& section, const QString& key) const {
    const qsizetype header = findSection(section);
    if (header < 0) return std::nullopt;
    const qsizetype line = findKey(header, key);
    if (line < 0) return std::nullopt;
    return readValue(parseLine(lines_[line].text).value);
}

void ProfileDocument::setValue(const QString& section, const QString& key, const QString& value) {
    const QString stored = storedValue(value);
    const qsizetype header = findSection(section);
    if (header < 0) {
        // The header goes in first and the size is read again for the key, which therefore lands
        // right below it.
        insertLine(static_cast<qsizetype>(lines_.size()), u'[' + section + u']');
        insertLine(static_cast<qsizetype>(lines_.size()), key + u'=' + stored);
        return;
    }
    const qsizetype found = findKey(header, key);
    if (found >= 0) {
        Line& line = lines_[found];
        // Keeps the name as the file spells it: setting "PORT" on "Port = 1" gives "Port=" and the
        // new value. toString() copies the name before the text it points into is replaced. The
        // line break is left alone.
        line.text = parseLine(line.text).name.toString() + u'=' + stored;
        line.stored = encode(line.text);
        return;
    }
    // Inserting after the last key keeps trailing blank lines and comments below the new one. With
    // the header at 0, a key at 1, a blank line at 2 and the next header at 3, the key goes in at
    // 2; a section without keys gets it right under its header.
    qsizetype at = header + 1;
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (parseLine(lines_[i].text).kind == ParsedLine::Kind::Key) at = i + 1;
    }
    insertLine(at, key + u'=' + stored);
}

qsizetype ProfileDocument::findSection(const QString& section) const {
    for (qsizetype i = 0; i < static_cast<qsizetype>(lines_.size()); ++i) {
        const ParsedLine parsed = parseLine(lines_[i].text);
        // The first match wins, so keys under a second header of the same name are not found.
        if (parsed.kind == ParsedLine::Kind::Section && sameName(parsed.name, section)) return i;
    }
    return -1;
}

qsizetype ProfileDocument::findKey(qsizetype header, const QString& key) const {
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const ParsedLine parsed = parseLine(lines_[i].text);
        if (parsed.kind == ParsedLine::Kind::Key && sameName(parsed.name, key)) return i;
    }
    return -1;
}

qsizetype ProfileDocument::sectionEnd(qsizetype header) const {
    qsizetype i = header + 1;
    while (i < static_cast<qsizetype>(lines_.size()) &&
           parseLine(lines_[i].text).kind != ParsedLine::Kind::Section) {
        ++i;
    }
    return i;
}

QByteArray ProfileDocument::encode(const QString& text) const {
    switch (encoding_) {
        case Encoding::Utf8:
            return text.toUtf8();
        case Encoding::Utf16Le: {
            // Without the WriteBom flag no mark is written, so the result can stand in the middle
            // of the file.
            QStringEncoder encoder(QStringConverter::Utf16LE);
            return encoder.encode(text);
        }
        case Encoding::Windows1252:
            break;
    }
    // A character the code page lacks is written as its closest character
    // or "?", the terminal-text rule.
    return toTerminalText(text);
}

QByteArray ProfileDocument::newLineBreak() const {
    // Encoded like any text, so in UTF-16 the break takes two bytes per character.
    return encode(crlf_ ? QStringLiteral("\r\n") : QStringLiteral("\n"));
}

void ProfileDocument::insertLine(qsizetype index, const QString& text) {
    // Without a break on the line before, "a=1" and a new "b=2" would be joined as "a=1b=2".
    if (index > 0 && lines_[index - 1].lineBreak.isEmpty()) {
        Line& last = lines_[index - 1];
        // A UTF-16 file cut inside a code unit ends in a stray byte: a zero
        // byte completes that unit, so what follows stays aligned.
        if (encoding_ == Encoding::Utf16Le && last.stored.size() % 2 != 0) {
            last.stored.append('\0');
            last.text = decode(encoding_, last.stored);
        }
        last.lineBreak = newLineBreak();
    }
    lines_.insert(lines_.begin() + index, Line{encode(text), newLineBreak(), text});
}

}  // namespace tivalo
