#include "common/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

namespace tivalo {
namespace {

std::atomic<std::uint64_t> readCount{0};
std::atomic<std::uint64_t> replaceCount{0};

// Closes a descriptor on every path.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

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
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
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
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The file a write replaces: `path`, or through symbolic links the file
// they name (which need not exist yet).
std::filesystem::path writeTarget(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    return error ? path : target;
}

// A name in the folder of `target` that no file has, opened for writing as a
// new file (mode 0666 less the umask), or -1 with `name` empty.
int createTemporary(const std::filesystem::path& target, std::filesystem::path& name) {
    static std::atomic<unsigned> counter{0};
    std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        counter.fetch_add(1));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        name = target;
        name += suffix;
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST && errno != EINTR) break;
    }
    name.clear();
    return -1;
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

// Writes `bytes` to a temporary file beside `target` and renames it over
// `target`, owned and with the mode as takeOwnerAndMode says.
bool replaceFile(const std::filesystem::path& target, std::string_view bytes,
                 const struct stat* old) {
    std::filesystem::path folderPath = target.parent_path();
    if (folderPath.empty()) folderPath = ".";
    struct stat folder {};
    if (::stat(folderPath.c_str(), &folder) != 0) return false;
    std::filesystem::path temporary;
    Descriptor file(createTemporary(target, temporary));
    if (file.get() < 0) return false;
    // Owner and mode first, so the settings are never in a file more open
    // than the old one.
    const bool written = takeOwnerAndMode(file.get(), old, folder) && writeAll(file.get(), bytes) &&
                         ::fsync(file.get()) == 0;
    if (file.close() && written && ::rename(temporary.c_str(), target.c_str()) == 0) {
        replaceCount.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

// Whether the existing file `status` describes may be replaced: some account
// may write it (a file without any write permission is read-only for root
// too), and this process may.
bool mayReplace(const std::filesystem::path& target, const struct stat& status) {
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}

std::optional<std::u16string> SettingsFile::read(std::u16string_view section,
                                                 std::u16string_view key) const {
    return load().value(section, key);
}

SettingsDocument SettingsFile::load() const {
    std::optional<std::string> bytes = readAll(path_);
    if (!bytes) return {};
    return SettingsDocument::adoptBytes(std::move(*bytes));
}

bool SettingsFile::write(std::u16string_view section, std::u16string_view key,
                         std::u16string_view value) {
    const Setting setting{section, key, value};
    return write(std::span<const Setting>(&setting, 1));
}

bool SettingsFile::write(std::span<const Setting> settings) {
    const std::filesystem::path target = writeTarget(path_);

    // A file that exists but cannot be read is not replaced: its settings
    // would be lost. Nor is one that may not be written.
    SettingsDocument document;
    struct stat status {};
    const bool exists = ::stat(target.c_str(), &status) == 0;
    if (exists) {
        if (!mayReplace(target, status)) return false;
        std::optional<std::string> bytes = readAll(target);
        if (!bytes) return false;
        document = SettingsDocument::adoptBytes(std::move(*bytes));
    }
    for (const Setting& setting : settings) {
        document.setValue(setting.section, setting.key, setting.value);
    }
    return replaceFile(target, document.toBytes(), exists ? &status : nullptr);
}

SettingsFile::Activity SettingsFile::activity() {
    return {readCount.load(std::memory_order_relaxed),
            replaceCount.load(std::memory_order_relaxed)};
}

}  // namespace tivalo
