#include "photo/hanging_save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/child.h"
#include "common/driver_log_capture.h"
#include "photo/photo_support.h"
#include "photo/seams.h"
#include "takephoto/photo_core.h"

namespace phototest {

namespace {

using std::chrono::milliseconds;

constexpr size_t kBmpBytes = 54 + 256 * 160 * 3;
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

// One photo whose save hangs until after the call returned; how long the call took,
// counted from the moment grabbing started, which is before its wait began.
milliseconds hangOnce(const MakerUnderTest& maker, const std::string& dir, const std::string& lockPath) {
    const std::string path = dir + "/stuck.bmp";
    StuckFile stuck(path, milliseconds(20000));
    EXPECT_EQ(maker.takePhoto(path, kTimeoutSeconds), maker.timedOut);
    const auto returned = std::chrono::steady_clock::now();
    const auto took = std::chrono::duration_cast<milliseconds>(returned - maker.callAt("StartGrabbing"));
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

void CheckSavesThatHang(const MakerUnderTest& maker, const std::string& dir, const std::string& lockPath) {
    const int rounds = HangRounds();
    Footprint before;
    milliseconds quickest = milliseconds::max(), slowest{0};
    for (int round = 0; round <= rounds; ++round) {
        SCOPED_TRACE(Format("round %d", round));
        maker.plugCamera();
        testlog::Clear();
        photoseams::Reset();  // what the seams record adds up too
        if (round == 1) before = TakeFootprint();
        const milliseconds took = hangOnce(maker, dir, lockPath);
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

void CheckSaveFreedAsTheCallGivesUp(const MakerUnderTest& maker, const std::string& dir,
                                    const std::string& lockPath) {
    maker.plugCamera();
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
