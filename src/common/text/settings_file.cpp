#include "common/text/settings_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace tivalo {
namespace {

std::atomic<std::uint64_t> readCount{0};
std::atomic<std::uint64_t> replaceCount{0};

// The errno of a failed call, kept across the cleanup that follows it (a
// close, an unlink), so that the write can say why it failed.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;

private:
    int saved_;
};

// Closes a descriptor on every path, leaving errno as it was.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ < 0) return;
        const KeepErrno keep;
        ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    // Gives the descriptor up, open, to the caller.
    void release() { fd_ = -1; }

private:
    int fd_;
};

// The contents of the regular file at `path`, or nullopt when it cannot be
// opened or read or is not a regular file. Opening does not block on a pipe.
// The bytes are read into one buffer of the file's size (plus what it grew
// by meanwhile).
std::optional<std::string> readAll(const std::filesystem::path& path) {
    readCount.fetch_add(1, std::memory_order_relaxed);
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::nullopt;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    std::string bytes;
    std::size_t used = 0;
    bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() + bytes.size() / 2 + 65536);
        const ssize_t n = ::read(file.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// At most this many links are followed from the settings file's path, as
// many as the kernel follows in one path: more is taken for a loop.
constexpr int kMaxLinks = 40;

// The text of the symbolic link `link`, or nullopt when it cannot be read.
std::optional<std::string> linkText(const std::filesystem::path& link) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

std::filesystem::path folderOf(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// The file a write replaces: `path`, or through a chain of symbolic links
// the file at its end, which need not exist yet (a link's relative target
// is taken from the link's folder). Nullopt for a loop of links (or one in
// the folders of the path) or a link that cannot be read. The path is
// never tidied by text ("a/b/.." is not "a"): the kernel resolves it, as it
// would resolve the link.
// A link is followed only when it is this process's own or its folder's
// owner's (the rule the kernel applies in sticky folders): a link another
// account put in a folder it may write (the settings' folder is the
// operators' group's) does not choose which file root replaces.
std::optional<std::filesystem::path> writeTarget(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            // A file to make; a missing or unreadable folder is found out by
            // the write itself.
            if (errno == ELOOP) return std::nullopt;
            return current;
        }
        if (!S_ISLNK(status.st_mode)) return current;
        if (links == kMaxLinks) return std::nullopt;
        struct stat folder {};
        if (status.st_uid != ::geteuid() &&
            (::stat(folderOf(current).c_str(), &folder) != 0 || folder.st_uid != status.st_uid)) {
            errno = EACCES;
            return std::nullopt;
        }
        const std::optional<std::string> text = linkText(current);
        if (!text || text->empty()) return std::nullopt;
        const std::filesystem::path next(*text);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
}

// Flushes the folder `folder` to disk, for the names made, renamed or
// removed in it. The new file has taken its place by then, so a failure
// (a file system that cannot flush a folder) does not make the write one
// that changed nothing, and is not reported as such.
void flushFolder(const std::filesystem::path& folder) {
    Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() >= 0) ::fsync(descriptor.get());
}

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryLetters = 6;

// A name for a temporary file of `target`, beside it:
// "<file name>.tmp-<pid>-<6 letters or digits>".
std::filesystem::path temporaryName(const std::filesystem::path& target) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string suffix(kTemporaryMark);
    suffix += std::to_string(::getpid());
    suffix += '-';
    for (std::size_t i = 0; i < kTemporaryLetters; ++i) suffix += kLetters[pick(random)];
    std::filesystem::path name = target;
    name += suffix;
    return name;
}

bool isAsciiAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether `entry` is a name temporaryName gives for the file `fileName`.
bool isTemporaryName(std::string_view entry, std::string_view fileName) {
    if (entry.size() <= fileName.size() || entry.substr(0, fileName.size()) != fileName) {
        return false;
    }
    entry.remove_prefix(fileName.size());
    if (entry.substr(0, kTemporaryMark.size()) != kTemporaryMark) return false;
    entry.remove_prefix(kTemporaryMark.size());
    std::size_t digits = 0;
    while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9') ++digits;
    if (digits == 0 || digits == entry.size() || entry[digits] != '-') return false;
    entry.remove_prefix(digits + 1);
    if (entry.size() != kTemporaryLetters) return false;
    for (const char c : entry) {
        if (!isAsciiAlnum(c)) return false;
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the leftover temporary files of the file `target` (see
// removeStaleTemporaries in the header).
std::size_t removeStaleTemporariesOf(const std::filesystem::path& target) {
    const std::string fileName = target.filename().string();
    if (fileName.empty()) return 0;
    DIR* folder = ::opendir(folderOf(target).c_str());
    if (!folder) return 0;
    const int folderFd = ::dirfd(folder);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (!isTemporaryName(entry->d_name, fileName)) continue;
        // Opened only to ask for its lock: without following a link, without
        // blocking, for writing where the mode forbids reading.
        const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        int fd = ::openat(folderFd, entry->d_name, O_RDONLY | flags);
        if (fd < 0 && errno == EACCES) fd = ::openat(folderFd, entry->d_name, O_WRONLY | flags);
        Descriptor file(fd);
        struct stat opened {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
            continue;
        }
        // Its writer holds the lock until the file has taken the settings
        // file's place or been removed: a lock taken here means it is gone.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // The name must still be this file (not renamed into place and
        // another made under the same name meanwhile).
        struct stat named {};
        if (::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(named, opened)) {
            continue;
        }
        if (::unlinkat(folderFd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(folder);
    return removed;
}

// A new file named as temporaryName says, opened for reading and writing
// (mode 0666 less the umask) and locked (flock LOCK_EX) for as long as it is
// open; or -1 with `name` empty.
int createTemporary(const std::filesystem::path& target, std::filesystem::path& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporaryName(target);
        Descriptor file(
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        if (file.get() < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            break;
        }
        // Another process's cleanup may have locked and removed it between
        // its making and the lock here: then take another name.
        struct stat opened {};
        struct stat named {};
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(file.get(), &opened) == 0 &&
            ::stat(name.c_str(), &named) == 0 && sameFile(opened, named)) {
            const int fd = file.get();
            file.release();
            return fd;
        }
    }
    name.clear();
    return -1;
}

// Gives the unnamed file `fd` the name `name` chosen as temporaryName says,
// or false with `name` empty.
bool linkTemporary(int fd, const std::filesystem::path& target, std::filesystem::path& name) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporaryName(target);
        // Through /proc, which any account may do; else from the descriptor
        // itself, which needs a privilege.
        if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == EEXIST) continue;
        if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno == EEXIST) continue;
        break;
    }
    name.clear();
    return false;
}

// Gives the temporary file `fd` the owner, group and mode of the file it
// replaces (`old`), or for a new file (`old` null) its own mode from the
// umask, made readable and writable by the group inside a setgid folder
// (`folder`), whose group every account of the group shares. The owner is
// kept only when running as root; the group is always kept. False when
// either cannot be kept.
bool takeOwnerAndMode(int fd, const struct stat* old, const struct stat& folder) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return false;
    if (!old) {
        if ((folder.st_mode & S_ISGID) == 0) return true;
        return ::fchmod(fd, (made.st_mode & 07777) | S_IRGRP | S_IWGRP) == 0;
    }
    const uid_t owner = ::geteuid() == 0 ? old->st_uid : static_cast<uid_t>(-1);
    const bool ownerDiffers = owner != static_cast<uid_t>(-1) && owner != made.st_uid;
    const bool groupDiffers = old->st_gid != made.st_gid;
    // Before the mode: a change of owner clears the setgid bit.
    if ((ownerDiffers || groupDiffers) &&
        ::fchown(fd, ownerDiffers ? owner : static_cast<uid_t>(-1),
                 groupDiffers ? old->st_gid : static_cast<gid_t>(-1)) != 0) {
        return false;
    }
    return ::fchmod(fd, old->st_mode & 07777) == 0;
}

// How a write through an unnamed temporary file went.
enum class Outcome {
    kReplaced,
    kFailed,          // the file is as it was
    kNoUnnamedFiles,  // none made or none linked in here: use a named one
};

// Writes `bytes` to an unnamed file in the folder of `target`, owned and
// with the mode as takeOwnerAndMode says, and puts it in the place of
// `target`: linked in under a temporary name, then renamed over it.
// On failure errno is the failing call's, and `where` the file or folder
// it was made on.
Outcome replaceThroughUnnamedFile(const std::filesystem::path& target,
                                  const std::filesystem::path& folderPath,
                                  const struct stat& folder, std::string_view bytes,
                                  const struct stat* old, std::filesystem::path& where) {
    where = folderPath;
    Descriptor file(::open(folderPath.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        // What a file system without unnamed files (EOPNOTSUPP), or a kernel
        // that does not know them (EISDIR, EINVAL), answers.
        return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? Outcome::kNoUnnamedFiles
                                                                         : Outcome::kFailed;
    }
    // Owner and mode first, so the settings are never in a file more open
    // than the old one. The lock goes with the file once it has a name.
    if (!takeOwnerAndMode(file.get(), old, folder)) {
        where = target;
        return Outcome::kFailed;
    }
    if (!writeAll(file.get(), bytes) || ::fsync(file.get()) != 0 ||
        ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        return Outcome::kFailed;
    }
    std::filesystem::path name;
    if (!linkTemporary(file.get(), target, name)) return Outcome::kNoUnnamedFiles;
    // The file is closed, and its lock let go, only once it has the settings
    // file's name or none.
    if (::rename(name.c_str(), target.c_str()) != 0) {
        const KeepErrno keep;
        ::unlink(name.c_str());
        return Outcome::kFailed;
    }
    return Outcome::kReplaced;
}

// The same through a named temporary file, locked while it is written.
bool replaceThroughNamedFile(const std::filesystem::path& target,
                             const std::filesystem::path& folderPath, const struct stat& folder,
                             std::string_view bytes, const struct stat* old,
                             std::filesystem::path& where) {
    where = folderPath;
    std::filesystem::path temporary;
    Descriptor file(createTemporary(target, temporary));
    if (file.get() < 0) return false;
    const bool owned = takeOwnerAndMode(file.get(), old, folder);
    if (!owned) where = target;
    const bool written = owned && writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    if (written && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
    const KeepErrno keep;
    ::unlink(temporary.c_str());
    return false;
}

// A failed write at `where`, with the errno of the call that failed (EIO
// should that call have set none).
WriteResult failure(const std::filesystem::path& where) {
    return WriteResult{errno != 0 ? errno : EIO, where};
}

// Writes `bytes` to a temporary file beside `target` and renames it over
// `target`, owned and with the mode as takeOwnerAndMode says; then flushes
// the folder, so the new name survives a power cut.
WriteResult replaceFile(const std::filesystem::path& target, std::string_view bytes,
                        const struct stat* old, TemporaryFile temporary) {
    const std::filesystem::path folderPath = folderOf(target);
    struct stat folder {};
    if (::stat(folderPath.c_str(), &folder) != 0) return failure(folderPath);
    std::filesystem::path where;
    Outcome outcome = Outcome::kNoUnnamedFiles;
    if (temporary == TemporaryFile::kUnnamedWherePossible) {
        outcome = replaceThroughUnnamedFile(target, folderPath, folder, bytes, old, where);
    }
    if (outcome == Outcome::kNoUnnamedFiles) {
        outcome = replaceThroughNamedFile(target, folderPath, folder, bytes, old, where)
                      ? Outcome::kReplaced
                      : Outcome::kFailed;
    }
    if (outcome != Outcome::kReplaced) return failure(where);
    flushFolder(folderPath);
    replaceCount.fetch_add(1, std::memory_order_relaxed);
    return {};
}

// Whether the existing file `status` describes may be replaced: some account
// may write it (a file without any write permission is read-only for root
// too, refused with EACCES), and this process may (else errno says why).
bool mayReplace(const std::filesystem::path& target, const struct stat& status) {
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        errno = EACCES;
        return false;
    }
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

SettingsFile::SettingsFile(std::filesystem::path path, TemporaryFile temporary)
    : path_(std::move(path)), temporary_(temporary) {}

std::optional<std::u16string> SettingsFile::read(std::u16string_view section,
                                                 std::u16string_view key) const {
    return load().value(section, key);
}

SettingsDocument SettingsFile::load() const {
    std::optional<std::string> bytes = readAll(path_);
    if (!bytes) return {};
    return SettingsDocument::adoptBytes(std::move(*bytes));
}

WriteResult SettingsFile::write(std::u16string_view section, std::u16string_view key,
                                std::u16string_view value) {
    const Setting setting{section, key, value};
    return write(std::span<const Setting>(&setting, 1));
}

WriteResult SettingsFile::write(std::span<const Setting> settings) {
    errno = 0;
    const std::optional<std::filesystem::path> target = writeTarget(path_);
    if (!target) {
        if (errno == 0 || errno == ENOENT) errno = ELOOP;
        return failure(path_);
    }

    // A file that exists but cannot be read is not replaced: its settings
    // would be lost. Nor is one that may not be written.
    SettingsDocument document;
    struct stat status {};
    const bool exists = ::stat(target->c_str(), &status) == 0;
    if (!exists && errno != ENOENT) return failure(*target);
    if (exists) {
        if (!mayReplace(*target, status)) return failure(*target);
        std::optional<std::string> bytes = readAll(*target);
        if (!bytes) return failure(*target);
        document = SettingsDocument::adoptBytes(std::move(*bytes));
    }
    for (const Setting& setting : settings) {
        document.setValue(setting.section, setting.key, setting.value);
    }
    removeStaleTemporariesOf(*target);
    return replaceFile(*target, document.toBytes(), exists ? &status : nullptr, temporary_);
}

SettingsFile::Activity SettingsFile::activity() {
    return {readCount.load(std::memory_order_relaxed),
            replaceCount.load(std::memory_order_relaxed)};
}

std::size_t removeStaleTemporaries(const std::filesystem::path& path) {
    const std::optional<std::filesystem::path> target = writeTarget(path);
    return target ? removeStaleTemporariesOf(*target) : 0;
}

}  // namespace tivalo
