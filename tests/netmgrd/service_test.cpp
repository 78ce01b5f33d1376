// The frame's wait for the network manager on the real clock and flags.
#include "netmgrd/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/late.h"
#include "netmgrd/netmgrd.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class WaitAllOKReal : public testing::Test {
protected:
    void TearDown() override {
        netmgrd::inetAvailable.Store(false);
        netmgrd::ntpSynced.Store(false);
    }
};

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

TEST_F(WaitAllOKReal, OneFlagMissingWaitsOutTheTimeOut) {
    netmgrd::inetAvailable.Store(true);
    const auto t0 = SteadyClock::now();
    EXPECT_FALSE(netmgrd::WaitAllOK(300ms));
    const auto took = SteadyClock::now() - t0;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 300ms + testutil::kLate);
    EXPECT_FALSE(netmgrd::WaitAllOK(0ms));
}

TEST_F(WaitAllOKReal, SeesTheFlagsComeUpWithinAStep) {
    const auto t0 = SteadyClock::now();
    std::thread setter([] {
        std::this_thread::sleep_for(200ms);
        netmgrd::inetAvailable.Store(true);
        netmgrd::ntpSynced.Store(true);
    });
    const bool ok = netmgrd::WaitAllOK(5s);
    const auto took = SteadyClock::now() - t0;
    setter.join();
    EXPECT_TRUE(ok);
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 1s);
}

}  // namespace
