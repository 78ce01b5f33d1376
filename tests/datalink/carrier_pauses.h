// The carrier wait's pauses made by the product's own sleep (a link's default timings),
// each timed around the call on the waiting thread, so that a test can bound the real
// sleep and not only what the wait asked for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "modem/dhcp_link.h"

namespace carriertest {

using Clock = std::chrono::steady_clock;

struct TimedPause {
    std::chrono::milliseconds asked;
    Clock::time_point began, ended;
};

// The pauses since the last Clear, in order.
inline std::vector<TimedPause>& Pauses() {
    static std::vector<TimedPause> pauses;
    return pauses;
}
inline void Clear() { Pauses().clear(); }

// For DhcpLinkTimings::carrierPause: the product's pause, timed.
inline void ProductPauseTimed(std::chrono::milliseconds d) {
    static const auto product = modem::DhcpLinkTimings{}.carrierPause;
    const Clock::time_point began = Clock::now();
    product(d);
    Pauses().push_back({d, began, Clock::now()});
}

// `count` pauses of 50 ms, each at least that long; and from one pause's start to the
// next's (a read and a pause, the wait's step) below 55 ms (the pause 10 % longer) in the
// quickest step: a loaded machine wakes the sleeper late now and then, not at every one
// of forty pauses.
inline void ExpectFiftyMillisecondSteps(size_t count) {
    using std::chrono::milliseconds;
    const std::vector<TimedPause>& p = Pauses();
    ASSERT_EQ(p.size(), count);
    Clock::duration quickestStep = Clock::duration::max();
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].asked, milliseconds(50)) << "pause " << i + 1;
        EXPECT_GE(p[i].ended - p[i].began, milliseconds(50)) << "pause " << i + 1;
        if (i > 0) quickestStep = std::min(quickestStep, p[i].began - p[i - 1].began);
    }
    std::printf("[ FIGURE ] carrier wait: quickest read and pause %.2f ms of %zu\n",
                std::chrono::duration<double, std::milli>(quickestStep).count(), count - 1);
    EXPECT_LT(quickestStep, milliseconds(55));
}

}  // namespace carriertest
