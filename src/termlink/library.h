// The state behind the C functions of uFuncoesDLL.h: whether vInitialize
// ran, and the one server that tc_startserver starts.
//
// Threads: start() and the test hooks take a mutex; server() is one atomic
// load, so the C calls of the caller's thread and the I/O thread never wait
// on each other. The server, once running, runs until the process ends (or
// resetForTesting()).
#ifndef TIVALO_TERMLINK_LIBRARY_H
#define TIVALO_TERMLINK_LIBRARY_H

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "termlink/clock.h"
#include "termlink/ready_signal.h"
#include "termlink/server.h"
#include "termlink/server_limits.h"
#include "termlink/settings.h"

namespace tivalo::termlink {

class Library {
public:
    static Library& instance();

    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    void initialize() noexcept { initialized_.store(true); }
    bool initialized() const noexcept { return initialized_.load(); }

    // tc_startserver: reads the settings, raises the soft open-file limit
    // (see uFuncoesDLL.h) and starts the server. True when the
    // server runs (a call while running changes nothing). False before
    // initialize(), on a bad setting or when the address cannot be bound;
    // lastError() then tells why (tc_lasterror), and a later call tries
    // again.
    bool start() noexcept;

    // The running server, or null before initialize() or a successful start.
    Server* server() const noexcept { return server_.load(std::memory_order_acquire); }

    // tc_eventfd: the descriptor readable while the server's inbox holds
    // anything (ready_signal.h), made at the first call; -1 when it cannot
    // be made. Any time, before initialize() and start() too.
    int readyDescriptor() { return ready_.descriptor(); }

    // Why the last start() that failed failed; empty before any, and after
    // a start that succeeded.
    std::string lastError() const;

    // What a test changes: the settings file read by start(), or an address
    // and port that replace it; the limits; the clock.
    struct TestSetup {
        std::optional<std::filesystem::path> settingsFile;
        std::optional<ServerSettings> endpoint;
        ServerLimits limits;
        std::shared_ptr<const Clock> clock;
    };
    // Takes effect at the next start().
    void setUpForTesting(TestSetup setup);
    // Stops the server and forgets initialize() and the test setup; the
    // ready descriptor stays the same, no longer readable. No C call may
    // run concurrently.
    void resetForTesting();

private:
    // Declared first: every server started signals through it, so it
    // outlives them all.
    ReadySignal ready_;
    std::atomic<bool> initialized_{false};
    std::atomic<Server*> server_{nullptr};
    mutable std::mutex mutex_;  // guards what follows
    std::unique_ptr<Server> owned_;
    TestSetup setup_;
    std::string lastError_;
};

}  // namespace tivalo::termlink

#endif
