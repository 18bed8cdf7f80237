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
// end of the file) and keeping every other line byte for byte and the
// file's permissions.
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
    // settings). On false the file is as it was and no temporary file is left.
    bool write(std::u16string_view section, std::u16string_view key, std::u16string_view value);

private:
    std::filesystem::path path_;
};

}  // namespace tivalo

#endif
