/*
 * Tests the results, errno and timing of sw_signal semaphores, sw_mutex mutexes and sw_rwlock
 * read/write locks. Lower time bounds are checked in every run. Upper bounds are checked on the
 * quickest of three runs through QuickestOf, so one slow scheduling does not fail a test.
 * Contention comes from helper threads that take a lock, fulfil a promise once they hold it, and
 * wait to be released, so the main thread only measures after the lock is really held. SIGUSR2
 * interrupts from signal_helper.h check that signals neither shorten nor end a wait.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "common/late.h"
#include "signal_helper.h"
#include "swapi/swsync.h"
#include "timing.h"

using swtest::sleepMs;
using swtest::Stopwatch;
using testutil::QuickestOf;

namespace {

// ThreadSanitizer reports deliberate lock misuse (relocking, foreign unlocks) as a bug
// of the test; the plain and address-sanitizer runs check those results.
#if defined(__SANITIZE_THREAD__)
#define SKIP_LOCK_MISUSE_UNDER_TSAN() GTEST_SKIP() << "deliberate lock misuse"
#else
// Expands to nothing outside ThreadSanitizer, so the misuse tests run there.
#define SKIP_LOCK_MISUSE_UNDER_TSAN() (void)0
#endif

// ---- semaphores ----

class Semaphore : public ::testing::Test {
protected:
    // sem_ is created in its member initializer; SetUp stops the test if creation failed, and
    // TearDown destroys it.
    void SetUp() override { ASSERT_NE(sem_, nullptr); }
    void TearDown() override { sw_signal_destroy(sem_); }
    SemaphoreHandle sem_ = sw_signal_create();
};

TEST_F(Semaphore, ZeroTimeoutIsOneTry) {
    // A wait with timeout 0 and no token must come back in well under 50 ms: it is one try, not a
    // wait.
    EXPECT_LT(QuickestOf(3,
                         [&] {
                             Stopwatch sw;
                             errno = 0;
                             EXPECT_EQ(sw_signal_wait(sem_, 0), -1);
                             EXPECT_EQ(errno, ETIMEDOUT);
                             return sw.ms();
                         }),
              50);

    ASSERT_EQ(sw_signal_give(sem_), 0);
    EXPECT_EQ(sw_signal_wait(sem_, 0), 0);
    // The one token is gone.
    EXPECT_EQ(sw_signal_wait(sem_, 0), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

// Tokens add up: three gives allow exactly three waits, and a fourth finds none.
TEST_F(Semaphore, TokensCount) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sw_signal_give(sem_), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sw_signal_wait(sem_, 0), 0) << i;
    EXPECT_EQ(sw_signal_wait(sem_, 0), -1);
}

TEST_F(Semaphore, TimedWaitTakesATokenGivenLater) {
    // The stopwatch starts before the giver: a preempted main thread must not see
    // less than the giver's sleep. The wait's own limit is far beyond the sleep, so
    // a loaded machine cannot turn the token into a time-out.
    Stopwatch sw;
    std::thread giver([this] {
        sleepMs(30);
        sw_signal_give(sem_);
    });
    EXPECT_EQ(sw_signal_wait(sem_, 2000), 0);
    const double elapsed = sw.ms();
    giver.join();
    // At least the giver's 30 ms sleep, because the stopwatch started before the giver did.
    EXPECT_GE(elapsed, 30.0);
    EXPECT_LT(elapsed, 1500.0) << "returned with the token, not at the end of the wait";
}

// Upper bounds of the timed waits, taken by the quickest of three: a tenth more of the
// milliseconds part (the 500 of 1500 ms) is too long.
struct TimeOutCase {
    int ms;
    double below;
};
// The 1 and 20 ms waits get a 20 ms margin; 1500 ms gets 50, a tenth of its 500.
const TimeOutCase kTimeOuts[] = {{1, 21.0}, {20, 40.0}, {1500, 1550.0}};

TEST_F(Semaphore, TimedWaitRunsOutNoEarlierThanAskedAndNoLater) {
    for (const TimeOutCase& c : kTimeOuts) {
        const double quickest = QuickestOf(3, [&] {
            Stopwatch sw;
            errno = 0;
            EXPECT_EQ(sw_signal_wait(sem_, c.ms), -1);
            const double elapsed = sw.ms();
            EXPECT_EQ(errno, ETIMEDOUT);
            // No wait may end early; this is checked in every run, not only the quickest.
            EXPECT_GE(elapsed, c.ms) << c.ms;
            return elapsed;
        });
        EXPECT_LT(quickest, c.below) << c.ms;
    }
}

TEST_F(Semaphore, SignalsShortenNoWait) {
    // SIGUSR2 is installed without SA_RESTART, so blocking calls on the target thread see EINTR.
    swtest::installInterruptHandler();
    const int before = swtest::g_signalsSeen.load();
    std::promise<pthread_t> waiterId;
    // -2 is never returned by the wait, so it shows that the wait is still running.
    std::atomic<int> untimedResult{-2};
    std::thread waiter([&] {
        waiterId.set_value(pthread_self());
        untimedResult = sw_signal_wait(sem_, -1);
    });
    const pthread_t id = waiterId.get_future().get();
    // Five interrupts 10 ms apart hit the untimed wait.
    for (int i = 0; i < 5; ++i) {
        sleepMs(10);
        swtest::interrupt(id);
    }
    sleepMs(10);
    EXPECT_EQ(untimedResult.load(), -2) << "an interrupted untimed wait must go on waiting";
    sw_signal_give(sem_);
    waiter.join();
    EXPECT_EQ(untimedResult.load(), 0);
    // The handler ran at least once, so the interrupts really reached the waiter.
    EXPECT_GT(swtest::g_signalsSeen.load(), before);

    // A timed wait interrupted on the way still lasts its whole time.
    std::promise<pthread_t> timedId;
    std::atomic<int> timedResult{-2};
    std::atomic<double> timedElapsed{0};
    std::thread timed([&] {
        timedId.set_value(pthread_self());
        Stopwatch sw;
        timedResult = sw_signal_wait(sem_, 150);
        timedElapsed = sw.ms();
    });
    const pthread_t tid = timedId.get_future().get();
    sleepMs(30);
    swtest::interrupt(tid);
    timed.join();
    EXPECT_EQ(timedResult.load(), -1);
    // Interrupted about 30 ms in, the timed wait still lasts its full 150 ms and ends with -1.
    EXPECT_GE(timedElapsed.load(), 150.0);
}

// ---- mutexes ----

class Mutex : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(mutex_, nullptr); }
    void TearDown() override { sw_mutex_destroy(mutex_); }

    // Holds the mutex on another thread until release() or the end of the test.
    void holdElsewhere() {
        // The promise is shared with the holder thread, so it outlives this function while the
        // thread still uses it.
        auto locked = std::make_shared<std::promise<void>>();
        auto lockedFuture = locked->get_future();
        holder_ = std::thread([this, locked] {
            EXPECT_EQ(sw_mutex_lock(mutex_, -1), 0);
            locked->set_value();
            // The holder stays blocked on release_ until release() gives it a token, then unlocks;
            // release() joins it.
            sw_signal_wait(release_, -1);
            sw_mutex_unlock(mutex_);
        });
        // Returns only once the holder has the mutex, so a measurement that follows never starts
        // on a free mutex.
        lockedFuture.wait();
    }
    void release() {
        sw_signal_give(release_);
        holder_.join();
    }

    MutexHandle mutex_ = sw_mutex_create();
    SemaphoreHandle release_ = sw_signal_create();
    std::thread holder_;

    // Every test that calls holdElsewhere calls release before it ends, so holder_ is joined by
    // the time this runs.
    ~Mutex() override { sw_signal_destroy(release_); }
};

TEST_F(Mutex, FreeMutexIsTakenAtOnceWhateverTheTimeout) {
    // -1 is the untimed lock; none of the four may wait when the mutex is free.
    for (int ms : {0, 1, 9000, -1}) {
        const double quickest = QuickestOf(3, [&] {
            Stopwatch sw;
            EXPECT_EQ(sw_mutex_lock(mutex_, ms), 0) << ms;
            const double took = sw.ms();
            EXPECT_EQ(sw_mutex_unlock(mutex_), 0);
            return took;
        });
        EXPECT_LT(quickest, 50) << ms;
    }
}

TEST_F(Mutex, RelockingFromTheHolderIsAnErrorNotADeadlock) {
    SKIP_LOCK_MISUSE_UNDER_TSAN();
    ASSERT_EQ(sw_mutex_lock(mutex_, -1), 0);
    // The untimed relock returns the EDEADLK code itself rather than -1.
    EXPECT_EQ(sw_mutex_lock(mutex_, -1), EDEADLK);
    errno = 4711;
    Stopwatch sw;
    // The timed relock answers -1 at once, within kLateMs, instead of waiting the 5000 ms.
    EXPECT_EQ(sw_mutex_lock(mutex_, 5000), -1);
    EXPECT_LT(sw.ms(), testutil::kLateMs) << "refused, not timed out";
    EXPECT_EQ(errno, 4711) << "timed locks leave errno alone";
    EXPECT_EQ(sw_mutex_unlock(mutex_), 0);
}

TEST_F(Mutex, UnlockResults) {
    SKIP_LOCK_MISUSE_UNDER_TSAN();
    // A null mutex answers 0.
    EXPECT_EQ(sw_mutex_unlock(nullptr), 0);
    // Unlocking a mutex nobody holds answers EPERM.
    EXPECT_EQ(sw_mutex_unlock(mutex_), EPERM) << "not locked";
    holdElsewhere();
    EXPECT_EQ(sw_mutex_unlock(mutex_), EPERM) << "held by another thread";
    release();
}

TEST_F(Mutex, TimedLockWaitsItsWholeTimeForAHeldMutex) {
    holdElsewhere();
    // A deadline counted from the current whole second would give up early (a
    // sub-second lock at once); every one of these must wait at least its time.
    for (const TimeOutCase& c : {TimeOutCase{0, 20.0}, TimeOutCase{40, 60.0}, TimeOutCase{500, 550.0}}) {
        const double quickest = QuickestOf(3, [&] {
            Stopwatch sw;
            EXPECT_EQ(sw_mutex_lock(mutex_, c.ms), -1) << c.ms;
            const double elapsed = sw.ms();
            EXPECT_GE(elapsed, c.ms) << c.ms;
            return elapsed;
        });
        EXPECT_LT(quickest, c.below) << c.ms;
    }
    release();
}

TEST_F(Mutex, TimedLockGetsAMutexReleasedInTime) {
    holdElsewhere();
    Stopwatch sw;  // before the releaser starts its sleep
    std::thread releaser([this] {
        sleepMs(50);
        release();
    });
    EXPECT_EQ(sw_mutex_lock(mutex_, 2000), 0);
    const double elapsed = sw.ms();
    releaser.join();
    // At least the releaser's 50 ms sleep, since the stopwatch started first.
    EXPECT_GE(elapsed, 50.0);
    EXPECT_LT(elapsed, 1500.0);
    EXPECT_EQ(sw_mutex_unlock(mutex_), 0);
}

// ---- read/write locks ----

class RwLock : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(lock_, nullptr); }
    void TearDown() override { sw_rwlock_destroy(lock_); }

    // Holds the lock (read or write) on another thread until the returned function runs.
    std::function<void()> holdElsewhere(bool write) {
        // release is fulfilled by the returned function; its shared future is copied into the
        // thread, which waits on it.
        auto release = std::make_shared<std::promise<void>>();
        auto locked = std::make_shared<std::promise<void>>();
        auto lockedFuture = locked->get_future();
        auto released = release->get_future().share();
        auto th = std::make_shared<std::thread>([this, write, locked, released] {
            EXPECT_EQ(write ? sw_rwlock_wrlock(lock_, -1) : sw_rwlock_rdlock(lock_, -1), 0);
            locked->set_value();
            released.wait();
            sw_rwlock_unlock(lock_);
        });
        lockedFuture.wait();
        // Calling the returned function releases the lock and joins the thread; every test calls
        // it before ending.
        return [release, th] {
            release->set_value();
            th->join();
        };
    }

    RwLockHandle lock_ = sw_rwlock_create();
};

TEST_F(RwLock, ReadersShareTheLock) {
    auto release = holdElsewhere(false);
    // Both a zero-timeout and an untimed read lock succeed while another thread holds the lock for
    // reading.
    EXPECT_EQ(sw_rwlock_rdlock(lock_, 0), 0);
    EXPECT_EQ(sw_rwlock_unlock(lock_), 0);
    EXPECT_EQ(sw_rwlock_rdlock(lock_, -1), 0);
    EXPECT_EQ(sw_rwlock_unlock(lock_), 0);
    release();
}

TEST_F(RwLock, WriterIsRefusedWhileAReaderHolds) {
    auto release = holdElsewhere(false);
    const double quickest = QuickestOf(3, [&] {
        Stopwatch sw;
        // The writer waits its full 500 ms while the reader holds, then fails with -1.
        EXPECT_EQ(sw_rwlock_wrlock(lock_, 500), -1);
        const double elapsed = sw.ms();
        EXPECT_GE(elapsed, 500.0);
        return elapsed;
    });
    EXPECT_LT(quickest, 550.0);
    release();
    // Once the reader is gone, a zero-timeout write lock succeeds at once.
    EXPECT_EQ(sw_rwlock_wrlock(lock_, 0), 0);
    EXPECT_EQ(sw_rwlock_unlock(lock_), 0);
}

TEST_F(RwLock, ReaderIsRefusedWhileAWriterHolds) {
    auto release = holdElsewhere(true);
    for (int ms : {0, 120}) {
        Stopwatch sw;
        EXPECT_EQ(sw_rwlock_rdlock(lock_, ms), -1) << ms;
        EXPECT_GE(sw.ms(), ms) << ms;
    }
    // A writer on the main thread is refused as well.
    EXPECT_EQ(sw_rwlock_wrlock(lock_, 0), -1);
    release();
    // After release, the read lock succeeds within its 100 ms.
    EXPECT_EQ(sw_rwlock_rdlock(lock_, 100), 0);
    EXPECT_EQ(sw_rwlock_unlock(lock_), 0);
}

TEST_F(RwLock, UntimedWriteRelockReturnsThePlatformError) {
    SKIP_LOCK_MISUSE_UNDER_TSAN();
    ASSERT_EQ(sw_rwlock_wrlock(lock_, -1), 0);
    // The untimed write relock returns EDEADLK itself, while a timed one answers -1.
    EXPECT_EQ(sw_rwlock_wrlock(lock_, -1), EDEADLK);
    EXPECT_EQ(sw_rwlock_wrlock(lock_, 50), -1);
    EXPECT_EQ(sw_rwlock_unlock(lock_), 0);
}

}  // namespace
