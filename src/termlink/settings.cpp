/*
 * Reads the listen address and port from a settings file and returns them checked, or else a
 * message naming the bad value and the file.
 */
#include "termlink/settings.h"

#include "common/text/settings_file.h"
#include "common/text/settings_keys.h"
#include "common/text/utf_text.h"

namespace tivalo::termlink {

std::variant<ServerSettings, std::string> readServerSettings(const std::filesystem::path& file) {
    using settings_keys::kEndereco;
    using settings_keys::kTermlinkPorta;
    const SettingsDocument profile = SettingsFile(file).load();  // one read for both keys
    // An absent key gives an empty optional, so the default takes its place and passes the same
    // checks as text from the file. Dereferencing defaultValue needs a key that has one;
    // settings.h asserts that for both.
    const std::u16string address_text = profile.value(kEndereco.section, kEndereco.name)
                                            .value_or(std::u16string(*kEndereco.defaultValue));
    const std::u16string port_text = profile.value(kTermlinkPorta.section, kTermlinkPorta.name)
                                         .value_or(std::u16string(*kTermlinkPorta.defaultValue));
    const std::string where = " in " + file.string();

    ServerSettings settings;
    settings.address = utf16ToUtf8(address_text);
    // Checked before the port, so when both are bad only the address is reported.
    if (!settings_keys::isListenAddress(settings.address))
        return "endereco '" + settings.address + "'" + where + " is not an IP address";

    const std::optional<std::uint16_t> port = settings_keys::portFromText(port_text);
    if (!port) {
        return "porta '" + utf16ToUtf8(port_text) + "'" + where +
               " is not a port number (1 to 65535)";
    }
    settings.port = *port;
    return settings;
}

}  // namespace tivalo::termlink
