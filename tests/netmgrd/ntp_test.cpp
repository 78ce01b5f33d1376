// NTP against servers of the test's own on loopback (inside the sandbox, which owns
// port 123 there): the choice of answer, the validity rules, forged replies, the
// time-outs, the queries as the server sees them, and the time that `date -s` is
// given and when it runs. Nothing here is logged.
#include "netmgrd/ntp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baseapp/baseapp.h"
#include "common/app_log.h"
#include "common/child.h"
#include "fakes/fake_inet.h"
#include "netmgrd/net_test_util.h"
#include "netmgrd/targets.h"

namespace {

using namespace std::chrono_literals;
using fakeinet::NtpBehaviour;
using SteadyClock = std::chrono::steady_clock;
using nettest::LastLine;
using nettest::Since;

constexpr char kAllFailed[] = "所有NTP服务器请求失败或无有效时间";
constexpr double kNtpToUnix = 2208988800.0;

double RealNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}
double Seconds(netmgrd::WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }
netmgrd::WallTime Wall(double seconds) {
    return netmgrd::WallTime(
        std::chrono::duration_cast<netmgrd::WallTime::duration>(std::chrono::duration<double>(seconds)));
}

// One moment on both clocks: the monotonic moment read between two reads of the real
// clock, taken again until these lie within a millisecond (this thread held back
// between its reads would put the pair apart by that pause).
struct Moment {
    double real;
    SteadyClock::time_point mono;
};
Moment Now() {
    for (int attempt = 1;; ++attempt) {
        const double before = RealNow();
        const SteadyClock::time_point mono = SteadyClock::now();
        const double after = RealNow();
        if (after - before < 0.001 || attempt == 100) return {(before + after) / 2, mono};
    }
}

// What an answer says the server's clock reads, less what it reads, at one moment
// (seconds; positive: ahead).
double ErrorOf(const netmgrd::AccurateTime& t, double offset) {
    const Moment now = Now();
    return Seconds(t.At(now.mono)) - (now.real + offset);
}

// On a symmetric path an answer is right to within what scheduling adds, and that only
// puts it behind: the fake server stamps with the kernel's receive time, so a late
// reply or a late wake of the query thread makes the answer fall behind (by half the
// delay), and the query's send is noted once it has left. So every answer is held to
// the limit ahead, the best of a few to the limit behind. Wrong steps are off by
// seconds or by half a round trip of 0.8 s (HalfTheRoundTripIsAdded).
void ExpectServersTime(const std::function<baseapp::Result<netmgrd::AccurateTime>()>& ask, double offset,
                       const std::string& what = "the answer") {
    nettest::ExpectClockOnSomeTry(
        [&]() -> double {
            baseapp::Result<netmgrd::AccurateTime> t = ask();
            if (!t) {
                ADD_FAILURE() << what << ": " << t.error().Message();
                return NAN;
            }
            return ErrorOf(*t, offset);
        },
        what);
}

// The earliest moment the program's build time can stand for: its text has no zone,
// so it is read in the easternmost one, UTC+14.
double BuildTimeFloor() {
    struct tm tmv {};
    EXPECT_TRUE(strptime(baseapp::BuildTime, "%Y-%m-%dT%H:%M:%S", &tmv)) << baseapp::BuildTime;
    return static_cast<double>(timegm(&tmv)) - 14 * 3600;
}

class NtpTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("SANDBOX_DATE_LOG"), nullptr) << "runs inside tests/sandbox/sandbox-run";
        setenv("TZ", "UTC0", 1);
        tzset();
        applog::Start();
        applog::Clear();
    }
    void TearDown() override {
        setenv("TZ", "UTC0", 1);
        tzset();
        EXPECT_TRUE(applog::Records().empty()) << "NTP logs nothing:\n" << applog::Dump();
    }
    void Set(const std::string& addr, NtpBehaviour b) {
        std::lock_guard lk(mu_);
        policies_[addr] = b;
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
    ExpectServersTime([&] { return netmgrd::getAccurateTime(three_, 5s); }, 200);
}

TEST_F(NtpTest, SameStratumTheFirstToArriveWins) {
    Set("127.0.0.1", {.stratum = 2, .delay = 0.3, .offset = 100});
    Set("127.0.0.2", {.stratum = 2, .offset = 200});
    Set("127.0.0.3", {.stratum = 3, .offset = 300});
    ExpectServersTime([&] { return netmgrd::getAccurateTime(three_, 5s); }, 200);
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
        ExpectServersTime([] { return netmgrd::getAccurateTime({"127.0.0.1", "127.0.0.2"}, 5s); }, 200,
                          "beside stratum " + std::to_string(b.stratum));
        // Alone it gives the error, at once.
        const auto t0 = SteadyClock::now();
        auto alone = netmgrd::getAccurateTime({"127.0.0.1"}, 5s);
        ASSERT_FALSE(alone);
        EXPECT_EQ(alone.error().Message(), kAllFailed);
        EXPECT_LT(SteadyClock::now() - t0, 2500ms) << "no wait for the time-out";
    }
}

// A time before the program was built cannot be true (a server a few billion seconds
// off, or one that gives 1985): it takes no part, as an invalid answer does. The
// limit is the earliest moment the build time can stand for, taken on both sides.
TEST_F(NtpTest, ATimeBeforeTheProgramWasBuiltTakesNoPart) {
    const double floor = BuildTimeFloor();
    Set("127.0.0.2", {.stratum = 3, .offset = 100});
    // At the limit: a valid answer, and the lower stratum.
    Set("127.0.0.1", {.stratum = 1, .at = floor});
    auto t = netmgrd::getAccurateTime({"127.0.0.1", "127.0.0.2"}, 5s);
    ASSERT_TRUE(t);
    EXPECT_GE(Seconds(t->time), floor);
    EXPECT_LT(Seconds(t->time), floor + 1);
    const NtpBehaviour before[] = {
        {.stratum = 1, .at = floor - 0.001},
        {.stratum = 1, .offset = 3e9},  // its timestamp's seconds wrap round to 1985
    };
    for (const NtpBehaviour& b : before) {
        Set("127.0.0.1", b);
        ExpectServersTime([] { return netmgrd::getAccurateTime({"127.0.0.1", "127.0.0.2"}, 5s); }, 100,
                          "the next server's answer");
        auto alone = netmgrd::getAccurateTime({"127.0.0.1"}, 5s);
        ASSERT_FALSE(alone) << Seconds(alone->time);
        EXPECT_EQ(alone.error().Message(), kAllFailed);
    }
}

TEST_F(NtpTest, ForgedRepliesAreIgnored) {
    // Each server first sends an answer a year off: one with a wrong originate from
    // its own address, one with the right originate from another port.
    Set("127.0.0.1", {.stratum = 1, .delay = 0.2, .offset = 100, .forgeOriginate = true});
    Set("127.0.0.2", {.stratum = 1, .delay = 0.2, .offset = 100, .forgeSource = true});
    for (const char* server : {"127.0.0.1", "127.0.0.2"}) {
        ExpectServersTime([&] { return netmgrd::getAccurateTime({server}, 5s); }, 100, server);
    }
}

// The servers are asked at once and each query ends at the product's time-out: the
// error after one time-out of 5 s, never sooner, and below 5.5 s (the time-out 10 %
// longer) on some try of three (a loaded machine may wake the collector late, not on
// every try). Three time-outs one after the other would take 15 s.
TEST_F(NtpTest, AllSilentFailsAfterOneTimeOutNotThree) {
    nettest::ExpectWaitOnSomeTry(
        [&] {
            const int before = ntp_.Requests();
            const auto t0 = SteadyClock::now();
            auto t = netmgrd::getAccurateTime(three_, netmgrd::kNtpQueryTimeout);
            const double took = Since(t0);
            EXPECT_EQ(t ? std::string("a time") : t.error().Message(), kAllFailed);
            EXPECT_EQ(ntp_.Requests() - before, 3);
            return took;
        },
        5.0, 5.5, 3, "all silent");
}

// The time-out covers the whole query: a name that takes 3 s to resolve leaves 2 s
// for a server that never answers.
TEST_F(NtpTest, TheNameLookupComesOutOfTheTimeOut) {
    const std::string resolv = testutil::ReadFile("/etc/resolv.conf");  // the sandbox's overlay
    testutil::WriteFile("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:4 attempts:1\n");
    {
        fakeinet::FakeDns dns("127.0.0.1", 53, [] {
            return fakeinet::DnsBehaviour{.delay = 3.0, .hosts = {{"slow.test", {"127.0.0.4"}}}};
        });
        const auto t0 = SteadyClock::now();
        auto t = netmgrd::getAccurateTime({"slow.test"}, 5s);
        const double took = Since(t0);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().Message(), kAllFailed);
        EXPECT_GE(dns.Requests(), 1);
        EXPECT_EQ(ntp_.Requests(), 1) << "the name was resolved and the server asked";
        EXPECT_GE(took, 4.9);
        EXPECT_LT(took, 6.5);
    }
    testutil::WriteFile("/etc/resolv.conf", resolv);
}

TEST_F(NtpTest, NoServerListeningFailsAtOnce) {
    auto t = netmgrd::getAccurateTime({"127.0.0.1"}, 5s, 124);  // nobody on 124: refused
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message(), kAllFailed);
}

TEST_F(NtpTest, HalfTheRoundTripIsAdded) {
    Set("127.0.0.1", {.stratum = 2, .delay = 0.8, .offset = -50});
    // Without the half round trip the time would be 0.4 s behind, with the whole 0.4 s ahead.
    ExpectServersTime([] { return netmgrd::getAccurateTime({"127.0.0.1"}, 5s); }, -50);
}

// A server that holds the query between its receive and transmit stamps, on a path
// whose two ways differ: the hold comes off the round trip, and what is left of the
// path's difference is within half the round trip less the hold.
TEST_F(NtpTest, TheServersHoldComesOffAndAnUnevenPathStaysWithinHalfTheRoundTrip) {
    constexpr double kHold = 1.5;
    Set("127.0.0.1", {.stratum = 2, .delay = 0.4, .out = 0.35, .hold = kHold, .offset = 100});
    const auto t0 = SteadyClock::now();
    auto t = netmgrd::getAccurateTime({"127.0.0.1"}, 5s);
    const double exchange = Since(t0);  // as long as the query's own exchange, or longer
    ASSERT_TRUE(t);
    EXPECT_GE(exchange, kHold + 0.4);
    const double error = ErrorOf(*t, 100);
    const double bound = (exchange - kHold) / 2 + 0.001;
    std::printf("uneven path: error %.1f ms, bound %.1f ms\n", error * 1000, bound * 1000);
    EXPECT_LT(std::abs(error), bound);  // the hold left in would put it 0.75 s ahead
}

// Each query carries the wall clock's whole seconds and a fraction of its own, so an
// answer that echoes it can only come from a server that saw that query.
TEST_F(NtpTest, EachQueryCarriesTheClocksSecondsAndAFractionOfItsOwn) {
    for (const std::string& a : three_) Set(a, {.stratum = 2});
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(netmgrd::getAccurateTime(three_, 5s));
    const std::vector<fakeinet::NtpQuery> queries = ntp_.Queries();
    ASSERT_EQ(queries.size(), 6u);
    std::set<uint32_t> fractions;
    int onTheClock = 0;
    for (const fakeinet::NtpQuery& q : queries) {
        ASSERT_EQ(q.bytes.size(), 48u);
        EXPECT_EQ(q.bytes[0], (4 << 3) | 3) << "version 4, client mode";
        uint32_t secs = 0, frac = 0;
        for (int k = 0; k < 4; ++k) {
            secs = (secs << 8) | q.bytes[40 + k];
            frac = (frac << 8) | q.bytes[44 + k];
        }
        const double sent = secs - kNtpToUnix;
        EXPECT_LE(sent, q.arrived);
        EXPECT_GT(sent, q.arrived - 2);
        fractions.insert(frac);
        const double clockFrac = q.arrived - std::floor(q.arrived);
        onTheClock += std::abs(frac / 4294967296.0 - clockFrac) < 0.005;
    }
    EXPECT_EQ(fractions.size(), queries.size()) << "no two queries share a fraction";
    EXPECT_LE(onTheClock, 1) << "the fractions follow the clock";
}

TEST_F(NtpTest, HostNamesAreLookedUp) {
    {
        std::ofstream hosts("/etc/hosts", std::ios::app);  // the sandbox's overlay
        hosts << "127.0.0.3 ntp-three.test\n";
    }
    Set("127.0.0.3", {.stratum = 2, .offset = 300});
    ExpectServersTime([] { return netmgrd::getAccurateTime({"no-such-host.test", "ntp-three.test"}, 2s); }, 300);
}

// The time set: the server's time at the moment of setting, named to the second
// that begins as `date` runs; never ahead, behind only by what scheduling adds.
TEST_F(NtpTest, TimeSetWithOneFastAndOneSlowServerIsTheServersAsDateStarts) {
    Set("127.0.0.1", {.stratum = 2, .delay = 0.1, .offset = 1000.25});
    Set("127.0.0.2", {.stratum = 2, .delay = 4.9, .offset = 1000.25});
    nettest::LeanDate date;
    nettest::DateStart start;
    double collected = 0;
    const std::vector<double> errors = nettest::ExpectClockOnSomeTry(
        [&]() -> double {
            const auto t0 = SteadyClock::now();
            auto t = netmgrd::getAccurateTime({"127.0.0.1", "127.0.0.2"}, 5s);
            collected = Since(t0);
            if (!t) {
                ADD_FAILURE() << t.error().Message();
                return NAN;
            }
            EXPECT_GE(collected, 4.8);  // the collector waited for the slow one
            EXPECT_TRUE(netmgrd::SetSystemTime(*t));
            return nettest::TimeSetError(LastLine(date.Calls()), 1000.25);
        },
        "the time set", &start);
    RecordProperty("time_set_error_ms", std::to_string(errors.back() * 1000));
    std::printf("time set error: %.1f ms (collect %.2f s, try %zu)\n", errors.back() * 1000, collected,
                errors.size());
}

TEST_F(NtpTest, LocalTimeLayoutAtUtcPlus8) {
    setenv("TZ", "CST-8", 1);
    tzset();
    // 2024-01-02 12:00:00 UTC, right now: no wait, 20:00:00 local.
    const netmgrd::WallTime noon{std::chrono::seconds(1704196800)};
    const auto t0 = SteadyClock::now();
    ASSERT_TRUE(netmgrd::SetSystemTime(noon));
    EXPECT_LT(SteadyClock::now() - t0, 1s) << "no wait for a whole second";
    EXPECT_EQ(LastLine(std::getenv("SANDBOX_DATE_LOG")), "-s 2024-01-02 20:00:00");
}

// A time with a fraction of a second: `date` is named the next whole second and run
// as it begins, after 1 s less the fraction, against the server's clock at the moment
// the recorder started. A fraction near 0 (a wait of almost 1 s) shows a wait a tenth
// too long or too short; 0.3 and 0.7 show a wait of the fraction itself.
TEST_F(NtpTest, AFractionWaitsForTheNextWholeSecond) {
    constexpr double kNoon = 1704196800;  // 2024-01-02 12:00:00 UTC
    for (const double fraction : {0.05, 0.3, 0.7}) {
        nettest::LeanDate date;
        nettest::DateStart start;
        const std::string what = "a server clock at 12:00:00 + " + std::to_string(fraction) + " s";
        nettest::ExpectClockOnSomeTry(
            [&] {
                const Moment now = Now();
                EXPECT_TRUE(netmgrd::SetSystemTime(netmgrd::AccurateTime{Wall(kNoon + fraction), now.mono}));
                const std::string call = LastLine(date.Calls());
                EXPECT_THAT(call, testing::EndsWith("\t-s 2024-01-02 12:00:01")) << what;
                return nettest::TimeSetError(call, kNoon + fraction - now.real);
            },
            what, &start);
    }
}

// Setting the time takes turns: runs of `date` that would overlap if three callers
// went at once follow one another.
TEST_F(NtpTest, ConcurrentTimeSettingsTakeTurns) {
    nettest::LeanDate date;
    date.Hold(200ms);
    const netmgrd::WallTime whole = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([whole] { EXPECT_TRUE(netmgrd::SetSystemTime(whole)); });
    }
    for (std::thread& c : callers) c.join();
    std::vector<std::pair<double, double>> spans;
    std::istringstream in(testutil::ReadFile(date.Spans()));
    for (double start = 0, end = 0; in >> start >> end;) spans.emplace_back(start, end);
    ASSERT_EQ(spans.size(), 3u);
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) {
        EXPECT_GE(spans[i].first, spans[i - 1].second) << "date runs " << i - 1 << " and " << i << " overlap";
    }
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
