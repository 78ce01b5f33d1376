// The steps both photo modules share: the settle rule, the file name, the wait for
// the result, and the lock file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/driver_log_capture.h"
#include "common/late.h"
#include "photo/photo_support.h"
#include "photo/seams.h"
#include "swapi/swsync.h"
#include "takephoto/photo_core.h"

namespace {

const char* const kVendors[] = {"Acme"};
const takephoto::Model kModel = {"CoreTest", "core_test.lock", kVendors, 1, "Acme"};

struct SettleCase {
    const char* name;
    std::vector<double> exposures;
    std::vector<int64_t> elapsedMs;  // per frame; the last value repeats
    int savedFrame;                  // 1-based; 0: none of the frames
};

int firstSaved(const SettleCase& c) {
    takephoto::SettleState state;
    for (size_t i = 0; i < c.exposures.size(); ++i) {
        const int64_t elapsed = c.elapsedMs[std::min(i, c.elapsedMs.size() - 1)];
        if (takephoto::SettleSaysSave(kModel, state, c.exposures[i], elapsed)) return static_cast<int>(i + 1);
    }
    return 0;
}

TEST(SettleRule, FourthOfARunWithin50usOrAnyFrameAfter179999ms) {
    const double nan = std::nan("");
    const SettleCase cases[] = {
        {"steady from the start", {5000, 5000, 5000, 5000, 5000, 5000}, {0}, 4},
        {"steps of exactly 50.0 count as settled", {1000, 1050, 1100, 1150, 1200}, {0}, 4},
        {"steps of 50.01 do not", {1000, 1050.01, 1100.02, 1150.03, 1150.03, 1150.03, 1150.03}, {0}, 7},
        {"a jump starts the run again", {1000, 1000, 1000, 5000, 5000, 5000, 5000}, {0}, 7},
        {"the first frame is compared with 0", {30, 30, 30, 30}, {0}, 4},
        {"a NaN breaks the run", {1000, 1000, 1000, nan, 1000, 1000, 1000, 1000}, {0}, 8},
        {"never settling: not at 179999 ms", {1000, 2000, 1000, 2000}, {0, 100, 179999}, 0},
        {"never settling: the frame at 180000 ms", {1000, 2000, 1000, 2000}, {0, 100, 179999, 180000}, 4},
        {"settling run cut short by the limit", {1000, 1000}, {0, 180000}, 2},
        {"the first frame after the limit", {1000}, {180000}, 1},
        {"a NaN after the limit is saved", {nan}, {180000}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(firstSaved(c), c.savedFrame) << c.name;
}

TEST(SettleRule, LogsExposureAndElapsedTime) {
    testlog::Clear();
    takephoto::SettleState state;
    EXPECT_FALSE(takephoto::SettleSaysSave(kModel, state, 5000.256, 179999));
    const auto lines = phototest::Messages("debug");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[CoreTest] +++GetOneFrame+++, 等待曝光完成, ExposureTime = 5000.26us, ElapsedTime = 179999ms");
    EXPECT_EQ(testlog::Records()[0].file, "takephoto");
}

TEST(FileName, ExtensionAppendedUnlessThePathHoldsItAnywhere) {
    struct Case {
        int format;
        const char* path;
        const char* name;
        bool allocates;
    } cases[] = {
        {1, "shot", "shot.bmp", true},         {1, "shot.BMP", "shot.BMP", false},
        {1, "shot.jpg", "shot.jpg.bmp", true}, {1, "a.bmp.old", "a.bmp.old", false},
        {2, "shot", "shot.jpg", true},         {2, "dir/x.JpG", "dir/x.JpG", false},
        {2, "a.bmp", "a.bmp.jpg", true},
    };
    for (const auto& c : cases) {
        photoseams::Reset();
        takephoto::FileName name;
        ASSERT_TRUE(name.Build(c.path, takephoto::ExtensionFor(c.format))) << c.path;
        EXPECT_STREQ(name.Get(), c.name);
        EXPECT_EQ(photoseams::PhotoAllocations(), c.allocates ? 1 : 0) << c.path;
    }
    EXPECT_STREQ(takephoto::ExtensionFor(1), ".bmp");
    EXPECT_STREQ(takephoto::ExtensionFor(2), ".jpg");
    for (int other : {0, 3, -1}) EXPECT_EQ(takephoto::ExtensionFor(other), nullptr) << other;
}

TEST(FileName, BufferRefused) {
    photoseams::Reset();
    photoseams::FailPhotoAllocations(0, 1);
    takephoto::FileName name;
    EXPECT_FALSE(name.Build("shot", ".bmp"));
    photoseams::Reset();
}

TEST(Wait, SecondsBecomeMillisecondsWithoutOverflow) {
    EXPECT_EQ(takephoto::TimeoutMs(0), 0);
    EXPECT_EQ(takephoto::TimeoutMs(1), 1000);
    EXPECT_EQ(takephoto::TimeoutMs(-1), -1000);
    EXPECT_EQ(takephoto::TimeoutMs(2147483), 2147483000);
    EXPECT_EQ(takephoto::TimeoutMs(2147484), INT32_MAX);
    EXPECT_EQ(takephoto::TimeoutMs(4294968), INT32_MAX);  // x 1000 would wrap to 704
    EXPECT_EQ(takephoto::TimeoutMs(INT_MAX), INT32_MAX);
    EXPECT_LT(takephoto::TimeoutMs(INT_MIN), 0);  // still for ever
}

TEST(Wait, TimeOutBeforeAnyClaimGivesTheTimeOutResult) {
    testlog::Clear();
    SemaphoreHandle done = sw_signal_create();
    takephoto::ResultSlot slot;
    const takephoto::Awaited awaited = takephoto::AwaitResult(kModel, slot, done, 0, -9);
    EXPECT_EQ(awaited.result, -9);
    EXPECT_FALSE(awaited.saveRunning);
    EXPECT_TRUE(slot.Claimed());  // a frame coming now is ignored
    EXPECT_EQ(phototest::Messages("error"), std::vector<std::string>{"[CoreTest] 拍照过程-等待超时!!"});
    sw_signal_destroy(done);
}

TEST(Wait, ASaveClaimedInTimeIsWaitedFor) {
    testlog::Clear();
    SemaphoreHandle done = sw_signal_create();
    takephoto::ResultSlot slot;
    ASSERT_TRUE(slot.Claim());
    std::thread saver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        slot.Deliver(-19, done);
    });
    const takephoto::Awaited awaited = takephoto::AwaitResult(kModel, slot, done, 0, -9);
    EXPECT_EQ(awaited.result, -19);
    EXPECT_FALSE(awaited.saveRunning);
    saver.join();
    EXPECT_TRUE(phototest::Messages("error").empty());
    sw_signal_destroy(done);
}

// A save that hangs (a stuck file system): the caller gets the time-out result the
// thread-stop bound (3000 ms, asked of the semaphore exactly so) after its own time ran
// out, not whenever the save ends, and hears that the save still runs. With a time-out
// of 0 the whole wait is that bound: at least 3000 ms on every try, the quickest of a
// few within a loaded machine's scheduling of it.
TEST(Wait, ASaveThatHangsIsWaitedFor3000msMore) {
    using std::chrono::milliseconds;
    const milliseconds quickest = testutil::QuickestWithin(3, milliseconds(3000 + 150), [] {
        testlog::Clear();
        photoseams::Reset();
        SemaphoreHandle done = sw_signal_create();
        takephoto::ResultSlot slot;
        EXPECT_TRUE(slot.Claim());
        // The save comes free after 15 s, so that a wait without bound fails instead of hanging.
        std::atomic<bool> returned{false};
        std::thread saver([&] {
            for (int i = 0; i < 1500 && !returned; ++i) std::this_thread::sleep_for(milliseconds(10));
            slot.Deliver(0, done);  // late: the semaphore is still there
        });
        const auto start = std::chrono::steady_clock::now();
        const takephoto::Awaited awaited = takephoto::AwaitResult(kModel, slot, done, 0, -9);
        const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
        returned = true;
        saver.join();
        EXPECT_EQ(awaited.result, -9);
        EXPECT_TRUE(awaited.saveRunning);
        EXPECT_GE(took, milliseconds(3000));
        std::vector<int32_t> asked;
        for (const auto& w : photoseams::WaitsAsked())
            if (pthread_equal(w.thread, pthread_self())) asked.push_back(w.ms);
        EXPECT_EQ(asked, (std::vector<int32_t>{0, 3000}));
        EXPECT_EQ(phototest::Messages("error"), std::vector<std::string>{"[CoreTest] 拍照过程-等待超时!!"});
        sw_signal_destroy(done);
        return took;
    });
    EXPECT_LE(quickest, milliseconds(3000 + 150));
}

TEST(Wait, ResultGivenInTime) {
    SemaphoreHandle done = sw_signal_create();
    takephoto::ResultSlot slot;
    ASSERT_TRUE(slot.Claim());
    slot.Deliver(0, done);
    EXPECT_EQ(takephoto::AwaitResult(kModel, slot, done, 1, -9).result, 0);
    EXPECT_FALSE(slot.Claim());
    sw_signal_destroy(done);
}

class LockFile : public ::testing::Test {
protected:
    void SetUp() override { path_ = phototest::LockFilePath(kModel.lockFileName); }
    void TearDown() override { EXPECT_FALSE(std::filesystem::exists(path_)); }
    std::string path_;
};

TEST_F(LockFile, HeldByOnePhotoAtATimeAndRemovedAfter) {
    std::filesystem::remove_all(std::filesystem::path(path_).parent_path());  // created when missing
    takephoto::PhotoLock first;
    ASSERT_EQ(first.Acquire(kModel.lockFileName), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(path_));
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(
        st.st_mode & 0777, 0666u & ~[] {
            mode_t m = umask(0);
            umask(m);
            return m;
        }());
    {
        takephoto::PhotoLock second;  // same process, its own open file
        EXPECT_EQ(second.Acquire(kModel.lockFileName), takephoto::kLockHeld);
        EXPECT_TRUE(std::filesystem::exists(path_));  // the holder's file stays
    }
    EXPECT_TRUE(std::filesystem::exists(path_));
    first.Release();
    EXPECT_FALSE(std::filesystem::exists(path_));
    takephoto::PhotoLock again;
    EXPECT_EQ(again.Acquire(kModel.lockFileName), 0);
}

TEST_F(LockFile, FileThatCannotBeOpenedGivesMinusOne) {
    std::filesystem::create_directories(path_);  // a directory in the lock file's place
    testlog::Clear();
    takephoto::PhotoLock lock;
    EXPECT_EQ(lock.Acquire(kModel.lockFileName), takephoto::kLockFileUnavailable);
    EXPECT_TRUE(testlog::Records().empty());
    std::filesystem::remove(path_);
}

// Photos that follow each other closely: the file is removed and created anew all the
// time, and a caller may lock a file its holder has just removed. Never two holders.
TEST_F(LockFile, NeverTwoHoldersWhileTheFileComesAndGoes) {
    constexpr int kThreads = 6;
    constexpr auto kRun = std::chrono::milliseconds(1500);
    std::atomic<int> holders{0}, maxHolders{0}, acquired{0}, refused{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                takephoto::PhotoLock lock;
                const int rc = lock.Acquire(kModel.lockFileName);
                if (rc != 0) {
                    ++refused;
                    continue;
                }
                ++acquired;
                const int now = ++holders;
                int seen = maxHolders;
                while (now > seen && !maxHolders.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                --holders;
                lock.Release();
            }
        });
    }
    // At least kRun, and on until the lock has changed hands often enough: a loaded
    // machine gives the threads fewer turns.
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kRun);
    while ((acquired.load() <= 100 || refused.load() == 0) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxHolders.load(), 1);
    EXPECT_GT(acquired.load(), 100);
    EXPECT_GT(refused.load(), 0);
}

}  // namespace
