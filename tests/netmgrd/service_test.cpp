// The frame's wait for the network manager on the real clock and flags. A loaded
// machine deschedules a thread now and then for hundreds of milliseconds: where a
// bound is an upper one, the case is repeated and the best or middle run is held to it.
#include "netmgrd/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/late.h"
#include "netmgrd/netmgrd.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

class WaitAllOKReal : public testing::Test {
protected:
    void TearDown() override { Clear(); }
    static void Clear() {
        netmgrd::inetAvailable.Store(false);
        netmgrd::ntpSynced.Store(false);
    }
};

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

TEST_F(WaitAllOKReal, BothFlagsSetAnswersAtOnce) {
    netmgrd::inetAvailable.Store(true);
    netmgrd::ntpSynced.Store(true);
    // Without a step's pause: in the quickest of three (a loaded machine may hold one back).
    EXPECT_LT(testutil::QuickestOf(3,
                                   [] {
                                       const auto t0 = SteadyClock::now();
                                       EXPECT_TRUE(netmgrd::WaitAllOK(10s));
                                       return SteadyClock::now() - t0;
                                   }),
              20ms);
}

// The time-out, not a step more: never shorter on any try, and within a tenth of it on
// some try of five (a loaded machine may wake the waiter late, not on every try).
TEST_F(WaitAllOKReal, OneFlagMissingWaitsOutTheTimeOut) {
    netmgrd::inetAvailable.Store(true);
    std::vector<SteadyClock::duration> tries;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = SteadyClock::now();
        EXPECT_FALSE(netmgrd::WaitAllOK(300ms));
        tries.push_back(SteadyClock::now() - t0);
        EXPECT_GE(tries.back(), 300ms);
        if (tries.back() < 330ms) break;
    }
    EXPECT_LT(*std::min_element(tries.begin(), tries.end()), 330ms)
        << "the quickest of " << tries.size() << " waits";
    EXPECT_FALSE(netmgrd::WaitAllOK(0ms));
}

// The flags come up while it waits: it returns within a 50 ms step of the moment they
// were set (as the setter noted it).
TEST_F(WaitAllOKReal, SeesTheFlagsComeUpWithinAStep) {
    std::vector<double> lags;
    for (int i = 0; i < 5; ++i) {
        Clear();
        std::atomic<SteadyClock::rep> setAt{0};
        const auto t0 = SteadyClock::now();
        std::thread setter([&] {
            std::this_thread::sleep_for(100ms + i * 13ms);  // at another point of the step each time
            netmgrd::inetAvailable.Store(true);
            setAt = SteadyClock::now().time_since_epoch().count();
            netmgrd::ntpSynced.Store(true);
        });
        const bool ok = netmgrd::WaitAllOK(5s);
        const auto returned = SteadyClock::now();
        setter.join();
        EXPECT_TRUE(ok);
        EXPECT_GE(returned - t0, 100ms);
        const SteadyClock::time_point set{SteadyClock::duration(setAt.load())};
        EXPECT_GE(returned, set) << "not before both flags were set";
        lags.push_back(Seconds(returned - set).count());
    }
    EXPECT_LT(Median(lags), 0.1);
}

}  // namespace
