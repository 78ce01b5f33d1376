/*
 * Tests a one-shot event and the process-wide exit event: Wait blocks every caller until Close
 * releases all of them, later Close calls change nothing, WaitFor returns false after its full
 * timeout while the event is open and true as soon as it closes, and a test process that got no
 * signal sees the exit event open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "baseapp/exit.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(OneShotEvent, CloseReleasesEveryWaiterOnce) {
    baseapp::OneShotEvent ev;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 8; ++i) {
        waiters.emplace_back([&] {
            ev.Wait();
            released.fetch_add(1);
        });
    }
    // The pause gives the eight threads time to reach Wait, so a count of zero shows they are
    // blocked rather than not yet started.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(released.load(), 0);
    EXPECT_FALSE(ev.IsClosed());
    ev.Close();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 8);
    EXPECT_TRUE(ev.IsClosed());
    ev.Close();  // closing again changes nothing
    EXPECT_TRUE(ev.IsClosed());
}

TEST(OneShotEvent, TimedWaitReturnsOnTheEarlierOfCloseAndTimer) {
    baseapp::OneShotEvent ev;
    auto t0 = Clock::now();
    EXPECT_FALSE(ev.WaitFor(80ms));
    EXPECT_GE(Clock::now() - t0, 80ms);

    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        ev.Close();
    });
    t0 = Clock::now();
    EXPECT_TRUE(ev.WaitFor(10s));
    EXPECT_LT(Clock::now() - t0, 5s);
    closer.join();

    // A closed event answers at once.
    t0 = Clock::now();
    EXPECT_TRUE(ev.WaitFor(10s));
    ev.Wait();
    EXPECT_LT(Clock::now() - t0, 1s);
}

TEST(ExitEvent, OpenUntilASignalArrives) {
    EXPECT_FALSE(baseapp::IsExit1());
    EXPECT_FALSE(baseapp::IsExit2().IsClosed());
    EXPECT_FALSE(baseapp::IsExit2().WaitFor(1ms));
}

}  // namespace
