#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/driver_log_capture.h"
#include "common/late.h"
#include "signal_helper.h"
#include "swapi/swsync.h"
#include "swapi/swthrd.h"
#include "timing.h"
#include "wait_seam.h"

using swtest::sleepMs;
using swtest::Stopwatch;
using swtest::waitFor;
using testutil::kLateMs;
// How long a stop may take before the thread is cancelled: far more than a thread
// takes to see its stop, even one a loaded machine holds back for a second.
constexpr int32_t kStopMs = 5000;

namespace {

// What a test procedure sees and does: counts its calls, records when they happened,
// returns `pace`, and optionally blocks on `gate` inside the call.
struct Probe {
    std::atomic<int> calls{0};
    std::atomic<int32_t> pace{1};
    std::atomic<bool> blockOnGate{false};
    SemaphoreHandle gate = sw_signal_create();
    std::mutex mu;
    std::vector<double> callTimes;
    Stopwatch clock;
    // For the isAlive check a procedure makes on its own handle.
    std::atomic<ThreadControlBlock*> self{nullptr};
    std::atomic<int> workDone{0};

    ~Probe() { sw_signal_destroy(gate); }

    static int32_t proc(void* p1, void* p2) {
        auto* probe = static_cast<Probe*>(p1);
        EXPECT_EQ(p2, reinterpret_cast<void*>(0x5eed));
        {
            std::lock_guard lk(probe->mu);
            probe->callTimes.push_back(probe->clock.ms());
        }
        probe->calls.fetch_add(1);
        if (probe->blockOnGate.load()) sw_signal_wait(probe->gate, -1);
        return probe->pace.load();
    }
    // Does its work only while its thread is alive (the serial receiving procedure's check).
    static int32_t guardedProc(void* p1, void*) {
        auto* probe = static_cast<Probe*>(p1);
        probe->calls.fetch_add(1);
        if (sw_thrd_isAlive(probe->self.load()) == 0) return -1;
        probe->workDone.fetch_add(1);
        return probe->pace.load();
    }
    std::vector<double> times() {
        std::lock_guard lk(mu);
        return callTimes;
    }
    // The middle one of the gaps between the first `n` calls: what the pace is, whatever
    // a loaded machine did to a few of them.
    double medianGap(size_t n) {
        const auto t = times();
        std::vector<double> gaps;
        for (size_t i = 1; i < std::min(n, t.size()); ++i) gaps.push_back(t[i] - t[i - 1]);
        if (gaps.empty()) return -1;
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        return gaps[gaps.size() / 2];
    }
};

void* const kParam2 = reinterpret_cast<void*>(0x5eed);

ThreadControlBlock* startThread(Probe& probe, const char* name = "probe") {
    return sw_thrd_create(name, 0, 256 * 1024, Probe::proc, &probe, kParam2);
}

// A thread already resumed, whose procedure returns `pace`; NULL when creation failed.
ThreadControlBlock* startRunning(Probe& probe, int32_t pace, bool blockOnGate = false) {
    probe.pace = pace;
    probe.blockOnGate = blockOnGate;
    ThreadControlBlock* t = startThread(probe);
    if (t != nullptr) sw_thrd_resume(t);
    return t;
}

// ---- creation ----

TEST(ThreadCreate, NameIsCutTo31Characters) {
    Probe probe;
    const std::string forty(40, 'n');
    ThreadControlBlock* t = startThread(probe, forty.c_str());
    ASSERT_NE(t, nullptr);
    char buffer[32];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(sw_thrd_getName(t, buffer), buffer);
    EXPECT_EQ(std::string(buffer), forty.substr(0, 31));

    EXPECT_EQ(sw_thrd_setName(t, "ttyUSB0"), 1);
    EXPECT_STREQ(sw_thrd_getName(t, buffer), "ttyUSB0");
    EXPECT_EQ(sw_thrd_setName(t, nullptr), 0);
    EXPECT_STREQ(sw_thrd_getName(t, buffer), "ttyUSB0");
    EXPECT_EQ(sw_thrd_getName(t, nullptr), nullptr);
    sw_thrd_destroy(t, kStopMs);
}

TEST(ThreadCreate, ThreadStartsPausedAndRunsOnResume) {
    Probe probe;
    Stopwatch sw;
    ThreadControlBlock* t = startThread(probe);
    ASSERT_NE(t, nullptr);
    EXPECT_GE(sw.ms(), 10.0) << "creation sleeps 10 ms";
    EXPECT_EQ(sw_thrd_isAlive(t), 1);
    EXPECT_EQ(sw_thrd_isRunning(t), 0);
    sleepMs(30);
    EXPECT_EQ(probe.calls.load(), 0) << "nothing runs before the resume";

    sw_thrd_resume(t);
    EXPECT_EQ(sw_thrd_isRunning(t), 1);
    EXPECT_TRUE(waitFor([&] { return probe.calls.load() > 0; }));
    sw_thrd_destroy(t, kStopMs);
}

// The creation's own 10 ms sleep, as the creator asked for it; and the call lasts at
// least that long.
TEST(ThreadCreate, CreationSleepsTenMilliseconds) {
    Probe probe;
    waitseam::Watch();
    Stopwatch sw;
    ThreadControlBlock* t = startThread(probe);
    const double took = sw.ms();
    waitseam::Unwatch();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(waitseam::On(waitseam::Sleeps(), pthread_self()), std::vector<int32_t>{10});
    EXPECT_GE(took, 10.0);
    sw_thrd_destroy(t, kStopMs);
}

TEST(ThreadCreate, StackBelowThePlatformMinimumFails) {
    Probe probe;
    EXPECT_EQ(sw_thrd_create("tiny", 0, 100, Probe::proc, &probe, kParam2), nullptr);
    EXPECT_EQ(sw_thrd_create("negative", 0, -1, Probe::proc, &probe, kParam2), nullptr);
}

TEST(ThreadCreate, RealTimePriorityIsRequestedOrSilentlyRefused) {
    Probe probe;
    ThreadControlBlock* t = sw_thrd_create("rr", 50, 256 * 1024, Probe::proc, &probe, kParam2);
    ASSERT_NE(t, nullptr) << "a refused real-time request does not fail the creation";
    const int prio = sw_thrd_getPriority(t);
    EXPECT_TRUE(prio == 50 || prio == 0) << prio;
    if (sw_thrd_setPriority(t, 10) == 1) {
        EXPECT_EQ(sw_thrd_getPriority(t), 10);
    } else {
        EXPECT_EQ(sw_thrd_getPriority(t), prio);
    }
    sw_thrd_resume(t);
    EXPECT_TRUE(waitFor([&] { return probe.calls.load() > 0; }));
    sw_thrd_destroy(t, kStopMs);
}

// ---- pacing ----

TEST(ThreadPace, ZeroCallsBackToBack) {
    Probe probe;
    ThreadControlBlock* t = startRunning(probe, 0);
    ASSERT_NE(t, nullptr);
    // With a 1 ms wait between them every gap between calls would be a millisecond or
    // more; back to back they follow within microseconds. A loaded machine holds the
    // thread back now and then, which lengthens a few gaps, not the middle one.
    const bool reached = waitFor([&] { return probe.calls.load() >= 1000; }, 10000);
    sw_thrd_destroy(t, kStopMs);
    ASSERT_TRUE(reached);
    EXPECT_LT(probe.medianGap(1000), 0.5) << "no wait between calls";
}

TEST(ThreadPace, PositiveResultWaitsThatLong) {
    Probe probe;
    ThreadControlBlock* t = startRunning(probe, 50);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(waitFor([&] { return probe.calls.load() >= 9; }, 10000));
    sw_thrd_destroy(t, kStopMs);
    const auto times = probe.times();
    double quickest = times[1] - times[0];
    for (size_t i = 1; i < 9; ++i) {
        EXPECT_GE(times[i] - times[i - 1], 50.0) << i;
        quickest = std::min(quickest, times[i] - times[i - 1]);
    }
    // Not longer either: a loaded machine stretches some gaps, not every one.
    EXPECT_LT(quickest, 55.0);
}

TEST(ThreadPace, ResumeCutsAPositiveWaitShort) {
    Probe probe;
    ThreadControlBlock* t = startRunning(probe, 2000);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(waitFor([&] { return probe.calls.load() == 1; }));
    sleepMs(10);
    Stopwatch sw;
    sw_thrd_resume(t);
    ASSERT_TRUE(waitFor([&] { return probe.calls.load() == 2; }, 5000));
    EXPECT_LT(sw.ms(), kLateMs) << "not after the 2 s wait";
    sw_thrd_destroy(t, kStopMs);
}

TEST(ThreadPace, IdlePaceIsAboutOneMillisecond) {
    Probe probe;
    ThreadControlBlock* t = startRunning(probe, 1);
    ASSERT_NE(t, nullptr);
    // 200 ms, and on until 50 calls (a loaded machine gives the thread fewer turns).
    sleepMs(200);
    const bool enough = waitFor([&] { return probe.calls.load() >= 50; }, 10000);
    sw_thrd_destroy(t, kStopMs);
    ASSERT_TRUE(enough);
    const auto times = probe.times();
    EXPECT_LT(probe.medianGap(times.size()), 5.0) << "called about every millisecond";
    EXPECT_GE(times.back() - times.front(), 0.95 * static_cast<double>(times.size() - 1))
        << "never more often than every millisecond";
}

TEST(ThreadPace, NegativeResultEndsTheThreadAfterOneCall) {
    Probe probe;
    ThreadControlBlock* t = startRunning(probe, -1);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(waitFor([&] { return sw_thrd_isAlive(t) == 0; }));
    EXPECT_EQ(sw_thrd_isRunning(t), 0);
    sleepMs(20);
    EXPECT_EQ(probe.calls.load(), 1);
    ThreadProc proc = Probe::proc;
    void* p1 = &probe;
    sw_thrd_getProc(t, &proc, &p1, nullptr);
    EXPECT_TRUE(waitFor([&] {
        sw_thrd_getProc(t, &proc, &p1, nullptr);
        return proc == nullptr && p1 == nullptr;
    })) << "the ended thread clears its procedure";
    Stopwatch sw;
    sw_thrd_destroy(t, -1);
    EXPECT_LT(sw.ms(), kLateMs) << "an ended thread is joined at once";
}

TEST(ThreadPace, ThreadWithoutProcedurePollsAndStops) {
    waitseam::Watch();
    ThreadControlBlock* t = sw_thrd_create("noproc", 0, 256 * 1024, nullptr, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    sw_thrd_resume(t);
    // Its waits: parked until the resume, then a millisecond at a time.
    auto loopWaits = [] { return waitseam::On(waitseam::Waits(), pthread_self(), true); };
    EXPECT_TRUE(waitFor([&] { return loopWaits().size() >= 6; }));
    waitseam::Unwatch();
    const std::vector<int32_t> waits = loopWaits();
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front(), -1);
    for (size_t i = 1; i < waits.size(); ++i) EXPECT_EQ(waits[i], 1) << i;
    EXPECT_EQ(sw_thrd_isRunning(t), 1);
    Stopwatch sw;
    sw_thrd_destroy(t, 5000);
    EXPECT_LT(sw.ms(), kLateMs) << "it stopped, it was not cancelled at the time-out";
}

// ---- pause ----

TEST(ThreadPause, AtMostOneMoreCallBeginsAfterPause) {
    Probe probe;
    ThreadControlBlock* t = startRunning(probe, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(waitFor([&] { return probe.calls.load() > 10; }));
    sw_thrd_pause(t);
    const int atPause = probe.calls.load();
    EXPECT_EQ(sw_thrd_isRunning(t), 0);
    EXPECT_EQ(sw_thrd_isAlive(t), 1);
    sleepMs(60);
    EXPECT_LE(probe.calls.load(), atPause + 1);

    const int parked = probe.calls.load();
    sw_thrd_resume(t);
    EXPECT_TRUE(waitFor([&] { return probe.calls.load() > parked + 10; })) << "resume starts it again";
    sw_thrd_destroy(t, kStopMs);
}

TEST(ThreadPause, PauseDrainsPendingWakeUps) {
    Probe probe;
    ThreadControlBlock* t = startRunning(probe, 1, true);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(waitFor([&] { return sw_thrd_isBusy(t) == 1; }));
    // Wake-ups pile up while the procedure is busy.
    for (int i = 0; i < 3; ++i) sw_thrd_resume(t);
    waitseam::Watch();
    Stopwatch sw;
    sw_thrd_pause(t);
    const double took = sw.ms();
    waitseam::Unwatch();
    EXPECT_EQ(waitseam::On(waitseam::Sleeps(), pthread_self()), (std::vector<int32_t>{1, 1, 1}))
        << "1 ms per drained token";
    EXPECT_GE(took, 3.0);
    probe.blockOnGate = false;
    sw_signal_give(probe.gate);
    ASSERT_TRUE(waitFor([&] { return sw_thrd_isBusy(t) == 0; }));
    sleepMs(60);
    EXPECT_EQ(probe.calls.load(), 1) << "no stale wake-up may restart a paused thread";
    sw_thrd_destroy(t, kStopMs);
}

// ---- destroy ----

TEST(ThreadDestroy, PausedThreadCallsItsProcedureOnceMore) {
    Probe probe;
    probe.pace = 5;
    ThreadControlBlock* t = sw_thrd_create("guarded", 0, 256 * 1024, Probe::guardedProc, &probe, nullptr);
    ASSERT_NE(t, nullptr);
    probe.self = t;
    sleepMs(20);
    ASSERT_EQ(probe.calls.load(), 0);
    sw_thrd_destroy(t, kStopMs);
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_EQ(probe.workDone.load(), 0) << "the procedure saw isAlive 0 and did nothing";
}

TEST(ThreadDestroy, StuckProcedureIsCancelledAfterTheTimeout) {
    testlog::Clear();
    // The whole time-out every time; not longer, in the quickest of three.
    const double quickest = testutil::QuickestOf(3, [] {
        Probe probe;
        ThreadControlBlock* t = startRunning(probe, 1, true);
        EXPECT_NE(t, nullptr);
        EXPECT_TRUE(waitFor([&] { return sw_thrd_isBusy(t) == 1; }));
        Stopwatch sw;
        sw_thrd_destroy(t, 500);
        const double elapsed = sw.ms();
        EXPECT_GE(elapsed, 500.0);
        return elapsed;
    });
    EXPECT_LT(quickest, 550.0);
    EXPECT_TRUE(testlog::Find("terminate").empty()) << "a successful cancellation is not logged";
}

TEST(ThreadDestroy, RunningThreadStopsWithinItsPace) {
    Probe probe;
    ThreadControlBlock* t = startRunning(probe, 10);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(waitFor([&] { return probe.calls.load() >= 2; }));
    Stopwatch sw;
    sw_thrd_destroy(t, 0);  // a stop request resumes the thread, which leaves at once
    EXPECT_LT(sw.ms(), kLateMs);
}

// ---- accessors ----

TEST(ThreadAccess, ProcedureCanBeReplacedWhilePaused) {
    Probe first;
    Probe second;
    ThreadControlBlock* t = startThread(first);
    ASSERT_NE(t, nullptr);
    ThreadProc proc = nullptr;
    void* p1 = nullptr;
    void* p2 = nullptr;
    sw_thrd_getProc(t, &proc, &p1, &p2);
    EXPECT_EQ(proc, &Probe::proc);
    EXPECT_EQ(p1, &first);
    EXPECT_EQ(p2, kParam2);
    sw_thrd_getProc(t, nullptr, nullptr, nullptr);

    EXPECT_EQ(sw_thrd_setProc(t, Probe::proc, &second, kParam2), 1);
    sw_thrd_resume(t);
    EXPECT_TRUE(waitFor([&] { return second.calls.load() > 0; }));
    EXPECT_EQ(first.calls.load(), 0);
    sw_thrd_destroy(t, kStopMs);
}

TEST(ThreadAccess, BusyWhileTheProcedureRuns) {
    Probe probe;
    probe.blockOnGate = true;
    probe.pace = 1000;
    ThreadControlBlock* t = startThread(probe);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sw_thrd_isBusy(t), 0);
    sw_thrd_resume(t);
    ASSERT_TRUE(waitFor([&] { return sw_thrd_isBusy(t) == 1; }));
    probe.blockOnGate = false;
    sw_signal_give(probe.gate);
    EXPECT_TRUE(waitFor([&] { return sw_thrd_isBusy(t) == 0; }));
    sw_thrd_destroy(t, kStopMs);
}

TEST(ThreadAccess, NullHandleGivesNeutralResults) {
    char buffer[32] = "untouched";
    ThreadProc proc = Probe::proc;
    void* p1 = buffer;
    sw_thrd_resume(nullptr);
    sw_thrd_pause(nullptr);
    sw_thrd_destroy(nullptr, 0);
    EXPECT_EQ(sw_thrd_isAlive(nullptr), 0);
    EXPECT_EQ(sw_thrd_isRunning(nullptr), 0);
    EXPECT_EQ(sw_thrd_isBusy(nullptr), 0);
    EXPECT_EQ(sw_thrd_setName(nullptr, "x"), 0);
    EXPECT_EQ(sw_thrd_getName(nullptr, buffer), nullptr);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(sw_thrd_setPriority(nullptr, 10), 0);
    EXPECT_EQ(sw_thrd_getPriority(nullptr), -1);
    EXPECT_EQ(sw_thrd_setProc(nullptr, Probe::proc, nullptr, nullptr), 0);
    sw_thrd_getProc(nullptr, &proc, &p1, nullptr);
    EXPECT_EQ(proc, &Probe::proc);
    EXPECT_EQ(p1, buffer);
}

// ---- delay ----

TEST(ThreadDelay, SleepsTheWholeTime) {
    Stopwatch sw;
    // Each sleep the whole time; not longer either, in the quickest of three (a loaded
    // machine may wake a sleeper late now and then): a tenth more of the milliseconds
    // part of 1500 is too long, as is a wrong seconds part.
    struct Case {
        int ms;
        double below;
    };
    for (const Case c : {Case{0, 20.0}, Case{1500, 1550.0}}) {
        const double quickest = testutil::QuickestOf(3, [&] {
            sw.restart();
            EXPECT_EQ(sw_thrd_delay(c.ms), 0);
            const double slept = sw.ms();
            EXPECT_GE(slept, c.ms) << c.ms;
            return slept;
        });
        EXPECT_LT(quickest, c.below) << c.ms;
    }
}

TEST(ThreadDelay, SignalEndsTheSleep) {
    swtest::installInterruptHandler();
    for (int ms : {-1, 5000}) {
        std::promise<pthread_t> id;
        std::atomic<int> result{-2};
        std::thread sleeper([&] {
            id.set_value(pthread_self());
            result = sw_thrd_delay(ms);
        });
        const pthread_t tid = id.get_future().get();
        // Repeat until the sleeper is inside select and sees the signal.
        EXPECT_TRUE(waitFor([&] {
            swtest::interrupt(tid);
            sleepMs(5);
            return result.load() != -2;
        }));
        sleeper.join();
        EXPECT_EQ(result.load(), -1) << ms;
    }
}

}  // namespace
