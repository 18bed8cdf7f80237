// The bounded queue and the flood limit.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "termlink/bounded_queue.h"
#include "termlink/frame_rate_limit.h"

namespace tivalo::termlink {
namespace {

// Pushing 1 to 5 into three places drops 1 and 2, so 3, 4 and 5 remain.
TEST(BoundedQueue, DropsTheOldestWhenFullAndCountsIt) {
    BoundedQueue<int> queue(3);
    for (int i = 1; i <= 5; ++i) queue.push(i);
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.dropped(), 2u);
    EXPECT_EQ(queue.pop(), 3);
    EXPECT_EQ(queue.pop(), 4);
    EXPECT_EQ(queue.pop(), 5);
    EXPECT_EQ(queue.pop(), std::nullopt);
}

TEST(BoundedQueue, CapacityZeroHoldsOne) {
    BoundedQueue<int> queue(0);
    queue.push(1);
    queue.push(2);
    EXPECT_EQ(queue.pop(), 2);
    EXPECT_EQ(queue.dropped(), 1u);
}

// The small capacity makes drops likely while both threads run. How many occur varies from run to
// run, so only the sum of taken and dropped is checked.
TEST(BoundedQueue, LosesNothingUncountedBetweenTwoThreads) {
    BoundedQueue<int> queue(64);
    constexpr int kCount = 200000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) queue.push(i);
    });
    std::vector<int> seen;
    while (seen.size() + queue.dropped() < static_cast<std::size_t>(kCount)) {
        if (auto v = queue.pop()) seen.push_back(*v);
    }
    // After the join no push can follow, so the drain below sees the queue's final content.
    producer.join();
    while (auto v = queue.pop()) seen.push_back(*v);
    EXPECT_EQ(seen.size() + queue.dropped(), static_cast<std::size_t>(kCount));
    // Drops may leave gaps between neighbours, but a repeated or reordered value would break the
    // strict increase.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        ASSERT_LT(seen[i - 1], seen[i]) << "entries come out in the order they went in";
    }
}

// The limit is built with a rate of 200 a second and a burst of 400. Once the burst is spent, half
// a second earns 200 * 0.5 = 100 frames, and the 101st is refused.
TEST(FrameRateLimit, AllowsABurstThenTheSteadyRate) {
    const Clock::time_point t0{};
    FrameRateLimit limit(200, 400, t0);
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(limit.take(t0)) << "frame " << i;
    EXPECT_FALSE(limit.take(t0));
    const auto half_second = t0 + std::chrono::milliseconds(500);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(limit.take(half_second)) << "frame " << i;
    EXPECT_FALSE(limit.take(half_second));
    EXPECT_TRUE(limit.take(t0 + std::chrono::hours(1))) << "a long pause refills the bucket";
}

}  // namespace
}  // namespace tivalo::termlink
