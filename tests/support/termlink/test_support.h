// What the termlink tests share: a clock the test moves, waiting for a
// condition with a deadline, and the descriptor limit.
#ifndef TIVALO_TESTS_TERMLINK_TEST_SUPPORT_H
#define TIVALO_TESTS_TERMLINK_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "termlink/clock.h"

namespace tivalo::termlink::testing {

// A clock that stands still until the test moves it. Thread safe.
class ManualClock final : public Clock {
public:
    time_point now() const override { return time_point(duration(ticks_.load())); }
    void advance(duration by) { ticks_.fetch_add(by.count()); }

private:
    std::atomic<duration::rep> ticks_{duration(std::chrono::hours(1)).count()};
};

// Polls `condition` until it holds or `timeout` passes; returns its last value.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Lets this process hold `needed` open descriptors: raises the soft limit
// to at least `needed`, and the hard limit too when it is lower and the
// process may raise it (CAP_SYS_RESOURCE). Fails naming the limits when it
// cannot, so a test never quietly does less than it says.
inline ::testing::AssertionResult allowDescriptors(rlim_t needed) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return ::testing::AssertionFailure() << "getrlimit: " << std::strerror(errno);
    if (limit.rlim_cur >= needed) return ::testing::AssertionSuccess();
    rlimit raised = limit;
    raised.rlim_cur = needed;
    raised.rlim_max = std::max(limit.rlim_max, needed);
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        return ::testing::AssertionFailure()
               << "this test needs " << needed << " open files, and the limit is " << limit.rlim_cur
               << " (hard limit " << limit.rlim_max
               << "), which this process may not raise: " << std::strerror(errno)
               << "; raise it before running the tests (ulimit -n " << needed << ")";
    }
    return ::testing::AssertionSuccess();
}

// Sets the soft descriptor limit to `soft` (at most the hard limit) for the
// guard's lifetime, then puts the limit back as it was.
class DescriptorLimitGuard {
public:
    explicit DescriptorLimitGuard(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimitGuard() { setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimitGuard(const DescriptorLimitGuard&) = delete;
    DescriptorLimitGuard& operator=(const DescriptorLimitGuard&) = delete;

    rlim_t hardLimit() const { return saved_.rlim_max; }

private:
    rlimit saved_{};
};

}  // namespace tivalo::termlink::testing

#endif
