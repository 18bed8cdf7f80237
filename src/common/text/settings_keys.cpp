/*
 * Holds the table of settings keys and checks a parsed settings document against it. checkDocument
 * walks the lines once, remembering the current section, and looks each key up in the table. It
 * then asks the document which line is in force and tests only that line's value against the key's
 * kind. Each problem becomes a Finding whose text fillIn builds from a template and its values.
 * The functions share no mutable state, so they need no order of calls.
 */
#include "common/text/settings_keys.h"

#include <asio/ip/address.hpp>

#include "common/text/integer_parse.h"
#include "common/text/settings_document.h"
#include "common/text/utf_text.h"

namespace tivalo::settings_keys {
namespace {

// Keys of one section must stay next to each other: readSections compares a key only with the one
// before it, so a split section would be listed twice. A key left out here is reported as unknown
// by checkDocument.
constexpr Key kKeys[] = {kHost,  kNome,  kLogin,  kSenha,    kPorta,
                         kLine1, kLine2, kTimeEx, kEndereco, kTermlinkPorta};

std::string utf8(std::u16string_view text) { return utf16ToUtf8(text); }

// "[bd] host", the way the check names a key.
std::string keyName(std::u16string_view section, std::u16string_view name) {
    return '[' + utf8(section) + "] " + utf8(name);
}

// "host, nome": the keys the program reads in `section`.
std::string keysOf(std::u16string_view section) {
    std::string list;
    for (const Key& key : kKeys) {
        if (!equalIgnoringCase(key.section, section)) continue;
        if (!list.empty()) list += ", ";
        list += utf8(key.name);
    }
    return list;
}

// "[bd], [dadosbanco], [BP], [termlink]".
std::string readSections() {
    std::string list;
    std::u16string_view last;
    for (const Key& key : kKeys) {
        if (key.section == last) continue;
        last = key.section;
        if (!list.empty()) list += ", ";
        list += '[' + utf8(key.section) + ']';
    }
    return list;
}

bool isCommentOrBlank(std::u16string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
    // The end test comes first, so that text[at] is not read past the end for an empty or
    // all-blank line.
    return at == text.size() || text[at] == u';' || text[at] == u'#';
}

bool startsWithHash(std::u16string_view name) { return !name.empty() && name.front() == u'#'; }

}  // namespace

std::span<const Key> allKeys() { return kKeys; }

// Both parts must match because a name alone is ambiguous: porta is in dadosbanco and in termlink.
// The pointer is into the static table, so it stays valid and the caller does not free it.
const Key* findKey(std::u16string_view section, std::u16string_view name) {
    for (const Key& key : kKeys) {
        if (equalIgnoringCase(key.section, section) && equalIgnoringCase(key.name, name))
            return &key;
    }
    return nullptr;
}

bool isReadSection(std::u16string_view section) {
    for (const Key& key : kKeys) {
        if (equalIgnoringCase(key.section, section)) return true;
    }
    return false;
}

std::optional<std::uint16_t> portFromText(std::u16string_view text) {
    const std::optional<std::int32_t> port = parseIntegerText(text);
    // The range is tested before the cast, which would wrap: 70000 would become port 4464 and
    // 65536 port 0.
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

bool isListenAddress(std::string_view text) {
    std::error_code error;
    // The error-code overload reports unreadable text through `error` instead of throwing. No name
    // is looked up, so "localhost" is not an address here.
    asio::ip::make_address(std::string(text), error);
    return !error;
}

bool takesValue(const Key& key, std::u16string_view value) {
    switch (key.kind) {
        case Kind::kText:
            return true;
        case Kind::kIntegerText:
            return parseIntegerText(value).has_value();
        case Kind::kPort:
            return portFromText(value).has_value();
        case Kind::kAddress:
            return isListenAddress(utf8(value));
    }
    return true;
}

std::string fillIn(std::string_view format, const std::vector<std::string>& args) {
    std::string text;
    text.reserve(format.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // Only one digit is taken, so "%12" is %1 followed by "2". A number with no argument stays
        // as written: "%1: %3" with the single argument "a" gives "a: %3".
        if (c == '%' && i + 1 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '9') {
            const auto index = static_cast<std::size_t>(format[i + 1] - '1');
            if (index < args.size()) {
                text += args[index];
                ++i;
                continue;
            }
        }
        text += c;
    }
    return text;
}

std::vector<Finding> checkDocument(const SettingsDocument& document) {
    using LineKind = SettingsDocument::LineText::Kind;
    std::vector<Finding> findings;
    // `index` counts from 0 and the finding's line from 1. The text is built before `args` is
    // moved into the finding. `format` is kept as a view, so it must outlive the findings; the
    // callers pass literals or a key's wrongValue.
    const auto add = [&findings](Finding::Severity severity, std::size_t index,
                                 std::string_view format, std::vector<std::string> args) {
        std::string text = fillIn(format, args);
        findings.push_back({severity, index + 1, std::move(text), format, std::move(args)});
    };
    constexpr auto kError = Finding::Severity::kError;
    constexpr auto kWarning = Finding::Severity::kWarning;

    // Two flags, because a key before any section gets its own warning, while a key in an unknown
    // section is passed over silently.
    bool inSection = false;
    bool readSection = false;
    std::u16string section;
    for (std::size_t i = 0; i < document.lineCount(); ++i) {
        const SettingsDocument::LineText line = document.line(i);
        switch (line.kind) {
            case LineKind::kSection:
                inSection = true;
                section = line.name;
                readSection = isReadSection(section);
                if (!readSection) {
                    add(kWarning, i,
                        TIVALO_TRANSLATABLE("SettingsCheck",
                                            "[%1]: unknown section; the program reads only %2"),
                        {utf8(section), readSections()});
                }
                break;
            case LineKind::kKey: {
                if (startsWithHash(line.name)) break;  // read as a key no one asks for
                if (!inSection) {
                    add(kWarning, i,
                        TIVALO_TRANSLATABLE("SettingsCheck",
                                            "%1: a key before any section; the program ignores it"),
                        {utf8(line.name)});
                    break;
                }
                if (!readSection) break;  // its section's warning says it all
                const Key* key = findKey(section, line.name);
                if (!key) {
                    add(kError, i,
                        TIVALO_TRANSLATABLE(
                            "SettingsCheck",
                            "%1: unknown key; the program ignores it (%2 has %3)"),
                        {keyName(section, line.name), '[' + utf8(section) + ']', keysOf(section)});
                    break;
                }
                const std::optional<std::size_t> read = document.valueLine(section, line.name);
                // Uses the table's spelling, so a line "HOST" under "[BD]" is reported as "[bd]
                // host".
                const std::string name = keyName(key->section, key->name);
                if (read) {
                    if (*read != i) {
                        add(kError, i,
                            TIVALO_TRANSLATABLE("SettingsCheck", "%1: ignored; line %2 gives it"),
                            {name, std::to_string(*read + 1)});
                        break;
                    }
                } else if (key->defaultValue) {
                    add(kError, i,
                        TIVALO_TRANSLATABLE("SettingsCheck",
                                            "%1: ignored; only the first [%2] is read, which "
                                            "lacks it: the default %3 is used"),
                        {name, utf8(section), utf8(*key->defaultValue)});
                    break;
                } else {
                    // Reached for a key without a default, such as senha, so the text promises no
                    // fallback value.
                    add(kError, i,
                        TIVALO_TRANSLATABLE(
                            "SettingsCheck",
                            "%1: ignored; only the first [%2] is read, which lacks it"),
                        {name, utf8(section)});
                    break;
                }
                // Must come before the value test, whose finding would put the secret in its text
                // and arguments.
                if (key->secret) break;
                // kText accepts everything, so the empty wrongValue of a text key is never used as
                // a format. For porta=70000 under [dadosbanco], the arguments are "[dadosbanco]
                // porta" and "70000".
                if (!takesValue(*key, line.value))
                    add(kError, i, key->wrongValue, {name, utf8(line.value)});
                break;
            }
            case LineKind::kOther:
                if (isCommentOrBlank(line.text)) break;
                // The same stray line is an error in a section the program reads and a warning
                // before any section or in an unknown one. Neither finding quotes the line, which
                // could be a mistyped password.
                if (inSection && readSection) {
                    add(kError, i,
                        TIVALO_TRANSLATABLE("SettingsCheck",
                                            "[%1]: a line that is neither key=value, a [section] "
                                            "nor a ; comment; the program ignores it"),
                        {utf8(section)});
                } else {
                    add(kWarning, i,
                        TIVALO_TRANSLATABLE("SettingsCheck",
                                            "a line that is neither key=value, a [section] nor a "
                                            "; comment; the program ignores it"),
                        {});
                }
                break;
        }
    }
    return findings;
}

}  // namespace tivalo::settings_keys
