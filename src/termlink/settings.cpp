/*
 * Turns two text settings into a checked listen address and port, or into a sentence naming the
 * bad key, its value and the file. The defaults are put into text too, so stored and default
 * values pass the same checks. The address is checked first, so when both are bad the address is
 * the one reported.
 */
#include "termlink/settings.h"

#include <asio/ip/address.hpp>

#include "common/text/integer_parse.h"
#include "common/text/settings_file.h"
#include "common/text/utf_text.h"

namespace tivalo::termlink {

std::variant<ServerSettings, std::string> readServerSettings(const std::filesystem::path& file) {
    const ServerSettings defaults;
    const SettingsDocument profile = SettingsFile(file).load();  // one read for both keys
    const std::u16string address_text =
        profile.value(u"termlink", u"endereco").value_or(utf8ToUtf16(defaults.address));
    const std::u16string port_text =
        profile.value(u"termlink", u"porta").value_or(utf8ToUtf16(std::to_string(defaults.port)));
    const std::string where = " in " + file.string();

    ServerSettings settings;
    settings.address = utf16ToUtf8(address_text);
    std::error_code error;
    // Only the error matters here: the parsed address is dropped and the text is kept. A host name
    // such as "localhost" fails, since nothing is looked up.
    asio::ip::make_address(settings.address, error);
    if (error) return "endereco '" + settings.address + "'" + where + " is not an IP address";

    const std::optional<std::int32_t> port = parseIntegerText(port_text);
    // Tested before the cast below: as a 16-bit value 65536 would become 0.
    if (!port || *port < 1 || *port > 65535) {
        return "porta '" + utf16ToUtf8(port_text) + "'" + where +
               " is not a port number (1 to 65535)";
    }
    settings.port = static_cast<std::uint16_t>(*port);
    return settings;
}

}  // namespace tivalo::termlink
