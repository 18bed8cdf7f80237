/*
 * Holds a settings file as lines, each with its stored bytes, its line break and its decoded text.
 * fromBytes chooses the encoding, splits the bytes into lines and decodes them; lookups parse the
 * decoded text afresh each time, so there is no index to keep in step. setValue replaces or
 * inserts a line and encodes it, and toBytes joins the mark, stored bytes and breaks. As toBytes
 * does not look at the decoded text, a change to a line's text must also set its stored bytes.
 */
#include "common/settings_document.h"

#include "common/code_page_1252.h"
#include "common/utf_text.h"

namespace tivalo {
namespace {

constexpr std::string_view kUtf16LeBom("\xFF\xFE", 2);
constexpr std::string_view kUtf8Bom("\xEF\xBB\xBF", 3);

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view trimBlanks(std::u16string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// What a line holds. Section and key names and values come blank-trimmed.
struct ParsedLine {
    enum class Kind { kOther, kSection, kKey };
    Kind kind = Kind::kOther;
    // Both views point into the text that was parsed and are valid only until that text changes or
    // goes.
    std::u16string_view name;
    std::u16string_view value;
};

// "[name]" (text after the last "]" is ignored), "key=value" (split at the
// first "=", the key not empty), or anything else: blank lines, ";" comments,
// lines without "=".
ParsedLine parseLine(std::u16string_view text) {
    const std::u16string_view line = trimBlanks(text);
    if (line.empty() || line.front() == u';') return {};
    if (line.front() == u'[') {
        // The last "]" closes the name, so "[a]b] x" is the section "a]b". As the line starts with
        // "[", close is at least 1 and the length below cannot wrap.
        const std::size_t close = line.rfind(u']');
        if (close == std::u16string_view::npos) return {};
        return {ParsedLine::Kind::kSection, trimBlanks(line.substr(1, close - 1)), {}};
    }
    // Only the first "=" splits: "a=b=c" is the key "a" with the value "b=c".
    const std::size_t equals = line.find(u'=');
    if (equals == std::u16string_view::npos) return {};
    const std::u16string_view name = trimBlanks(line.substr(0, equals));
    if (name.empty()) return {};
    return {ParsedLine::Kind::kKey, name, trimBlanks(line.substr(equals + 1))};
}

bool isQuote(char16_t c) { return c == u'"' || c == u'\''; }

bool isQuoted(std::u16string_view value) {
    // The size check keeps a lone quote from counting as both ends of a pair.
    return value.size() >= 2 && isQuote(value.front()) && value.front() == value.back();
}

std::u16string readValue(std::u16string_view stored) {
    // Only one pair goes, and before the cut, so the quotes do not count towards the maximum
    // length.
    if (isQuoted(stored)) stored = stored.substr(1, stored.size() - 2);
    if (stored.size() > SettingsDocument::kMaxValueLength) {
        stored = stored.substr(0, SettingsDocument::kMaxValueLength);
        if (isHighSurrogate(stored.back())) stored.remove_suffix(1);  // never half a character
    }
    return std::u16string(stored);
}

// The text to store so that reading gives `value` back (up to the cut).
std::u16string storedValue(std::u16string_view value) {
    std::u16string text(value);
    for (char16_t& c : text) {
        if (c == u'\r' || c == u'\n') c = u' ';
    }
    // Checked after line breaks became spaces: "a" followed by a line feed now ends in a blank and
    // needs quotes.
    const bool altered =
        !text.empty() && (isBlank(text.front()) || isBlank(text.back()) || isQuoted(text));
    // Inner quotes need no escape, since reading takes off just the outer pair: 'x' is stored as
    // "'x'" and read back as 'x'.
    return altered ? u'"' + text + u'"' : text;
}

}  // namespace

SettingsDocument SettingsDocument::fromBytes(std::string_view bytes) {
    SettingsDocument doc;
    std::size_t unit = 1;  // bytes per code unit
    if (bytes.starts_with(kUtf16LeBom)) {
        doc.encoding_ = Encoding::kUtf16Le;
        doc.bom_ = kUtf16LeBom;
        unit = 2;
    } else {
        // A single invalid byte anywhere makes the whole file Windows-1252. Plain ASCII is valid
        // UTF-8, so such a file takes new characters as UTF-8.
        doc.encoding_ = isValidUtf8(bytes) ? Encoding::kUtf8 : Encoding::kWindows1252;
        // A UTF-8 file that picked up a 1252 byte: its mark is still no text.
        if (bytes.starts_with(kUtf8Bom)) doc.bom_ = kUtf8Bom;
    }

    // Lines end at LF; a CR just before it belongs to the line break.
    const auto unitAt = [&](std::size_t i) {
        // In UTF-16 this also reads the byte at i + 1, so callers must first make sure that a
        // whole unit is left.
        return unit == 1 ? static_cast<unsigned>(static_cast<unsigned char>(bytes[i]))
                         : static_cast<unsigned>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
    };
    const std::size_t size = bytes.size();
    std::size_t start = doc.bom_.size();
    while (start < size) {
        // The search moves by whole units, so the 0A byte of a UTF-16 character such as U+010A,
        // stored as 0A 01, does not end a line.
        std::size_t end = start;
        while (end + unit <= size && unitAt(end) != u'\n') end += unit;
        Line line;
        if (end + unit > size) {
            line.stored = bytes.substr(start);  // the last line, without a break
            start = size;
        } else {
            std::size_t contentEnd = end;
            // The first test keeps an empty line from looking back before its own start. For "a=1"
            // with CR LF from 0, end is 4 and contentEnd becomes 3, which leaves "a=1" as stored
            // and both break bytes in lineBreak.
            if (contentEnd >= start + unit && unitAt(contentEnd - unit) == u'\r') {
                contentEnd -= unit;
                // One such break anywhere in the file makes all new lines end in CR LF.
                doc.crlf_ = true;
            }
            line.stored = bytes.substr(start, contentEnd - start);
            line.lineBreak = bytes.substr(contentEnd, end + unit - contentEnd);
            start = end + unit;
        }
        line.text = doc.decode(line.stored);
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::string SettingsDocument::toBytes() const {
    std::string bytes = bom_;
    for (const Line& line : lines_) bytes += line.stored + line.lineBreak;
    return bytes;
}

std::optional<std::u16string> SettingsDocument::value(std::u16string_view section,
                                                      std::u16string_view key) const {
    const std::size_t header = findSection(section);
    if (header == kNone) return std::nullopt;
    const std::size_t line = findKey(header, key);
    if (line == kNone) return std::nullopt;
    return readValue(parseLine(lines_[line].text).value);
}

void SettingsDocument::setValue(std::u16string_view section, std::u16string_view key,
                                std::u16string_view value) {
    const std::u16string stored = storedValue(value);
    const std::size_t header = findSection(section);
    if (header == kNone) {
        insertLine(lines_.size(), u'[' + std::u16string(section) + u']');
        insertLine(lines_.size(), std::u16string(key) + u'=' + stored);
        return;
    }
    const std::size_t found = findKey(header, key);
    if (found != kNone) {
        Line& line = lines_[found];
        // A value written back as it was read keeps its line byte for byte
        // (its blanks, quotes and bytes).
        if (readValue(parseLine(line.text).value) == value) return;
        // The name comes from the line, so the file's spelling stays: setting "port" to 81 on
        // "Port = 80" gives "Port=81". The name is a view into line.text, so the new string is
        // built in full before it is assigned.
        line.text = std::u16string(parseLine(line.text).name) + u'=' + stored;
        line.stored = encode(line.text);
        return;
    }
    // Without any key in the section the new line goes right under the header. Otherwise it
    // follows the last key, ahead of trailing blank lines and comments: with keys at 1 and 2 and a
    // blank line at 3, it goes in at 3.
    std::size_t at = header + 1;
    const std::size_t end = sectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        if (parseLine(lines_[i].text).kind == ParsedLine::Kind::kKey) at = i + 1;
    }
    insertLine(at, std::u16string(key) + u'=' + stored);
}

std::size_t SettingsDocument::findSection(std::u16string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const ParsedLine parsed = parseLine(lines_[i].text);
        if (parsed.kind == ParsedLine::Kind::kSection && equalIgnoringCase(parsed.name, section)) {
            return i;
        }
    }
    return kNone;
}

std::size_t SettingsDocument::findKey(std::size_t header, std::u16string_view key) const {
    // Stopping at the section's end keeps a key of the same name in a later section from being
    // found.
    const std::size_t end = sectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const ParsedLine parsed = parseLine(lines_[i].text);
        if (parsed.kind == ParsedLine::Kind::kKey && equalIgnoringCase(parsed.name, key)) return i;
    }
    return kNone;
}

std::size_t SettingsDocument::sectionEnd(std::size_t header) const {
    // Any header ends the section, even a second one with the same name, whose keys are therefore
    // not found.
    std::size_t i = header + 1;
    while (i < lines_.size() && parseLine(lines_[i].text).kind != ParsedLine::Kind::kSection) ++i;
    return i;
}

std::u16string SettingsDocument::decode(std::string_view stored) const {
    switch (encoding_) {
        case Encoding::kUtf8:
            return utf8ToUtf16(stored);
        case Encoding::kUtf16Le:
            return utf16LeToUtf16(stored);
        case Encoding::kWindows1252:
            break;
    }
    return windows1252ToUtf16(stored);
}

// Must use the same encoding as decode in each case, or a replaced line would not read back like
// the lines around it.
std::string SettingsDocument::encode(std::u16string_view text) const {
    switch (encoding_) {
        case Encoding::kUtf8:
            return utf16ToUtf8(text);
        case Encoding::kUtf16Le:
            return utf16ToUtf16Le(text);
        case Encoding::kWindows1252:
            break;
    }
    return utf16ToWindows1252(text);
}

// Encoded like text, so in a UTF-16 file CR LF takes four bytes.
std::string SettingsDocument::newLineBreak() const { return encode(crlf_ ? u"\r\n" : u"\n"); }

void SettingsDocument::insertLine(std::size_t index, std::u16string text) {
    // Only a last line read without a break can lack one; without this step the new line would run
    // into it.
    if (index > 0 && lines_[index - 1].lineBreak.empty()) {
        Line& last = lines_[index - 1];
        // A UTF-16 file cut inside a code unit ends in a stray byte: a zero
        // byte completes that unit, so what follows stays aligned.
        if (encoding_ == Encoding::kUtf16Le && last.stored.size() % 2 != 0) {
            last.stored.push_back('\0');
            // The completed unit can add a character, so the text is decoded again to match the
            // stored bytes.
            last.text = decode(last.stored);
        }
        last.lineBreak = newLineBreak();
    }
    // Encoded before the text is moved into the new Line.
    std::string stored = encode(text);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index),
                  Line{std::move(stored), newLineBreak(), std::move(text)});
}

}  // namespace tivalo
