// The settings file on disk: a Windows-style profile file of [section] lines
// and key=value lines, read and written by the rules of SettingsDocument
// (common/text/settings_document.h).
//
// A missing file, section or key gives nullopt (the caller's default); so
// does a file that exists but cannot be read, or that is not a regular file
// (a folder, a pipe). A new file is UTF-8 with LF line breaks; writes keep
// the file's encoding and line endings.
//
// Every operation opens and closes the file: reads see the file as it is on
// disk, and each write replaces the file atomically, changing only the lines
// of the keys written (or adding each at the end of its section, or adding
// the section at the end of the file) and keeping every other line byte for
// byte. A file is read once for many values with load(), and written once
// for many keys with write(std::span<const Setting>): a large file costs one
// read and parse, never one per key.
//
// How a write replaces the file:
// - The new contents go to a temporary file in the file's folder, flushed to
//   disk, which is then renamed over the file, and the folder is flushed too:
//   a crash or a power cut at any instant leaves the old file or the new
//   one, whole.
// - The temporary file has no name (O_TMPFILE) while it is written, so a
//   process killed meanwhile leaves nothing behind; it is linked in as
//   "<file name>.tmp-<pid>-<6 letters or digits>" only for the instant
//   before the rename. Where the file system has no unnamed files it has
//   that name from the start. Its writer holds an exclusive flock on it
//   throughout, so a leftover one (its writer killed, or the power cut) is
//   told from one being written: removeStaleTemporaries() removes the
//   leftovers, and every write calls it first.
// - A symbolic link is followed, through a chain of links to its end,
//   also when the file it names does not exist yet (that file is made, and
//   the link stays); a link's relative target is taken from the link's
//   folder. A loop of links is not written, and is left as it is. A link
//   that belongs neither to this process's account nor to its folder's
//   owner (one that another account put in a folder it may write) is not
//   followed for a write: the write fails with EACCES.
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

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/text/settings_document.h"

namespace tivalo {

// One key to write: section/key = value.
struct Setting {
    std::u16string_view section;
    std::u16string_view key;
    std::u16string_view value;
};

// What a write gave: success, or the errno of the call that failed and the
// file or folder it was made on (the settings file, the file its links name,
// or the folder the temporary file is made in), for the reason of the
// failure. Tests as true on success.
struct WriteResult {
    int error = 0;                // 0: written
    std::filesystem::path where;  // empty on success
    explicit operator bool() const noexcept { return error == 0; }
};

// How a write makes its temporary file.
enum class TemporaryFile {
    kUnnamedWherePossible,  // unnamed (O_TMPFILE) where the file system allows
    kNamed,                 // named from the start, as where it does not
};

class SettingsFile {
public:
    explicit SettingsFile(std::filesystem::path path,
                          TemporaryFile temporary = TemporaryFile::kUnnamedWherePossible);

    const std::filesystem::path& path() const { return path_; }

    // The value of section/key; a key present with an empty value gives "".
    std::optional<std::u16string> read(std::u16string_view section, std::u16string_view key) const;

    // The whole file as it is now, read and parsed once: its values then
    // come from memory (SettingsDocument::value). A missing file, or one that
    // cannot be read, gives an empty document, where every key is absent.
    SettingsDocument load() const;

    // Writes section/key = value; false when the file cannot be written (or
    // exists but cannot be read, since replacing it would lose its other
    // settings, or may not be written, see above), with the errno met
    // (EACCES for a file that no account may write, ELOOP for a loop of
    // links). On false the file is as it was and no temporary file is left.
    WriteResult write(std::u16string_view section, std::u16string_view key,
                      std::u16string_view value);

    // Writes each setting in turn (a later one of the same key wins) with one
    // read of the file and one replace: all of them or, on false, none (the
    // file is as it was, as above).
    WriteResult write(std::span<const Setting> settings);

    // How many times the settings files of this process were read and
    // replaced, by every SettingsFile together (for tests: the cost of a
    // step is the difference of two figures taken around it).
    struct Activity {
        std::uint64_t reads = 0;     // attempts to read a file's bytes
        std::uint64_t replaces = 0;  // files replaced
    };
    static Activity activity();

private:
    std::filesystem::path path_;
    TemporaryFile temporary_;
};

// Removes the temporary files that writes of the settings file `path` left
// in its folder (the folder of the file its links name) when their process
// ended in the middle of a write: the files named
// "<file name>.tmp-<pid>-<6 letters or digits>" on which no process holds a
// flock, i.e. whose writer is gone. A temporary file being written by a
// running process (this one included) is kept. Returns how many it removed;
// 0 also when the folder cannot be read. The program calls it at start.
std::size_t removeStaleTemporaries(const std::filesystem::path& path);

}  // namespace tivalo

#endif
