#include "common/text/settings_document.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/text/code_page_1252.h"
#include "common/text/utf_text.h"

namespace tivalo {
namespace {

constexpr std::string_view kUtf16LeBom("\xFF\xFE", 2);
constexpr std::string_view kUtf8Bom("\xEF\xBB\xBF", 3);

template <typename Char>
bool isBlank(Char c) {
    return c == Char(' ') || c == Char('\t');
}

template <typename Char>
std::basic_string_view<Char> trimBlanks(std::basic_string_view<Char> text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// What a line holds. Section and key names and values come blank-trimmed.
// The same rules read decoded text (char16_t) and the bytes of a UTF-8 or
// Windows-1252 line (char): every character they look at is ASCII, which
// both encodings store as itself and never inside another character.
template <typename Char>
struct ParsedLine {
    enum class Kind { kOther, kSection, kKey };
    Kind kind = Kind::kOther;
    std::basic_string_view<Char> name;
    std::basic_string_view<Char> value;
};

// "[name]" (text after the last "]" is ignored), "key=value" (split at the
// first "=", the key not empty), or anything else: blank lines, ";" comments,
// lines without "=".
template <typename Char>
ParsedLine<Char> parseLine(std::basic_string_view<Char> text) {
    using View = std::basic_string_view<Char>;
    const View line = trimBlanks(text);
    if (line.empty() || line.front() == Char(';')) return {};
    if (line.front() == Char('[')) {
        const std::size_t close = line.rfind(Char(']'));
        if (close == View::npos) return {};
        return {ParsedLine<Char>::Kind::kSection, trimBlanks(line.substr(1, close - 1)), {}};
    }
    const std::size_t equals = line.find(Char('='));
    if (equals == View::npos) return {};
    const View name = trimBlanks(line.substr(0, equals));
    if (name.empty()) return {};
    return {ParsedLine<Char>::Kind::kKey, name, trimBlanks(line.substr(equals + 1))};
}

bool isQuote(char16_t c) { return c == u'"' || c == u'\''; }

bool isQuoted(std::u16string_view value) {
    return value.size() >= 2 && isQuote(value.front()) && value.front() == value.back();
}

std::u16string readValue(std::u16string_view stored) {
    if (isQuoted(stored)) stored = stored.substr(1, stored.size() - 2);
    if (stored.size() > SettingsDocument::kMaxValueLength) {
        stored = stored.substr(0, SettingsDocument::kMaxValueLength);
        if (isHighSurrogate(stored.back())) stored.remove_suffix(1);  // never half a character
    }
    return std::u16string(stored);
}

// Whether the line rules look at `c`.
bool isLineSyntax(char16_t c) {
    return isBlank(c) || isQuote(c) || c == u'\r' || c == u'\n' || c == u'[' || c == u']' ||
           c == u'=' || c == u';';
}

// Whether reading `text` unquoted would alter it (surrounding blanks,
// enclosing quotes).
bool readingAlters(std::u16string_view text) {
    return !text.empty() && (isBlank(text.front()) || isBlank(text.back()) || isQuoted(text));
}

// A hash of a name's case-folded code points (FNV-1a, then mixed), kept to
// the 24 bits a line record holds.
class NameHash {
public:
    void add(char32_t folded) { hash_ = (hash_ ^ static_cast<std::uint32_t>(folded)) * 16777619u; }
    void add(std::u16string_view name) {
        std::size_t pos = 0;
        while (pos < name.size()) add(foldCase(nextCodePoint(name, pos)));
    }
    std::uint32_t value() const {
        std::uint32_t h = hash_;
        h ^= h >> 16;
        h *= 0x7feb352du;
        h ^= h >> 15;
        return h & 0xFFFFFFu;
    }

private:
    std::uint32_t hash_ = 2166136261u;
};

std::uint32_t hashOf(std::u16string_view name) {
    NameHash hash;
    hash.add(name);
    return hash.value();
}

// foldCase of each ASCII character, looked up.
const std::array<char32_t, 128>& asciiFolds() {
    static const std::array<char32_t, 128> folds = [] {
        std::array<char32_t, 128> table{};
        for (char32_t c = 0; c < 128; ++c) table[c] = foldCase(c);
        return table;
    }();
    return folds;
}

bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char b) { return static_cast<unsigned char>(b) < 0x80; });
}

}  // namespace

SettingsDocument SettingsDocument::fromBytes(std::string_view bytes) {
    return adoptBytes(std::string(bytes));
}

SettingsDocument SettingsDocument::adoptBytes(std::string bytes) {
    SettingsDocument doc;
    doc.bytes_ = std::move(bytes);
    doc.parse();
    return doc;
}

std::u16string SettingsDocument::storedValue(std::u16string_view value) const {
    std::u16string text(value);
    for (char16_t& c : text) {
        if (c == u'\r' || c == u'\n') c = u' ';
    }
    // Quotes are decided on the characters the file will hold: in Windows-1252
    // U+2000 or U+3000 become a space and a fullwidth quote a plain one. In
    // UTF-8 a lone surrogate becomes '?', which needs none.
    if (encoding_ == Encoding::kWindows1252) text = windows1252ToUtf16(utf16ToWindows1252(text));
    return readingAlters(text) ? u'"' + text + u'"' : text;
}

void SettingsDocument::parse() {
    const std::string_view bytes(bytes_);
    std::size_t unit = 1;  // bytes per code unit
    if (bytes.starts_with(kUtf16LeBom)) {
        encoding_ = Encoding::kUtf16Le;
        bomLength_ = kUtf16LeBom.size();
        unit = 2;
    } else {
        encoding_ = isValidUtf8(bytes) ? Encoding::kUtf8 : Encoding::kWindows1252;
        // A UTF-8 file that picked up a 1252 byte: its mark is still no text.
        if (bytes.starts_with(kUtf8Bom)) bomLength_ = kUtf8Bom.size();
    }

    // Lines end at LF; a CR just before it belongs to the line break.
    const auto unitAt = [&](std::size_t i) {
        return unit == 1 ? static_cast<unsigned>(static_cast<unsigned char>(bytes[i]))
                         : static_cast<unsigned>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
    };
    const std::size_t size = bytes.size();
    // The position of the LF that ends the line at `start`, or kNone.
    const auto lineFeedFrom = [&](std::size_t start) -> std::size_t {
        if (unit == 1) {
            const void* found = std::memchr(bytes.data() + start, '\n', size - start);
            return found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data())
                         : kNone;
        }
        for (std::size_t i = start; i + unit <= size; i += unit) {
            if (unitAt(i) == u'\n') return i;
        }
        return kNone;
    };

    // Counted first, so the records take no more room than they need, with
    // room for the lines a write adds (growing would copy them all).
    constexpr std::size_t kSpareLines = 16;
    std::size_t count = 0;
    for (std::size_t start = bomLength_; start < size; ++count) {
        const std::size_t end = lineFeedFrom(start);
        start = end == kNone ? size : end + unit;
    }
    lines_.reserve(count + kSpareLines);

    std::size_t start = bomLength_;
    while (start < size) {
        const std::size_t end = lineFeedFrom(start);
        Line line{};
        line.offset = start;
        if (end == kNone) {
            line.length = size - start;  // the last line, without a break
            start = size;
        } else {
            std::size_t contentEnd = end;
            if (contentEnd >= start + unit && unitAt(contentEnd - unit) == u'\r') {
                contentEnd -= unit;
                crlf_ = true;
            }
            line.length = contentEnd - start;
            line.breakLength = end + unit - contentEnd;
            start = end + unit;
        }
        classify(line);
        if (encoding_ == Encoding::kWindows1252 && !isValidUtf8(storedOf(line))) ++nonUtf8Lines_;
        lines_.push_back(line);
    }
}

void SettingsDocument::classify(Line& line) const {
    line.kind = kOther;
    line.hash = 0;
    const std::string_view stored = storedOf(line);
    if (encoding_ == Encoding::kUtf16Le) {
        const std::u16string text = decode(stored);
        const ParsedLine<char16_t> parsed = parseLine<char16_t>(text);
        if (parsed.kind == ParsedLine<char16_t>::Kind::kOther) return;
        line.kind = parsed.kind == ParsedLine<char16_t>::Kind::kSection ? kSection : kKey;
        line.hash = hashOf(parsed.name);
        return;
    }

    // A UTF-8 line's text starts after a byte-order mark (see utf8ToUtf16).
    std::string_view text = stored;
    if (encoding_ == Encoding::kUtf8 && text.starts_with(kUtf8Bom)) text.remove_prefix(3);
    const ParsedLine<char> parsed = parseLine<char>(text);
    if (parsed.kind == ParsedLine<char>::Kind::kOther) return;
    line.kind = parsed.kind == ParsedLine<char>::Kind::kSection ? kSection : kKey;

    std::string_view name = parsed.name;
    NameHash hash;
    if (isAscii(name)) {
        for (const char b : name) hash.add(asciiFolds()[static_cast<unsigned char>(b)]);
    } else if (encoding_ == Encoding::kUtf8) {
        // Inside a line a mark is a character (U+FEFF); decoding a name alone
        // would drop the one at its start.
        while (name.starts_with(kUtf8Bom)) {
            hash.add(foldCase(0xFEFF));
            name.remove_prefix(kUtf8Bom.size());
        }
        hash.add(utf8ToUtf16(name));
    } else {
        hash.add(windows1252ToUtf16(name));
    }
    line.hash = hash.value();
}

std::string_view SettingsDocument::storedOf(const Line& line) const {
    const std::string& buffer = line.edited ? side_ : bytes_;
    return std::string_view(buffer).substr(line.offset, line.length);
}

bool SettingsDocument::nameIs(std::size_t index, std::u16string_view name) const {
    const std::u16string text = decode(storedOf(lines_[index]));
    return equalIgnoringCase(parseLine<char16_t>(text).name, name);
}

std::string SettingsDocument::toBytes() const {
    std::size_t size = bomLength_;
    for (const Line& line : lines_) size += line.length + line.breakLength;
    std::string bytes;
    bytes.reserve(size);
    bytes.append(bytes_, 0, bomLength_);
    // Lines that follow each other in one buffer are copied as one run.
    const char* run = nullptr;
    std::size_t runLength = 0;
    for (const Line& line : lines_) {
        const char* at = (line.edited ? side_ : bytes_).data() + line.offset;
        const std::size_t length = line.length + line.breakLength;
        if (run && at == run + runLength) {
            runLength += length;
            continue;
        }
        if (run) bytes.append(run, runLength);
        run = at;
        runLength = length;
    }
    if (run) bytes.append(run, runLength);
    return bytes;
}

std::optional<std::u16string> SettingsDocument::value(std::u16string_view section,
                                                      std::u16string_view key) const {
    const std::optional<std::size_t> line = valueLine(section, key);
    if (!line) return std::nullopt;
    const std::u16string text = decode(storedOf(lines_[*line]));
    return readValue(parseLine<char16_t>(text).value);
}

SettingsDocument::LineText SettingsDocument::line(std::size_t index) const {
    const Line& stored = lines_.at(index);
    LineText line;
    line.text = decode(storedOf(stored));
    if (stored.kind == kOther) return line;
    const ParsedLine<char16_t> parsed = parseLine<char16_t>(line.text);
    line.name = std::u16string(parsed.name);
    if (stored.kind == kSection) {
        line.kind = LineText::Kind::kSection;
    } else {
        line.kind = LineText::Kind::kKey;
        line.value = readValue(parsed.value);
    }
    return line;
}

std::optional<std::size_t> SettingsDocument::valueLine(std::u16string_view section,
                                                       std::u16string_view key) const {
    const std::size_t header = findSection(section);
    if (header == kNone) return std::nullopt;
    const std::size_t found = findKey(header, key);
    if (found == kNone) return std::nullopt;
    return found;
}

const char* SettingsDocument::encodingName() const {
    switch (encoding_) {
        case Encoding::kUtf8:
            return "UTF-8";
        case Encoding::kUtf16Le:
            return "UTF-16 LE";
        case Encoding::kWindows1252:
            break;
    }
    return "Windows-1252";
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
        const std::u16string text = decode(storedOf(line));
        const ParsedLine<char16_t> parsed = parseLine<char16_t>(text);
        // A value written back as it was read keeps its line byte for byte
        // (its blanks, quotes and bytes).
        if (readValue(parsed.value) == value) return;
        const std::string& buffer = line.edited ? side_ : bytes_;
        const std::string lineBreak = buffer.substr(line.offset + line.length, line.breakLength);
        const std::u16string name(parsed.name);
        const Encoding before = encoding_;
        std::string bytes = encode(name + u'=' + stored);
        if (encoding_ == Encoding::kWindows1252) {
            nonUtf8Lines_ += !isValidUtf8(bytes);
            nonUtf8Lines_ -= !isValidUtf8(storedOf(line));
            // Every line is UTF-8 now, so the file will read as UTF-8: the
            // line goes in UTF-8, which holds the value whole.
            if (nonUtf8Lines_ == 0) {
                becomeUtf8();
                bytes = encode(name + u'=' + storedValue(value));
            }
        }
        const bool becameUtf8 = encoding_ != before;
        storeEdited(line, bytes, lineBreak);
        line.written = 1;
        classify(line);
        // Read as UTF-8 the other lines may say otherwise (a line that starts
        // with a UTF-8 mark is a section or another key, names other than
        // ASCII read otherwise): when the key is no longer this line, it is
        // added where it now counts, and those lines keep their bytes.
        if (becameUtf8) {
            const std::size_t now = findSection(section);
            const std::size_t first = now == kNone ? kNone : findKey(now, key);
            if (first == kNone) {
                setValue(section, key, value);
            } else if (first != found) {
                insertLine(first, std::u16string(key) + u'=' + storedValue(value));
            }
        }
        return;
    }
    std::size_t at = header + 1;
    for (std::size_t i = header + 1; i < lines_.size() && lines_[i].kind != kSection; ++i) {
        if (lines_[i].kind == kKey) at = i + 1;
    }
    insertLine(at, std::u16string(key) + u'=' + stored);
}

std::size_t SettingsDocument::findSection(std::u16string_view section) const {
    const std::uint32_t hash = hashOf(section);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.kind == kSection && line.hash == hash && nameIs(i, section)) return i;
    }
    return kNone;
}

std::size_t SettingsDocument::findKey(std::size_t header, std::u16string_view key) const {
    const std::uint32_t hash = hashOf(key);
    for (std::size_t i = header + 1; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.kind == kSection) break;
        if (line.kind == kKey && line.hash == hash && nameIs(i, key)) return i;
    }
    return kNone;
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

std::string SettingsDocument::newLineBreak() const { return encode(crlf_ ? u"\r\n" : u"\n"); }

void SettingsDocument::storeEdited(Line& line, std::string_view stored,
                                   std::string_view lineBreak) {
    line.offset = side_.size();
    line.edited = 1;
    line.length = stored.size();
    line.breakLength = lineBreak.size();
    side_.append(stored);
    side_.append(lineBreak);
}

void SettingsDocument::becomeUtf8() {
    encoding_ = Encoding::kUtf8;
    nonUtf8Lines_ = 0;
    for (Line& line : lines_) {
        // A line this document wrote in Windows-1252 is written anew in UTF-8
        // so that it keeps reading as it did; the file's own lines keep their
        // bytes.
        const std::string_view stored = storedOf(line);
        if (line.written && !isAscii(stored)) {
            const std::string& buffer = line.edited ? side_ : bytes_;
            const std::string lineBreak =
                buffer.substr(line.offset + line.length, line.breakLength);
            storeEdited(line, utf16ToUtf8(windows1252ToUtf16(stored)), lineBreak);
        }
        classify(line);
    }
}

void SettingsDocument::insertLine(std::size_t index, std::u16string_view text) {
    if (index > 0 && lines_[index - 1].breakLength == 0) {
        Line& last = lines_[index - 1];
        std::string stored(storedOf(last));
        // A UTF-16 file cut inside a code unit ends in a stray byte: a zero
        // byte completes that unit, so what follows stays aligned. When that
        // would make a character the line rules look at, which could turn
        // the line into another section or alter its value's quotes or
        // blanks, 0xFF makes one they ignore (U+FFxx) instead.
        if (encoding_ == Encoding::kUtf16Le && stored.size() % 2 != 0) {
            const char16_t completed = static_cast<unsigned char>(stored.back());
            stored.push_back(isLineSyntax(completed) ? '\xFF' : '\0');
        }
        storeEdited(last, stored, newLineBreak());
        classify(last);
    }
    Line line{};
    const std::string bytes = encode(text);
    if (encoding_ == Encoding::kWindows1252 && !isValidUtf8(bytes)) ++nonUtf8Lines_;
    storeEdited(line, bytes, newLineBreak());
    line.written = 1;
    classify(line);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), line);
}

}  // namespace tivalo
