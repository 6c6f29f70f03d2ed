#include "rate_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Clock = pm::RateLimiter::Clock;

TEST(RateLimit, BurstThenRefillPerKey) {
    pm::RateLimiter limiter(6); // one every 10 s, six at once
    auto t0 = Clock::now();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(limiter.take("a", t0), 0) << i;
    EXPECT_EQ(limiter.take("a", t0), 10);
    EXPECT_EQ(limiter.take("b", t0), 0) << "keys are counted apart";
    EXPECT_EQ(limiter.take("a", t0 + std::chrono::seconds(4)), 6);
    EXPECT_EQ(limiter.take("a", t0 + std::chrono::seconds(10)), 0);
    EXPECT_GT(limiter.take("a", t0 + std::chrono::seconds(10)), 0);
}

TEST(RateLimit, FullTableSharesOneBucketInsteadOfGrowing) {
    pm::RateLimiter limiter(2, 4);
    auto t0 = Clock::now();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(limiter.take("k" + std::to_string(i), t0), 0);
    // The table is full of buckets still in use: newcomers share the overflow bucket.
    EXPECT_EQ(limiter.take("n1", t0), 0);
    EXPECT_EQ(limiter.take("n2", t0), 0);
    EXPECT_GT(limiter.take("n3", t0), 0);
    // Once the old buckets have refilled they are forgotten and room is made.
    EXPECT_EQ(limiter.take("n4", t0 + std::chrono::minutes(2)), 0);
}

TEST(RateLimit, AddressKeys) {
    EXPECT_EQ(pm::address_key("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(pm::address_key("::ffff:10.0.0.7"), "10.0.0.7");
    EXPECT_EQ(pm::address_key("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), pm::address_key("2001:db8:1:2::9"));
    EXPECT_NE(pm::address_key("2001:db8:1:2::9"), pm::address_key("2001:db8:1:3::9"));
}

} // namespace
