// The library's own settings: section `termlink` of arquivo.ini beside the
// executable, keys `endereco` (listen address, default 0.0.0.0) and `porta`
// (integer text, 1 to 65535, default 6150), as common/text/settings_keys.h
// lists them. Read only; never written.
#ifndef TIVALO_TERMLINK_SETTINGS_H
#define TIVALO_TERMLINK_SETTINGS_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "common/text/settings_keys.h"
#include "common/text/settings_location.h"  // the file read: settingsFileBesideExecutable

namespace tivalo::termlink {

// The port the server listens on when the settings name none
// (settings_keys::kTermlinkPorta).
inline constexpr std::uint16_t kDefaultPort = 6150;
static_assert(settings_keys::kTermlinkPorta.defaultValue == std::u16string_view(u"6150"));
static_assert(settings_keys::kEndereco.defaultValue == std::u16string_view(u"0.0.0.0"));

struct ServerSettings {
    std::string address = "0.0.0.0";  // settings_keys::kEndereco
    std::uint16_t port = kDefaultPort;
};

// The settings in `file` (a missing file or key gives the default), or the
// text of what is wrong with them.
std::variant<ServerSettings, std::string> readServerSettings(const std::filesystem::path& file);

}  // namespace tivalo::termlink

#endif
