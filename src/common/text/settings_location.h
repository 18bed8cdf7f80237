// Where the program's settings file is: arquivo.ini beside its executable.
#ifndef TIVALO_COMMON_TEXT_SETTINGS_LOCATION_H
#define TIVALO_COMMON_TEXT_SETTINGS_LOCATION_H

#include <filesystem>

namespace tivalo {

// arquivo.ini in the folder of `executable`'s real path (every symbolic
// link resolved), so that a link to the program reads the file beside the
// program itself. When `executable` cannot be resolved (its file is gone),
// in the folder `executable` names, made absolute. Empty for an empty
// `executable`.
std::filesystem::path settingsFileBeside(const std::filesystem::path& executable);

// settingsFileBeside the running executable as the system names it
// (/proc/self/exe): the folder of its real path, also once its file has
// been removed or replaced while the program runs (an upgrade). Empty where
// the system does not name it (no /proc).
std::filesystem::path settingsFileBesideExecutable();

}  // namespace tivalo

#endif
