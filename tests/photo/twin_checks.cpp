#include "photo/twin_checks.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "common/child.h"
#include "common/driver_log_capture.h"
#include "common/late.h"
#include "photo/photo_support.h"
#include "photo/seams.h"
#include "takephoto/photo_core.h"

namespace phototest {

namespace {

using std::chrono::milliseconds;

constexpr size_t kBmpBytes = 54 + 256 * 160 * 3;  // more than a pipe takes
constexpr int kTimeoutSeconds = 1;
// The caller's time-out, then as long as a photo thread gets to stop.
constexpr milliseconds kCallBound{kTimeoutSeconds * 1000 + 3000};

// The photo's rest done: its lock released last, and its thread through.
bool finished(const std::string& lockPath) {
    return WaitUntil([&] { return takephoto::FinishesUnderWay() == 0; }, milliseconds(10000)) &&
           !std::filesystem::exists(lockPath);
}

std::vector<std::string> timeOutLine(const MakerUnderTest& maker) {
    return {Format("[%s] 拍照过程-等待超时!!", maker.tag)};
}

// The maker's camera with a picture more than a pipe takes.
void plugLargeCamera(const MakerUnderTest& maker) {
    camsim::CameraSpec spec = maker.camera();
    spec.width = 256;
    spec.height = 160;
    maker.plug(spec);
}

milliseconds since(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<milliseconds>(to - from);
}

// When the time-out line was written, by the logging thread's clock (the epoch before).
class TimeOutLineAt final {
public:
    TimeOutLineAt() {
        testlog::SetHook([this](const testlog::Record& r) {
            if (r.message.find("拍照过程-等待超时") != std::string::npos)
                at_ = std::chrono::steady_clock::now();
        });
    }
    ~TimeOutLineAt() { testlog::SetHook(nullptr); }
    TimeOutLineAt(const TimeOutLineAt&) = delete;
    TimeOutLineAt& operator=(const TimeOutLineAt&) = delete;
    std::chrono::steady_clock::time_point Get() const { return at_.load(); }

private:
    std::atomic<std::chrono::steady_clock::time_point> at_{};
};

// The time-outs (ms) the calling thread asked of its semaphore waits since the seams'
// reset, in order.
std::vector<int32_t> waitsOfThisThread() {
    std::vector<int32_t> asked;
    for (const auto& w : photoseams::WaitsAsked())
        if (pthread_equal(w.thread, pthread_self())) asked.push_back(w.ms);
    return asked;
}

// One photo whose save hangs until after the call returned; how long the call took,
// counted from the moment grabbing started, which is before its wait began.
// `hangOn`: how long the save hangs on after the call returned, at least.
milliseconds hangOnce(const MakerUnderTest& maker, const std::string& dir, const std::string& lockPath,
                      milliseconds hangOn) {
    const std::string path = dir + "/stuck.bmp";
    StuckFile stuck(path, milliseconds(20000));
    EXPECT_EQ(maker.takePhoto(path, kTimeoutSeconds), maker.timedOut);
    const auto returned = std::chrono::steady_clock::now();
    const auto took = since(maker.callAt("StartGrabbing"), returned);
    EXPECT_GE(took, kCallBound);
    EXPECT_EQ(Messages("error"), timeOutLine(maker));

    // The save still hangs: the photo holds its camera and its lock.
    EXPECT_FALSE(stuck.ReleasedAt());
    EXPECT_EQ(WritersOn(path), std::vector<bool>{true});  // closed on exec
    EXPECT_TRUE(std::filesystem::exists(lockPath));
    EXPECT_EQ(maker.takePhoto(dir + "/second", 0), -2);
    EXPECT_EQ(testutil::Run(maker.probe).out, "-2\n");
    EXPECT_NE(maker.heldBySdk(), 0);
    EXPECT_EQ(takephoto::FinishesUnderWay(), 1);
    std::this_thread::sleep_until(returned + hangOn);

    EXPECT_EQ(stuck.Release(), kBmpBytes);  // the whole image: the save ended
    EXPECT_TRUE(finished(lockPath));
    EXPECT_EQ(maker.heldBySdk(), 0);
    EXPECT_TRUE(WritersOn(path).empty());
    const auto calls = maker.calls();
    const size_t n = maker.closingCalls.size();
    EXPECT_GE(calls.size(), n);
    if (calls.size() >= n) {
        EXPECT_EQ(std::vector<std::string>(calls.end() - n, calls.end()), maker.closingCalls);
    }
    return took;
}

}  // namespace

void CheckTimeOuts(const MakerUnderTest& maker, const std::string& dir) {
    // Noise only makes a photo late: every try holds the lower bounds, the quickest of
    // a few the upper ones.
    constexpr int kTries = 3;
    struct Case {
        int timeoutSeconds;
        int32_t readoutMs;  // the camera's frame comes this long after the trigger
        bool timesOut;
        milliseconds atLeast, waitAtMost, callAtMost;  // counted from grabbing's start
    } cases[] = {
        // The wait ends at the time-out line; the call a little later, once the photo
        // thread is stopped and the camera closed.
        {0, 1400, true, milliseconds(0), milliseconds(150), milliseconds(300)},
        {1, 2600, true, milliseconds(1000), milliseconds(1080), milliseconds(1250)},
        // The frame ends these, a loaded machine's allowance after its read-out at most.
        {-1, 1600, false, milliseconds(1600), milliseconds::max(), milliseconds(1600) + testutil::kLate},
        {4294968, 1000, false, milliseconds(1000), milliseconds::max(),
         milliseconds(1000) + testutil::kLate},  // x 1000 in 32 bits: 704 ms
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("time-out %d s", c.timeoutSeconds));
        milliseconds quickestWait = milliseconds::max(), quickestCall = milliseconds::max();
        for (int t = 0; t < kTries && (quickestWait > c.waitAtMost || quickestCall > c.callAtMost); ++t) {
            camsim::CameraSpec spec = maker.camera();
            spec.readoutMs = c.readoutMs;
            maker.plug(spec);
            testlog::Clear();
            photoseams::Reset();
            const std::string path = dir + "/t.bmp";
            std::chrono::steady_clock::time_point lineTime, returned;
            {
                const TimeOutLineAt lineAt;
                EXPECT_EQ(maker.takePhoto(path, c.timeoutSeconds), c.timesOut ? maker.timedOut : 0);
                returned = std::chrono::steady_clock::now();
                lineTime = lineAt.Get();
            }
            const auto grabbing = maker.callAt("StartGrabbing");
            const milliseconds call = since(grabbing, returned);
            EXPECT_GE(call, c.atLeast);
            quickestCall = std::min(quickestCall, call);
            if (c.timesOut) {
                const milliseconds wait = since(grabbing, lineTime);
                EXPECT_GE(wait, c.atLeast);
                quickestWait = std::min(quickestWait, wait);
                EXPECT_EQ(Messages("error"), timeOutLine(maker));
                EXPECT_TRUE(Files(dir).empty());
                // Its wait, then the photo thread's stop, each asked for exactly.
                EXPECT_EQ(waitsOfThisThread(), (std::vector<int32_t>{c.timeoutSeconds * 1000, 3000}));
            } else {
                quickestWait = milliseconds::min();
                EXPECT_TRUE(std::filesystem::exists(path));
                std::filesystem::remove(path);
            }
            EXPECT_EQ(maker.heldBySdk(), 0);
        }
        EXPECT_LE(quickestWait, c.waitAtMost);
        EXPECT_LE(quickestCall, c.callAtMost);
        if (c.timesOut)
            std::printf("%s, time-out %d s: wait %lld ms, call %lld ms from grabbing's start (quickest)\n",
                        maker.tag, c.timeoutSeconds, static_cast<long long>(quickestWait.count()),
                        static_cast<long long>(quickestCall.count()));
    }
}

void CheckThreadHungInATriggerIsEndedAfterItsStopTime(const MakerUnderTest& maker, const std::string& dir) {
    constexpr int kTries = 3;
    // From the time-out line, after which the stop begins, to the end of the trigger
    // call cut short; and the call, from grabbing's start, before its wait.
    constexpr milliseconds kStop{3000}, kCall{1000 + 3000}, kAllowed{250};
    milliseconds quickestStop = milliseconds::max(), quickestCall = milliseconds::max();
    for (int t = 0; t < kTries && (quickestStop > kStop + kAllowed || quickestCall > kCall + kAllowed); ++t) {
        camsim::CameraSpec spec = maker.camera();
        spec.deliversFrames = false;
        maker.plug(spec);
        maker.delayTrigger(20000);
        testlog::Clear();
        std::chrono::steady_clock::time_point lineTime;
        {
            const TimeOutLineAt lineAt;
            EXPECT_EQ(maker.takePhoto(dir + "/hang.bmp", 1), maker.timedOut);
            lineTime = lineAt.Get();
        }
        const milliseconds call = since(maker.callAt("StartGrabbing"), std::chrono::steady_clock::now());
        EXPECT_GE(call, kCall);
        quickestCall = std::min(quickestCall, call);
        const auto stalls = maker.stalls();
        ASSERT_EQ(stalls.size(), 1u);
        EXPECT_FALSE(stalls[0].ranOut);  // cut short: the thread was ended in it
        const milliseconds stop = since(lineTime, stalls[0].ended);
        EXPECT_GE(stop, kStop);
        quickestStop = std::min(quickestStop, stop);
        EXPECT_EQ(Messages("error"), timeOutLine(maker));
        EXPECT_EQ(maker.heldBySdk(), 0);
    }
    EXPECT_LE(quickestStop, kStop + kAllowed);
    EXPECT_LE(quickestCall, kCall + kAllowed);
}

void CheckSavesThatHang(const MakerUnderTest& maker, const std::string& dir, const std::string& lockPath) {
    const int rounds = HangRounds();
    const int threadsAtStart = TakeFootprint().threads;
    Footprint before;
    milliseconds quickest = milliseconds::max(), slowest{0};
    for (int round = 0; round <= rounds; ++round) {
        SCOPED_TRACE(Format("round %d", round));
        plugLargeCamera(maker);
        testlog::Clear();
        photoseams::Reset();  // what the seams record adds up too
        if (round == 1) {
            // The warm-up's finishing thread is detached: it may still be on its way out
            // (slow under a sanitizer) and must not count as the process's own.
            WaitUntil([&] { return TakeFootprint().threads <= threadsAtStart; }, milliseconds(5000));
            before = TakeFootprint();
        }
        // The first save hangs on past the time a photo thread gets to stop, so that one
        // stopped by force meets the save; the others come free soon after the call.
        const milliseconds took =
            hangOnce(maker, dir, lockPath, round == 0 ? milliseconds(3500) : milliseconds(0));
        if (round == 0) continue;  // warms up what the process makes once
        quickest = std::min(quickest, took);
        slowest = std::max(slowest, took);
    }
    EXPECT_LE(quickest, kCallBound + milliseconds(250));
    const Footprint after = SettledFootprint(before, milliseconds(5000));
    std::printf(
        "%d photos: calls took %lld to %lld ms; before: %d descriptors, %d threads, %zu heap bytes, "
        "%zu KiB resident; after: %d, %d, %zu, %zu\n",
        rounds, static_cast<long long>(quickest.count()), static_cast<long long>(slowest.count()),
        before.descriptors, before.threads, before.heapBytes, before.residentKiB, after.descriptors,
        after.threads, after.heapBytes, after.residentKiB);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_LE(after.heapBytes, before.heapBytes + kHeapNoiseBytes);
}

void CheckSaveOutlastingTheCallKeepsItsPath(const MakerUnderTest& maker, const std::string& dir,
                                            const std::string& lockPath) {
    maker.plug(maker.camera());
    // The save ends a second after the call gave up on it (1 s, then 3000 ms more).
    maker.delayEncoding(kTimeoutSeconds * 1000 + 3000 + 1000);
    const std::string name = dir + "/kept.bmp";
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    EXPECT_EQ(maker.takePhoto(path.data(), kTimeoutSeconds), maker.timedOut);
    std::fill(path.end() - 9, path.end() - 1, 'x');  // the caller's text, reused: "xxxxxxxx"
    EXPECT_EQ(takephoto::FinishesUnderWay(), 1);
    EXPECT_TRUE(finished(lockPath));
    EXPECT_EQ(Files(dir), std::vector<std::string>{"kept.bmp"});
    EXPECT_TRUE(Decode(name).has_value());
    EXPECT_EQ(maker.heldBySdk(), 0);
}

void CheckSaveFreedAsTheCallGivesUp(const MakerUnderTest& maker, const std::string& dir,
                                    const std::string& lockPath) {
    plugLargeCamera(maker);
    const std::string path = dir + "/freed.bmp";
    StuckFile stuck(path, milliseconds(20000));
    testlog::SetHook([&](const testlog::Record& r) {
        if (r.message.find("拍照过程-等待超时") != std::string::npos) stuck.RequestRelease();
    });
    EXPECT_EQ(maker.takePhoto(path, kTimeoutSeconds), maker.timedOut);
    testlog::SetHook(nullptr);
    EXPECT_EQ(stuck.Release(), kBmpBytes);
    EXPECT_TRUE(finished(lockPath));
    EXPECT_EQ(maker.heldBySdk(), 0);
    EXPECT_EQ(Messages("error"), timeOutLine(maker));
}

}  // namespace phototest
