// Every section and key of arquivo.ini that the program reads, with what
// each takes and its default: the one list that the data module's reader
// (catalogue/settings.h), the terminal library's (termlink/settings.h) and
// buscapreco --check share, so that none of them can name a key or a
// default the others do not.
//
// Plain C++ (no Qt): the terminal library links it. The names match the
// file's as SettingsDocument matches them (without regard to case).
#ifndef TIVALO_COMMON_TEXT_SETTINGS_KEYS_H
#define TIVALO_COMMON_TEXT_SETTINGS_KEYS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tivalo {

class SettingsDocument;

namespace settings_keys {

// What a key's value must be.
enum class Kind {
    kText,         // any text, the empty one included
    kIntegerText,  // integer text (common/text/integer_parse.h)
    kPort,         // integer text from 1 to 65535
    kAddress,      // an IPv4 or IPv6 address to listen on
};

// Marks an English text for the program's translators: lupdate takes it
// as a text of `context` (-tr-function-alias QT_TRANSLATE_NOOP+=...), and
// the program's Qt side translates it there (buscapreco --check). Here it
// stands as written.
#define TIVALO_TRANSLATABLE(context, text) text

// The context of the check's texts for the translators.
inline constexpr const char* kTextContext = "SettingsCheck";

struct Key {
    std::u16string_view section;
    std::u16string_view name;
    Kind kind = Kind::kText;
    // The value the program takes when the key is absent; nullopt for a key
    // that has none (senha: libpq's password file supplies the password).
    std::optional<std::u16string_view> defaultValue;
    // Its value is never shown (the database password).
    bool secret = false;
    // The check's finding for a value that its kind does not take, as a
    // Finding's format ("%1=%2: ...": the key's name, the value): what is
    // wrong, what it does to the console and the terminals, and what to
    // write instead; empty for text.
    std::string_view wrongValue;
};

// Section, name, kind, default, secret, the finding for a wrong value.
// clang-format off
inline constexpr Key kHost{u"bd", u"host", Kind::kText, u"127.0.0.1", false, ""};
inline constexpr Key kNome{u"bd", u"nome", Kind::kText, u"tivalo", false, ""};
inline constexpr Key kLogin{u"dadosbanco", u"login", Kind::kText, u"postgres", false, ""};
inline constexpr Key kSenha{u"dadosbanco", u"senha", Kind::kText, std::nullopt, true, ""};
inline constexpr Key kPorta{u"dadosbanco", u"porta", Kind::kPort, u"5432", false,
    TIVALO_TRANSLATABLE("SettingsCheck",
        "%1=%2: not a port number (integer text from 1 to 65535); the connection to the "
        "database fails, so the console does not open and the terminals get no price. Write "
        "the port the database server listens on (5432 unless it was changed).")};
inline constexpr Key kLine1{u"BP", u"line1", Kind::kText, u"Gande Promoção", false, ""};
inline constexpr Key kLine2{u"BP", u"line2", Kind::kText, u"Não Perca!", false, ""};
// Not integer text, the empty value included: the program takes 4.
inline constexpr Key kTimeEx{u"BP", u"timeex", Kind::kIntegerText, u"4", false,
    TIVALO_TRANSLATABLE("SettingsCheck",
        "%1=%2: not integer text; the program takes 4 instead. Write a whole number, such as "
        "4.")};
inline constexpr Key kEndereco{u"termlink", u"endereco", Kind::kAddress, u"0.0.0.0", false,
    TIVALO_TRANSLATABLE("SettingsCheck",
        "%1=%2: not an IP address; the terminal server does not start, so no terminal gets a "
        "price. Write an IP address of this computer, or 0.0.0.0 for all of them.")};
inline constexpr Key kTermlinkPorta{u"termlink", u"porta", Kind::kPort, u"6150", false,
    TIVALO_TRANSLATABLE("SettingsCheck",
        "%1=%2: not a port number (integer text from 1 to 65535); the terminal server does "
        "not start, so no terminal gets a price. Write the port the terminals are set to "
        "reach (6150 unless it was changed).")};
// clang-format on

// All of them, section by section.
std::span<const Key> allKeys();

// The key of that section and name, or nullptr.
const Key* findKey(std::u16string_view section, std::u16string_view name);
// Whether the program reads any key of `section`.
bool isReadSection(std::u16string_view section);

// A port as the readers take it: integer text from 1 to 65535.
std::optional<std::uint16_t> portFromText(std::u16string_view text);
// Whether `text` (UTF-8) is an IPv4 or IPv6 address the terminal server can
// be told to listen on (as asio::ip::make_address reads it).
bool isListenAddress(std::string_view text);

// Whether `value` is what `key` takes.
bool takesValue(const Key& key, std::u16string_view value);

// What the check finds wrong with a settings file, line by line.
struct Finding {
    enum class Severity { kError, kWarning };
    Severity severity = Severity::kError;
    std::size_t line = 0;  // 1 for the first line of the file
    std::string text;      // UTF-8; never a secret value, nor a line not understood
    // The text as a template and its values, for its translation: `format`
    // (English, marked for the translators in kTextContext) with %1, %2...
    // replaced by `args` (fillIn) is `text`. The values are the file's own
    // (names, values, line numbers) and the program's lists of sections and
    // keys, which no translation changes.
    std::string_view format;
    std::vector<std::string> args;
};

// `format` with each %1 ... %9 replaced by args[0] ... args[8], in one pass
// (a value that holds "%1" stays as it is); other "%" are kept.
std::string fillIn(std::string_view format, const std::vector<std::string>& args);

// The document's lines against the keys, in the order of the lines:
//   errors   - in a section the program reads: a key it does not read (a
//              typo leaves the default in force), a key a line above
//              already gives or that sits in a later section of the same
//              name (the program reads the first of each), a line that is
//              neither a section, a key nor a comment, and the value of a
//              key that is not what the key takes;
//   warnings - a section the program does not read (once a line of it), a
//              key before any section.
// Blank lines and comments (";", and "#" lines, which the program ignores
// as well) give nothing. A value is shown only for the keys the program
// reads and never for a secret one; a line not understood is not shown.
std::vector<Finding> checkDocument(const SettingsDocument& document);

}  // namespace settings_keys
}  // namespace tivalo

#endif
