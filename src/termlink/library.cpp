#include "termlink/library.h"

#include <sys/resource.h>

#include <algorithm>
#include <asio/error.hpp>
#include <cstdio>
#include <system_error>

namespace tivalo::termlink {
namespace {

// Every terminal holds a descriptor, and so, for a moment, does each
// connection refused while the table is full. Desktop sessions start programs
// with a soft limit of 1024 open files, too few for 1022 terminals beside the
// rest of the process, so the soft limit is raised (never lowered) to this,
// or to the hard limit when that is lower. The server polls with epoll, and
// Qt and libpq with poll(), so descriptors above 1023 are safe here.
constexpr rlim_t kDescriptorsWanted = 4096;

void makeRoomForTerminals() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = std::min(limit.rlim_max, kDescriptorsWanted);
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::fprintf(stderr, "termlink: cannot raise the open-file limit to %llu\n",
                     static_cast<unsigned long long>(wanted));
    }
}

}  // namespace

Library& Library::instance() {
    // The I/O thread uses Asio's error categories until the library's
    // destructor has joined it at exit; made first, they are destroyed last.
    static const bool categoriesMade =
        (asio::error::get_misc_category(), asio::error::get_netdb_category(),
         asio::error::get_addrinfo_category(), true);
    (void)categoriesMade;
    static Library library;
    return library;
}

Library::~Library() { resetForTesting(); }

bool Library::start() noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (!initialized()) {
            lastError_ = "the library is not initialised (vInitialize was not called)";
            return false;
        }
        if (owned_) return true;
        ServerSettings settings;
        if (setup_.endpoint) {
            settings = *setup_.endpoint;
        } else {
            const std::filesystem::path file =
                setup_.settingsFile ? *setup_.settingsFile : settingsFileBesideExecutable();
            auto read = readServerSettings(file);
            if (auto* error = std::get_if<std::string>(&read)) {
                lastError_ = *error;
                return false;
            }
            settings = std::get<ServerSettings>(read);
        }
        makeRoomForTerminals();
        try {
            owned_ = std::make_unique<Server>(settings.address, settings.port, setup_.limits,
                                              setup_.clock, &ready_);
        } catch (const std::system_error& error) {
            lastError_ = "cannot listen on " + settings.address + ":" +
                         std::to_string(settings.port) + ": " + error.code().message();
            return false;
        }
        lastError_.clear();
        server_.store(owned_.get(), std::memory_order_release);
        return true;
    } catch (...) {
        return false;
    }
}

std::string Library::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void Library::setUpForTesting(TestSetup setup) {
    std::lock_guard lock(mutex_);
    setup_ = std::move(setup);
}

void Library::resetForTesting() {
    std::unique_ptr<Server> stopped;
    {
        std::lock_guard lock(mutex_);
        server_.store(nullptr, std::memory_order_release);
        initialized_.store(false);
        stopped = std::move(owned_);
        setup_ = TestSetup{};
        lastError_.clear();
    }
    stopped.reset();
    // The entries went with the server's inbox.
    ready_.reset();
}

}  // namespace tivalo::termlink
