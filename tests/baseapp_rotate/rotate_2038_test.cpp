// The rotating writer after January 2038: its wall clock runs in 2040 here, through a
// wrapped C library clock. On the board only a 64-bit time_t read in the writer's own
// code gives the right names and ages: the board's libstdc++ keeps a 32-bit one.
#include <time.h>

#include "baseapp_rotate/rotate_util.h"

#define RTU_CAT2(a, b) a##b
#define RTU_CAT(a, b) RTU_CAT2(a, b)
#define RTU_REAL_CLOCK RTU_CAT(__real_, RTU_WRAPPED_CLOCK)
#define RTU_WRAP_CLOCK RTU_CAT(__wrap_, RTU_WRAPPED_CLOCK)

namespace {

// 2040-02-29T12:00:00.250 UTC, past the signed 32-bit seconds range.
constexpr int64_t kLeapDay2040Ms = 2214129600250LL;
constexpr int64_t kDay = 24LL * 3600 * 1000;
int64_t g_monotonicStartMs = -1;

}  // namespace

extern "C" int RTU_REAL_CLOCK(clockid_t id, timespec* ts);

// CLOCK_REALTIME starts at the instant above and runs on with the monotonic clock;
// every other clock is the real one.
extern "C" int RTU_WRAP_CLOCK(clockid_t id, timespec* ts) {
    if (id != CLOCK_REALTIME) return RTU_REAL_CLOCK(id, ts);
    timespec mono{};
    RTU_REAL_CLOCK(CLOCK_MONOTONIC, &mono);
    const int64_t monoMs = static_cast<int64_t>(mono.tv_sec) * 1000 + mono.tv_nsec / 1000000;
    if (g_monotonicStartMs < 0) g_monotonicStartMs = monoMs;
    const int64_t ms = kLeapDay2040Ms + (monoMs - g_monotonicStartMs);
    ts->tv_sec = static_cast<time_t>(ms / 1000);
    ts->tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return 0;
}

namespace {

using namespace rotate_test;
using baseapp::RotatingFileWriter;

int64_t WallMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

using After2038 = ScratchDir;

TEST_F(After2038, TimeTypeHoldsTheDate) {
    static_assert(sizeof(time_t) == 8, "a 32-bit time_t ends in January 2038");
    EXPECT_GE(WallMs(), kLeapDay2040Ms);
}

TEST_F(After2038, BackupIsNamedWithTheRotationTime) {
    RotatingFileWriter w(Opts(10));
    ASSERT_TRUE(w.Write("0123456789"));
    const int64_t before = WallMs();
    ASSERT_TRUE(w.Write("next"));
    const int64_t after = WallMs();
    const auto backups = Backups(dir_);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].substr(0, 15), "app-2040-02-29T") << backups[0];
    EXPECT_GE(backups[0], BackupAt(before)) << backups[0];
    EXPECT_LE(backups[0], BackupAt(after)) << backups[0];
}

TEST_F(After2038, AgeLimitCountsFromTheRightDay) {
    const int64_t now = WallMs();
    const std::string young = BackupAt(now - 2 * kDay - 60'000), old = BackupAt(now - 4 * kDay - 60'000);
    WriteFile(dir_ / young, "2 days");
    WriteFile(dir_ / old, "4 days");
    RotatingFileWriter w(Opts(1000, false, 0, 3));
    ASSERT_TRUE(w.Write("start\n"));  // opening the file runs the cleaner
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(dir_ / old); }));
    w.Close();
    EXPECT_TRUE(fs::exists(dir_ / young));
}

}  // namespace
