// NTP against servers of the test's own on loopback (inside the sandbox, which owns
// port 123 there): the choice of answer, the validity rules, forged replies, the
// time-outs, and the time that `date -s` is given and when it runs.
#include "netmgrd/ntp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "common/child.h"
#include "fakes/fake_inet.h"
#include "netmgrd/net_test_util.h"

namespace {

using namespace std::chrono_literals;
using fakeinet::NtpBehaviour;
using SteadyClock = std::chrono::steady_clock;
using nettest::LastLine;

constexpr char kAllFailed[] = "所有NTP服务器请求失败或无有效时间";

double RealNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}
double Seconds(netmgrd::WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// The time a "date -s YYYY-MM-DD hh:mm:ss" call names, read in the process's zone.
double NamedTime(const std::string& args) {
    struct tm tmv {};
    const std::string text = args.substr(args.find("-s ") + 3);
    EXPECT_TRUE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tmv)) << text;
    tmv.tm_isdst = -1;
    return static_cast<double>(mktime(&tmv));
}

class NtpTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("SANDBOX_DATE_LOG"), nullptr) << "runs inside tests/sandbox/sandbox-run";
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void Set(const std::string& addr, NtpBehaviour b) {
        std::lock_guard lk(mu_);
        policies_[addr] = b;
    }
    // The server's clock at `now` minus what the answer says it is.
    double ErrorAgainst(const netmgrd::AccurateTime& t, double offset) {
        const double server = RealNow() + offset;
        return Seconds(t.At(SteadyClock::now())) - server;
    }

    std::mutex mu_;
    std::map<std::string, NtpBehaviour> policies_;
    fakeinet::FakeNtp ntp_{"0.0.0.0", 123, [this](const std::string& dst) {
                               std::lock_guard lk(mu_);
                               auto it = policies_.find(dst);
                               return it == policies_.end() ? NtpBehaviour{.answer = false} : it->second;
                           }};
    const std::vector<std::string> three_ = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
};

TEST_F(NtpTest, LowerStratumWinsAlthoughItArrivesLater) {
    Set("127.0.0.1", {.stratum = 2, .offset = 100});
    Set("127.0.0.2", {.stratum = 1, .delay = 1.0, .offset = 200});
    Set("127.0.0.3", {.stratum = 3, .offset = 300});
    auto t = netmgrd::getAccurateTime(three_, 5s);
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_NEAR(ErrorAgainst(*t, 200), 0, 0.03);
}

TEST_F(NtpTest, SameStratumTheFirstToArriveWins) {
    Set("127.0.0.1", {.stratum = 2, .delay = 0.3, .offset = 100});
    Set("127.0.0.2", {.stratum = 2, .offset = 200});
    Set("127.0.0.3", {.stratum = 3, .offset = 300});
    auto t = netmgrd::getAccurateTime(three_, 5s);
    ASSERT_TRUE(t);
    EXPECT_NEAR(ErrorAgainst(*t, 200), 0, 0.03);
}

TEST_F(NtpTest, AnswersWithoutAUsableTimeTakeNoPart) {
    const NtpBehaviour invalid[] = {
        {.stratum = 0, .refId = 0x52415445, .offset = 100},  // kiss-o'-death "RATE"
        {.stratum = 6, .offset = 100},
        {.stratum = 16, .offset = 100},
        {.stratum = 1, .leap = 3, .offset = 100},  // unsynchronised
        {.stratum = 1, .offset = 100, .zeroTransmit = true},
    };
    for (const NtpBehaviour& b : invalid) {
        Set("127.0.0.1", b);
        Set("127.0.0.2", {.stratum = 5, .offset = 200});
        auto t = netmgrd::getAccurateTime({"127.0.0.1", "127.0.0.2"}, 5s);
        ASSERT_TRUE(t);
        EXPECT_NEAR(ErrorAgainst(*t, 200), 0, 0.03) << int(b.stratum);
        // Alone it gives the error, at once.
        const auto t0 = SteadyClock::now();
        auto alone = netmgrd::getAccurateTime({"127.0.0.1"}, 5s);
        ASSERT_FALSE(alone);
        EXPECT_EQ(alone.error().Message(), kAllFailed);
        EXPECT_LT(SteadyClock::now() - t0, 1s);
    }
}

TEST_F(NtpTest, ForgedRepliesAreIgnored) {
    // Each server first sends an answer a year off: one with a wrong originate from
    // its own address, one with the right originate from another port.
    Set("127.0.0.1", {.stratum = 1, .delay = 0.2, .offset = 100, .forgeOriginate = true});
    Set("127.0.0.2", {.stratum = 1, .delay = 0.2, .offset = 100, .forgeSource = true});
    for (const char* server : {"127.0.0.1", "127.0.0.2"}) {
        auto t = netmgrd::getAccurateTime({server}, 5s);
        ASSERT_TRUE(t) << server;
        EXPECT_NEAR(ErrorAgainst(*t, 100), 0, 0.03) << server;
    }
}

TEST_F(NtpTest, AllSilentFailsAfterOneTimeOutNotThree) {
    const auto t0 = SteadyClock::now();
    auto t = netmgrd::getAccurateTime(three_, 5s);
    const double took = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message(), kAllFailed);
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 7.0);
    EXPECT_EQ(ntp_.Requests(), 3);
}

TEST_F(NtpTest, NoServerListeningFailsAtOnce) {
    auto t = netmgrd::getAccurateTime({"127.0.0.1"}, 5s, 124);  // nobody on 124: refused
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message(), kAllFailed);
}

TEST_F(NtpTest, HalfTheRoundTripIsAdded) {
    Set("127.0.0.1", {.stratum = 2, .delay = 0.8, .offset = -50});
    auto t = netmgrd::getAccurateTime({"127.0.0.1"}, 5s);
    ASSERT_TRUE(t);
    // Without the half round trip the time would be 0.4 s behind.
    EXPECT_NEAR(ErrorAgainst(*t, -50), 0, 0.03);
}

TEST_F(NtpTest, HostNamesAreLookedUp) {
    {
        std::ofstream hosts("/etc/hosts", std::ios::app);  // the sandbox's overlay
        hosts << "127.0.0.3 ntp-three.test\n";
    }
    Set("127.0.0.3", {.stratum = 2, .offset = 300});
    auto t = netmgrd::getAccurateTime({"no-such-host.test", "ntp-three.test"}, 2s);
    ASSERT_TRUE(t);
    EXPECT_NEAR(ErrorAgainst(*t, 300), 0, 0.03);
}

// The time set: the server's time at the moment of setting, named to the second
// that begins as `date` runs.
TEST_F(NtpTest, TimeSetIsWithin50msWithOneFastAndOneSlowServer) {
    Set("127.0.0.1", {.stratum = 2, .delay = 0.1, .offset = 1000.25});
    Set("127.0.0.2", {.stratum = 2, .delay = 4.9, .offset = 1000.25});
    const auto t0 = SteadyClock::now();
    auto t = netmgrd::getAccurateTime({"127.0.0.1", "127.0.0.2"}, 5s);
    const double collected = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    ASSERT_TRUE(t);
    EXPECT_GE(collected, 4.8);  // the collector waited for the slow one
    nettest::LeanDate date;
    ASSERT_TRUE(netmgrd::SetSystemTime(*t));
    const std::string call = LastLine(date.Calls());
    const double moment = std::stod(call.substr(0, call.find('\t')));
    const double error = NamedTime(call.substr(call.find('\t') + 1)) - (moment + 1000.25);
    RecordProperty("time_set_error_ms", std::to_string(error * 1000));
    std::printf("time set error: %.1f ms (collect %.2f s)\n", error * 1000, collected);
    EXPECT_LT(std::abs(error), nettest::TimeSetErrorLimit());
}

TEST_F(NtpTest, LocalTimeLayoutAtUtcPlus8) {
    setenv("TZ", "CST-8", 1);
    tzset();
    // 2024-01-02 12:00:00 UTC, right now: no wait, 20:00:00 local.
    const netmgrd::WallTime noon{std::chrono::seconds(1704196800)};
    const auto t0 = SteadyClock::now();
    ASSERT_TRUE(netmgrd::SetSystemTime(noon));
    EXPECT_LT(SteadyClock::now() - t0, 500ms);
    EXPECT_EQ(LastLine(std::getenv("SANDBOX_DATE_LOG")), "-s 2024-01-02 20:00:00");
}

TEST_F(NtpTest, AFractionWaitsForTheNextWholeSecond) {
    const netmgrd::WallTime t{std::chrono::seconds(1704196800) + 700ms};
    const auto t0 = SteadyClock::now();
    ASSERT_TRUE(netmgrd::SetSystemTime(t));
    const double waited = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    EXPECT_EQ(LastLine(std::getenv("SANDBOX_DATE_LOG")), "-s 2024-01-02 12:00:01");
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 0.6);
}

TEST_F(NtpTest, DateFailuresCarryTheErrorAndTheOutput) {
    testutil::TempDir dir;
    const std::string oldPath = std::getenv("PATH");
    // Missing from the search path: empty output.
    setenv("PATH", dir.Path().c_str(), 1);
    // (Under emulation posix_spawnp's vfork runs as a fork: the failed start then only
    // shows as status 127.)
    if (!testutil::Emulated()) {
        auto missing = netmgrd::SetSystemTime(netmgrd::WallTime{std::chrono::seconds(1704196800)});
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().Message(), "exec: \"date\": executable file not found in $PATH, output: ");
    }
    // Rejecting its argument.
    testutil::WriteFile(dir / "date", "#!/bin/sh\necho \"date: invalid date '$2'\" >&2\nexit 1\n");
    chmod((dir / "date").c_str(), 0755);
    auto rejected = netmgrd::SetSystemTime(netmgrd::WallTime{std::chrono::seconds(1704196800)});
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().Message(),
              "exit status 1, output: date: invalid date '2024-01-02 12:00:00'\n");
}

}  // namespace
