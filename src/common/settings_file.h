// The settings file on disk: a Windows-style profile file of [section] lines
// and key=value lines, read and written by the rules of SettingsDocument
// (common/settings_document.h).
//
// A missing file, section or key gives nullopt (the caller's default); so
// does a file that exists but cannot be read, or that is not a regular file
// (a folder, a pipe). A new file is UTF-8 with LF line breaks; writes keep
// the file's encoding and line endings.
//
// Every operation opens and closes the file: reads see the file as it is on
// disk, and each write replaces the file atomically (a temporary file in the
// same folder, flushed to disk, then renamed over the file; through a
// symbolic link, over the file it names), changing only the line of that
// key (or adding it at the end of its section, or adding the section at the
// end of the file) and keeping every other line byte for byte.
//
// Who may write, and what the replaced file is:
// - A file is replaced only when this process may write it, and never when
//   it has no write permission for anyone (mode 0444, say), even by root.
// - The new file keeps the old one's mode (setgid and sticky bits included)
//   and group. Its owner is kept when running as root; another account
//   that may write the file (through its group, say) becomes its owner,
//   since only root can give a file away. A mode or group that cannot be
//   kept fails the write.
// - A file made anew has the mode of the umask; inside a setgid folder
//   (whose group every operator shares) it is also readable and writable
//   by the group, which it takes from the folder, whatever the umask says.
//
// Plain C++ (no Qt). Not thread safe; one object per file per thread.
#ifndef TIVALO_COMMON_SETTINGS_FILE_H
#define TIVALO_COMMON_SETTINGS_FILE_H

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tivalo {

class SettingsFile {
public:
    explicit SettingsFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // The value of section/key; a key present with an empty value gives "".
    std::optional<std::u16string> read(std::u16string_view section, std::u16string_view key) const;

    // Writes section/key = value; false when the file cannot be written (or
    // exists but cannot be read, since replacing it would lose its other
    // settings, or may not be written, see above). On false the file is as
    // it was and no temporary file is left.
    bool write(std::u16string_view section, std::u16string_view key, std::u16string_view value);

private:
    std::filesystem::path path_;
};

}  // namespace tivalo

#endif
