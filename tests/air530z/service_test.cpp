// The air530z package: attempts, pauses and the one error record of ModuleInit, and
// the bridges' texts. The frame's exit flag and logger are stand-ins here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "air530z/air530z.h"
#include "air530z/air530z_driver.h"
#include "air530z/bridge.h"
#include "air530z/fake_serial.h"
#include "air530z/seams.h"
#include "baseapp/exit.h"
#include "baseapp/logger.h"
#include "common/driver_log_capture.h"
#include "common/late.h"

namespace {

struct AppRecord {
    baseapp::Level level;
    std::string message;
};

std::mutex g_mu;
std::vector<AppRecord> g_appRecords;
bool g_exit = false;

std::vector<AppRecord> AppRecords() {
    std::lock_guard lk(g_mu);
    return g_appRecords;
}

}  // namespace

namespace baseapp {

bool IsExit1() { return g_exit; }

Logger& AppLogger() {
    static Logger logger;
    return logger;
}

void Logger::Logf(Level level, const char*, int, const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::lock_guard lk(g_mu);
    g_appRecords.push_back({level, text});
}

}  // namespace baseapp

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The pauses between attempts, from the moments the attempts made their lock (the
// driver's first step), and the last one from the last attempt to the return: each the
// whole second; the quickest of them not a tenth longer (a loaded machine holds a
// sleeper back now and then, not every time).
void ExpectOneSecondPauses(const std::vector<Clock::time_point>& attempts, Clock::time_point returned,
                           bool pauseAfterTheLast) {
    std::vector<Clock::duration> pauses;
    for (size_t i = 1; i < attempts.size(); ++i) pauses.push_back(attempts[i] - attempts[i - 1]);
    if (pauseAfterTheLast) pauses.push_back(returned - attempts.back());
    ASSERT_FALSE(pauses.empty());
    for (size_t i = 0; i < pauses.size(); ++i) EXPECT_GE(pauses[i], 1000ms) << "pause " << i + 1;
    EXPECT_LT(*std::min_element(pauses.begin(), pauses.end()), 1100ms);
}

class Air530zService : public testing::Test {
protected:
    void SetUp() override {
        fakeserial::Reset();
        seams::Reset();
        testlog::Clear();
        g_exit = false;
        std::lock_guard lk(g_mu);
        g_appRecords.clear();
    }
    void TearDown() override {
        air530z::ModuleExit();
        fakeserial::Reset();
        seams::Reset();
    }
};

TEST_F(Air530zService, OpensOnTheFirstAttemptSilently) {
    air530z::ModuleInit();
    EXPECT_EQ(seams::LockCreations(), 1);
    EXPECT_TRUE(fakeserial::IsOpen());
    EXPECT_TRUE(AppRecords().empty());
    air530z::ModuleExit();
    EXPECT_FALSE(fakeserial::IsOpen());
}

TEST_F(Air530zService, LockFailingEveryTimeGivesFiveAttemptsAndOneRecord) {
    seams::FailLockCreations(100);
    air530z::ModuleInit();
    const Clock::time_point returned = Clock::now();
    EXPECT_EQ(seams::LockCreations(), 5);
    EXPECT_TRUE(fakeserial::Opens().empty());
    // A pause of 1 s after each attempt, the fifth included.
    ExpectOneSecondPauses(seams::LockCreationTimes(), returned, true);
    auto records = AppRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, baseapp::Level::Error);
    EXPECT_EQ(records[0].message,
              "[Air530Z] 错误: an error occurred while calling the C.Air530Z_ComInit function(-1)!!");
    EXPECT_EQ(testlog::Find("rwlock", "error").size(), 5u);
}

TEST_F(Air530zService, LockFailingTwiceOpensOnTheThirdAttempt) {
    seams::FailLockCreations(2);
    air530z::ModuleInit();
    const Clock::time_point returned = Clock::now();
    EXPECT_EQ(seams::LockCreations(), 3);
    ExpectOneSecondPauses(seams::LockCreationTimes(), returned, false);
    EXPECT_TRUE(fakeserial::IsOpen());
    EXPECT_TRUE(AppRecords().empty());
}

TEST_F(Air530zService, MissingPortGivesOneAttemptAndTheRecordAtOnce) {
    // No pause of the retries' second after the only attempt: in the quickest of three
    // far less than that.
    EXPECT_LT(testutil::QuickestOf(3,
                                   [] {
                                       fakeserial::Reset();
                                       fakeserial::FailOpens(100);
                                       {
                                           std::lock_guard lk(g_mu);
                                           g_appRecords.clear();
                                       }
                                       const auto start = Clock::now();
                                       air530z::ModuleInit();
                                       return Clock::now() - start;
                                   }),
              100ms)
        << "no 1 s pause";
    EXPECT_EQ(fakeserial::Opens().size(), 1u);
    auto records = AppRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message,
              "[Air530Z] 错误: an error occurred while calling the C.Air530Z_ComInit function(-2)!!");
}

TEST_F(Air530zService, ExitFlagAlreadySetMakesNoDriverCall) {
    g_exit = true;
    air530z::ModuleInit();
    EXPECT_EQ(seams::LockCreations(), 0);
    EXPECT_TRUE(fakeserial::Opens().empty());
    EXPECT_TRUE(AppRecords().empty());
    EXPECT_TRUE(testlog::Records().empty());
}

TEST_F(Air530zService, BridgesCarryTheCodeAndTheFunctionName) {
    fakeserial::FailOpens(1);
    auto r = air530z::air530Z_ComInit();
    EXPECT_EQ(r.code, -2);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().Message(),
              "an error occurred while calling the C.Air530Z_ComInit function(-2)");
    auto ok = air530z::air530Z_ComInit();
    EXPECT_EQ(ok.code, 0);
    EXPECT_TRUE(ok.status);
    EXPECT_TRUE(air530z::air530Z_ComExit());  // the driver's exit always gives 0
}

}  // namespace
