// Change notices paced into reloads, under a clock the test moves.
#include "catalogue/reload_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tivalo {
namespace {

using Clock = ReloadPacer::Clock;
using ms = std::chrono::milliseconds;

// Runs a pacer over notices at the given times (ms from 0), each reload
// taking `reloadMs` (0: it ends from within the call, as a blocking reload
// does), and gives the times at which reloads started.
struct Paced {
    std::vector<long> starts;
    bool overlapped = false;  // a reload started while another ran
};

Paced simulate(const std::vector<long>& notices, long reloadMs) {
    const Clock::time_point zero{};
    Paced run;
    long now = 0;
    std::optional<long> endsAt;
    ReloadPacer* self = nullptr;
    ReloadPacer pacer([&] {
        if (endsAt) run.overlapped = true;
        run.starts.push_back(now);
        if (reloadMs == 0)
            self->reloadEnded(zero + ms(now));
        else
            endsAt = now + reloadMs;
    });
    self = &pacer;
    std::size_t next = 0;
    for (;;) {
        // The next event: a notice, the end of the running reload, or the
        // pacer's wake-up.
        std::optional<long> at;
        auto consider = [&](std::optional<long> t) {
            if (t && (!at || *t < *at)) at = t;
        };
        if (next < notices.size()) consider(notices[next]);
        consider(endsAt);
        if (const auto wake = pacer.wakeAt())
            consider(std::chrono::duration_cast<ms>(*wake - zero).count());
        if (!at) break;
        now = std::max(now, *at);
        if (endsAt && *endsAt <= now) {
            endsAt.reset();
            pacer.reloadEnded(zero + ms(now));
        } else if (next < notices.size() && notices[next] <= now) {
            pacer.notice(zero + ms(notices[next++]));
        } else {
            pacer.tick(zero + ms(now));
        }
    }
    return run;
}

std::vector<long> every(long stepMs, long untilMs, long fromMs = 0) {
    std::vector<long> times;
    for (long t = fromMs; t < untilMs; t += stepMs) times.push_back(t);
    return times;
}

std::vector<long> joined(std::vector<long> a, const std::vector<long>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ReloadPacer, StartsReloadsAtTheTimesOfTheTable) {
    const struct {
        const char* what;
        std::vector<long> notices;
        long reloadMs;
        std::vector<long> starts;
    } cases[] = {
        {"one notice", {0}, 50, {250}},
        {"a burst within the gathering time is one reload", every(2, 200), 50, {250}},
        {"a notice during the reload asks for one more, spaced", {0, 270}, 1000, {250, 5250}},
        {"many notices during the reload ask for one more alone",
         joined({0}, every(10, 1200, 260)),
         1000,
         {250, 5250}},
        {"a notice long after the last reload is gathered alone", {0, 8000}, 50, {250, 8250}},
        {"a notice just after a reload waits for the spacing", {0, 300}, 20, {250, 5250}},
        {"a blocking reload that ends within the call", {0, 100, 4000}, 0, {250, 5250}},
        {"a reload longer than the spacing: the next follows its end",
         {0, 1000},
         7000,
         {250, 7250}},
        {"no notice, no reload", {}, 50, {}},
    };
    for (const auto& c : cases) {
        const Paced run = simulate(c.notices, c.reloadMs);
        EXPECT_EQ(run.starts, c.starts) << c.what;
        EXPECT_FALSE(run.overlapped) << c.what;
    }
}

// Properties that hold whatever the notices: one reload at a time, at most
// one every 5 s, the first within 1 s of the first notice, and no notice
// left without a reload that started after it.
TEST(ReloadPacer, KeepsItsPaceUnderStreamsOfNotices) {
    const struct {
        const char* what;
        std::vector<long> notices;
        long reloadMs;
    } cases[] = {
        {"a notice every 10 ms for a minute", every(10, 60000), 40},
        {"a notice every 10 ms for a minute, slow reloads", every(10, 60000), 4000},
        {"a notice every 10 ms for a minute, blocking reloads", every(10, 60000), 0},
        {"1,000 notices over 10 s", every(10, 10000), 60},
        {"bursts with pauses", joined(joined(every(1, 300), every(3, 7000, 6000)), {30000}), 100},
        {"a notice every 4.9 s", every(4900, 60000), 30},
    };
    for (const auto& c : cases) {
        const Paced run = simulate(c.notices, c.reloadMs);
        ASSERT_FALSE(run.starts.empty()) << c.what;
        EXPECT_FALSE(run.overlapped) << c.what;
        EXPECT_LE(run.starts.front() - c.notices.front(), 1000) << c.what;
        for (std::size_t i = 1; i < run.starts.size(); ++i)
            EXPECT_GE(run.starts[i] - run.starts[i - 1], 5000) << c.what << ", reload " << i;
        for (const long notice : c.notices)
            EXPECT_GE(run.starts.back(), notice) << c.what << ": the notice at " << notice;
        const long span = c.notices.back() - c.notices.front();
        EXPECT_LE(run.starts.size(), static_cast<std::size_t>(span / 5000 + 2)) << c.what;
    }
}

}  // namespace
}  // namespace tivalo
