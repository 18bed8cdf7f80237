// The page requests one caller may make in a second.
#include <gtest/gtest.h>

#include "bus/page_limit.h"

namespace tivalo {
namespace {

using std::chrono::milliseconds;

TEST(PageLimitTest, AtMostTheLimitInAnySecondEachCallerApart) {
    PageLimit limit(3);
    const PageLimit::Clock::time_point t0{};
    const QString a = QStringLiteral(":1.1");
    const QString b = QStringLiteral(":1.2");
    EXPECT_TRUE(limit.take(a, t0));
    EXPECT_TRUE(limit.take(a, t0 + milliseconds(100)));
    EXPECT_TRUE(limit.take(a, t0 + milliseconds(200)));
    EXPECT_FALSE(limit.take(a, t0 + milliseconds(300)));
    EXPECT_TRUE(limit.take(b, t0 + milliseconds(300))) << "another caller has its own";
    // The window slides: the first request leaves it after one second.
    EXPECT_FALSE(limit.take(a, t0 + milliseconds(999)));
    EXPECT_TRUE(limit.take(a, t0 + milliseconds(1000)));
    EXPECT_FALSE(limit.take(a, t0 + milliseconds(1050)));
    EXPECT_TRUE(limit.take(a, t0 + milliseconds(1100)));
}

TEST(PageLimitTest, RefusedRequestsDoNotCountAndLeavingForgets) {
    PageLimit limit(2);
    const PageLimit::Clock::time_point t0{};
    const QString a = QStringLiteral(":1.1");
    limit.take(a, t0);
    limit.take(a, t0);
    // A caller that keeps asking while refused is let through again once
    // its counted requests are a second old.
    for (int i = 1; i < 10; ++i) EXPECT_FALSE(limit.take(a, t0 + milliseconds(100 * i)));
    EXPECT_TRUE(limit.take(a, t0 + milliseconds(1000)));
    limit.forget(a);
    EXPECT_TRUE(limit.take(a, t0 + milliseconds(1001)));
}

}  // namespace
}  // namespace tivalo
