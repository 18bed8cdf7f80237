#include "termlink/settings.h"

#include <asio/ip/address.hpp>

#include "common/integer_text.h"
#include "common/profile_file.h"

namespace tivalo::termlink {

std::variant<ServerSettings, std::string> readServerSettings(const std::filesystem::path& file) {
    const ServerSettings defaults;
    const ProfileFile profile(QString::fromStdString(file.string()));
    const QString section = QStringLiteral("termlink");
    const QString address_text = profile.readString(section, QStringLiteral("endereco"),
                                                    QString::fromStdString(defaults.address));
    const QString port_text =
        profile.readString(section, QStringLiteral("porta"), QString::number(defaults.port));
    const std::string where = " in " + file.string();

    ServerSettings settings;
    settings.address = address_text.toStdString();
    std::error_code error;
    asio::ip::make_address(settings.address, error);
    if (error) return "endereco '" + settings.address + "'" + where + " is not an IP address";

    const std::optional<std::int32_t> port = parseIntegerText(port_text);
    if (!port || *port < 1 || *port > 65535) {
        return "porta '" + port_text.toStdString() + "'" + where +
               " is not a port number (1 to 65535)";
    }
    settings.port = static_cast<std::uint16_t>(*port);
    return settings;
}

std::filesystem::path settingsFileBesideExecutable() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return {};
    return exe.parent_path() / "arquivo.ini";
}

}  // namespace tivalo::termlink
