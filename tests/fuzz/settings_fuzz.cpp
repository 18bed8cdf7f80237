#include "settings_fuzz.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text/code_page_1252.h"
#include "common/text/settings_document.h"
#include "common/text/settings_keys.h"
#include "common/text/utf_text.h"

namespace tivalo::fuzz {
namespace {

enum class Encoding { kUtf8, kUtf16Le, kWindows1252 };

// The file's encoding by the rules of common/text/settings_document.h.
Encoding encodingOf(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) return Encoding::kUtf16Le;
    return isValidUtf8(bytes) ? Encoding::kUtf8 : Encoding::kWindows1252;
}

struct Line {
    std::string content;    // without its line break
    std::string lineBreak;  // LF or CR LF (one unit each in UTF-16); empty for a last line without
    bool operator==(const Line&) const = default;
};

struct SplitFile {
    std::string bom;
    std::vector<Line> lines;
};

// The file cut at its LF units (a CR before one belongs to the break),
// written independently of the document so that it checks it.
SplitFile splitLines(std::string_view bytes, Encoding encoding) {
    SplitFile file;
    if (encoding == Encoding::kUtf16Le) {
        file.bom = "\xFF\xFE";
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        file.bom = "\xEF\xBB\xBF";
    }
    bytes.remove_prefix(file.bom.size());
    const std::size_t unit = encoding == Encoding::kUtf16Le ? 2 : 1;
    const auto isUnit = [&](std::size_t at, char c) {
        return at + unit <= bytes.size() && bytes[at] == c && (unit == 1 || bytes[at + 1] == 0);
    };
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = start;
        while (end < bytes.size() && !isUnit(end, '\n')) end += unit;
        if (end >= bytes.size()) {
            file.lines.push_back({std::string(bytes.substr(start)), ""});
            break;
        }
        std::size_t contentEnd = end;
        if (contentEnd >= start + unit && isUnit(contentEnd - unit, '\r')) contentEnd -= unit;
        file.lines.push_back({std::string(bytes.substr(start, contentEnd - start)),
                              std::string(bytes.substr(contentEnd, end + unit - contentEnd))});
        start = end + unit;
    }
    return file;
}

// Names that a settings file can hold as they are: no blanks, no line
// breaks or other controls, none of = [ ] ; and quotes, no surrogates, and
// in a Windows-1252 file only its characters.
std::u16string nameOf(std::u16string_view raw, Encoding encoding, char16_t fallback) {
    std::u16string name;
    for (const char16_t c : raw) {
        if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0xA0) || c == u'=' || c == u'[' ||
            c == u']' || c == u';' || c == u'"' || c == u'\'' || c == 0x2028 || c == 0x2029 ||
            c == 0xFEFF || (c >= 0xD800 && c <= 0xDFFF)) {
            continue;
        }
        if (encoding == Encoding::kWindows1252 && !exactWindows1252Byte(c)) continue;
        name += c;
    }
    if (name.empty()) name = fallback;
    return name;
}

// What reading the written value gives back.
std::u16string expectedReadBack(std::u16string_view value, Encoding encoding) {
    std::u16string text(value);
    for (char16_t& c : text) {
        if (c == u'\r' || c == u'\n') c = u' ';
    }
    if (encoding == Encoding::kWindows1252) {
        text = windows1252ToUtf16(utf16ToWindows1252(text));
    } else if (encoding == Encoding::kUtf8) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
                ++i;
            } else if (isHighSurrogate(text[i]) || isLowSurrogate(text[i])) {
                text[i] = u'?';
            }
        }
    }
    constexpr std::size_t kMax = SettingsDocument::kMaxValueLength;
    if (text.size() > kMax) {
        std::size_t cut = kMax;
        if (isHighSurrogate(text[cut - 1]) && isLowSurrogate(text[cut])) --cut;
        text.resize(cut);
    }
    return text;
}

std::u16string unitsOf(std::string_view bytes, bool utf16) {
    std::u16string text;
    if (utf16) {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
        }
    } else {
        for (const char c : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return text;
}

bool tooLong(const std::optional<std::u16string>& value) {
    return value && value->size() > SettingsDocument::kMaxValueLength;
}

}  // namespace

const char* checkSettingsWrite(const std::uint8_t* data, std::size_t size) {
    const auto byteAt = [&](std::size_t i) -> std::size_t { return i < size ? data[i] : 0; };
    const bool utf16 = byteAt(0) & 1;
    const std::size_t sectionSize = byteAt(1);
    const std::size_t keySize = byteAt(2);
    const std::size_t valueSize = byteAt(3) * ((byteAt(0) & 2) ? 16 : 1);
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::string_view rest = all.substr(std::min<std::size_t>(4, size));
    const auto take = [&](std::size_t n) {
        const std::string_view piece = rest.substr(0, std::min(n, rest.size()));
        rest.remove_prefix(piece.size());
        return piece;
    };
    const std::string_view rawSection = take(sectionSize);
    const std::string_view rawKey = take(keySize);
    const std::string_view rawValue = take(valueSize);
    const std::string before(rest);
    const Encoding encoding = encodingOf(before);

    const std::u16string section = nameOf(unitsOf(rawSection, utf16), encoding, u's');
    const std::u16string key = nameOf(unitsOf(rawKey, utf16), encoding, u'k');
    const std::u16string value = unitsOf(rawValue, utf16);

    SettingsDocument document = SettingsDocument::fromBytes(before);
    if (document.toBytes() != before) return "an untouched document changed its bytes";
    const std::optional<std::u16string> old = document.value(section, key);
    if (tooLong(old)) return "a value read longer than 2047 units";
    // The lines the check numbers are the file's lines, and the line it
    // takes for a key is the one read.
    if (document.lineCount() != splitLines(before, encoding).lines.size())
        return "the document's lines are not the file's";
    const std::optional<std::size_t> oldLine = document.valueLine(section, key);
    if (oldLine.has_value() != old.has_value()) return "valueLine and value disagree";
    if (oldLine && document.line(*oldLine).value != *old) return "the key's line reads otherwise";
    (void)settings_keys::checkDocument(document);

    document.setValue(section, key, value);
    const std::string after = document.toBytes();
    // A Windows-1252 file whose only bytes that UTF-8 refuses were in the
    // line written reads as UTF-8 from then on, and holds the value whole.
    const Encoding now = encodingOf(after);
    if (now != encoding && (encoding != Encoding::kWindows1252 || now != Encoding::kUtf8))
        return "the write changed the encoding the file reads in";
    const std::u16string expected = expectedReadBack(value, now);
    const std::optional<std::u16string> written = document.value(section, key);
    if (tooLong(written)) return "a value written longer than 2047 units";
    if (written != expected) return "the written key does not read as the value written";
    if (document.toBytes() != after) return "two serialisations differ";

    const SettingsDocument again = SettingsDocument::fromBytes(after);
    if (again.toBytes() != after) return "a written file does not read back to its bytes";
    const std::optional<std::u16string> reread = again.value(section, key);
    if (tooLong(reread)) return "a value read again longer than 2047 units";
    if (reread != expected) return "the written key reads back otherwise from the file";

    if (old && *old == value && expected == value && after != before) {
        return "a value set to what it already read changed the file";
    }

    const SplitFile oldFile = splitLines(before, encoding);
    const SplitFile newFile = splitLines(after, encoding);
    if (oldFile.bom != newFile.bom) return "the byte-order mark changed";
    const std::vector<Line>& o = oldFile.lines;
    const std::vector<Line>& n = newFile.lines;
    // The last line of a file without a final line break gains one when
    // lines are added after it, and in UTF-16 first the byte that completes
    // an odd last byte: zero, or 0xFF where zero would make a character the
    // line rules look at. When that completes a line feed, the line ends
    // there and the break added after it makes an empty line.
    bool completedBreak = false;
    const auto sameLine = [&](std::size_t i) {
        if (o[i] == n[i]) return true;
        if (i + 1 != o.size() || !o[i].lineBreak.empty() || n[i].lineBreak.empty()) return false;
        // A last CR becomes part of the break added after it.
        const std::string joined = n[i].content + n[i].lineBreak;
        std::string kept = o[i].content;
        if (encoding == Encoding::kUtf16Le && kept.size() % 2 == 1) {
            if (joined.size() <= kept.size()) return false;
            const char completing = joined[kept.size()];
            if (completing != '\0' && completing != '\xFF') return false;
            kept += completing;
        }
        if (!joined.starts_with(kept)) return false;
        if (joined.size() == kept.size()) return completedBreak = true;
        return joined.find_first_not_of(std::string_view("\r\n\0", 3), kept.size()) ==
               std::string::npos;
    };
    std::size_t prefix = 0;
    while (prefix < o.size() && prefix < n.size() && sameLine(prefix)) ++prefix;
    std::size_t suffix = 0;
    while (suffix < o.size() - prefix && suffix < n.size() - prefix &&
           o[o.size() - 1 - suffix] == n[n.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::size_t oldChanged = o.size() - prefix - suffix;
    const std::size_t newChanged = n.size() - prefix - suffix;
    if (now != encoding) {
        // Read as UTF-8 the other lines may say otherwise, so that the key is
        // also written where it now is, anywhere: every old line but the
        // key's comes back in order, and at most the key's line, a section
        // and the key are new.
        std::size_t matched = 0;
        std::size_t skipped = 0;
        std::size_t j = 0;
        for (const Line& line : o) {
            std::size_t k = j;
            while (k < n.size() && n[k].content != line.content) ++k;
            if (k == n.size()) {
                ++skipped;
                continue;
            }
            ++matched;
            j = k + 1;
        }
        if (skipped > 1 || n.size() > matched + 3)
            return "turning UTF-8 changed lines other than the key's";
    } else if (old) {
        if (oldChanged > 1 || newChanged != oldChanged) return "lines other than the key's changed";
    } else if (oldChanged != 0 || newChanged < 1 || newChanged > (completedBreak ? 3 : 2)) {
        return "adding a key changed other lines, or added other than the key and its section";
    }
    return nullptr;
}

}  // namespace tivalo::fuzz
