#include "common/text/settings_location.h"

#include <system_error>

namespace tivalo {

std::filesystem::path settingsFileBeside(const std::filesystem::path& executable) {
    if (executable.empty()) return {};
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(executable, error);
    if (error) {
        real = std::filesystem::absolute(executable, error).lexically_normal();
        if (error) return {};
    }
    return real.parent_path() / "arquivo.ini";
}

std::filesystem::path settingsFileBesideExecutable() {
    // The link's target is the executable's real path; once its file has
    // been removed, that path with " (deleted)" after it, whose folder is
    // still the one the program started from.
    std::error_code error;
    const std::filesystem::path named = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return settingsFileBeside(named);
}

}  // namespace tivalo
