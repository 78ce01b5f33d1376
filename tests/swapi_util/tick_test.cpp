#include "swapi/xutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <time.h>

namespace {

TEST(Tick, NullPointerIsRefused) { EXPECT_EQ(xgettickcount(nullptr), -1); }

TEST(Tick, FollowsTheMonotonicClockModulo32Bits)
{
    auto msNow = [] {
        timespec ts{};
        EXPECT_EQ(clock_gettime(CLOCK_MONOTONIC, &ts), 0);
        return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    };
    const uint64_t before = msNow();
    uint32_t tick = 0;
    ASSERT_EQ(xgettickcount(&tick), 0);
    const uint64_t after = msNow();
    // The tick is the full millisecond count cut to 32 bits, not a scaled or rebased
    // one: between the counts read around it, however long the thread was held back.
    EXPECT_LE(static_cast<uint32_t>(tick - static_cast<uint32_t>(before)),
              static_cast<uint32_t>(after - before));
}

TEST(Tick, ElapsedTimeIsAnUnsignedDifference)
{
    uint32_t a = 0, b = 0;
    ASSERT_EQ(xgettickcount(&a), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(xgettickcount(&b), 0);
    const uint32_t elapsed = b - a;
    EXPECT_GE(elapsed, 200u);
    EXPECT_LT(elapsed, 2000u);
}

}  // namespace
