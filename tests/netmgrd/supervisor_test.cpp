// The uplink supervisor's decisions on a fake clock, with fake links, modem, probes
// and NTP: cycle delays, uplink switches, synchronisation due or not, offline time
// and re-activation, the log lines, WaitAllOK.
#include "netmgrd/supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "baseapp/logger.h"

namespace {

struct AppRecord {
    baseapp::Level level;
    std::string message;
};
std::mutex g_mu;
std::vector<AppRecord> g_records;

}  // namespace

// The frame's logger, kept in memory.
namespace baseapp {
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
    g_records.push_back({level, text});
}
}  // namespace baseapp

namespace {

using namespace std::chrono_literals;
using baseapp::Level;
using netmgrd::NetType;
using netmgrd::ProbeFlags;
using testing::ElementsAre;
using ms = std::chrono::milliseconds;

constexpr int64_t kSec = 1'000'000'000;

// Time moves only when the supervisor waits or sleeps, or when a test moves it.
class FakeClock final : public netmgrd::SupervisorClock {
public:
    std::chrono::nanoseconds mono{1000 * kSec};
    int64_t wall = 1'700'000'000 * kSec;
    std::vector<ms> waits, sleeps;
    std::function<void(const std::string&)> note;
    bool exitClosed = false;
    size_t maxWaits = 1000;  // waits that end with the timer; the next one with the exit channel

    std::chrono::steady_clock::time_point Now() override {
        return std::chrono::steady_clock::time_point(mono);
    }
    int64_t WallNanos() override { return wall; }
    void Advance(std::chrono::nanoseconds d) {
        mono += d;
        wall += d.count();
    }
    void Sleep(ms d) override {
        sleeps.push_back(d);
        note("sleep " + std::to_string(d.count()));
        Advance(d);
    }
    bool WaitExit(ms d) override {
        if (exitClosed) return true;
        waits.push_back(d);  // the delay the timer was armed with
        if (waits.size() > maxWaits) return true;
        note("wait " + std::to_string(d.count()));
        Advance(d);
        return false;
    }
};

class FakeModem final : public netmgrd::CellularModem {
public:
    std::function<void(const std::string&)> note;
    bool cable = true;
    bool starts = true;
    const char* MakerText() const override { return "合宙"; }
    void Stop4GNetwork() override { note("stop4g"); }
    baseapp::Result<bool> Is4GCableConnected() override {
        note("cable4g");
        return cable;
    }
    bool Start4GNetwork() override {
        note("start4g");
        return starts;
    }
    void ModuleExit() override { note("modem-exit"); }
    bool ModuleInit(bool force) override {
        note(force ? "modem-init(true)" : "modem-init(false)");
        return false;
    }
};

class FakeEffects final : public netmgrd::SupervisorEffects {
public:
    std::vector<std::string> events;
    FakeClock clock;
    FakeModem modem;
    bool hasModem = true;
    bool cable = false;
    bool cableError = false;
    bool eth0Opens = true;
    // Per cycle: the probe flags and the synchronisation's result (may move time).
    std::function<ProbeFlags()> probe = [] { return ProbeFlags{true, true, true, true}; };
    std::function<baseapp::Status()> sync = [] { return baseapp::Status{}; };
    bool inet = false, synced = false;
    bool syncedSeenBySync = false;

    FakeEffects() {
        clock.note = [this](const std::string& e) { events.push_back(e); };
        modem.note = clock.note;
    }
    baseapp::Result<bool> IsEth0CableConnected() override {
        events.push_back("cable");
        if (cableError) return std::unexpected(baseapp::Error("启动网口\"eth0\"失败: boom"));
        return cable;
    }
    std::function<void()> openThrows = [] {};
    bool OpenEth0Net() override {
        events.push_back("open-eth0");
        openThrows();
        return eth0Opens;
    }
    void CloseEth0Net() override { events.push_back("close-eth0"); }
    baseapp::Status EnableEth0() override {
        events.push_back("enable-eth0");
        return {};
    }
    netmgrd::CellularModem* Modem() override { return hasModem ? &modem : nullptr; }
    ProbeFlags CheckNetwork() override {
        events.push_back("probe");
        return probe();
    }
    baseapp::Status SyncNTPTime() override {
        events.push_back("sync");
        syncedSeenBySync = synced;
        return sync();
    }
    bool InetAvailable() override { return inet; }
    void SetInetAvailable(bool on) override { inet = on; }
    bool NtpSynced() override { return synced; }
    void SetNtpSynced(bool on) override { synced = on; }

    size_t Count(const std::string& e) const {
        return static_cast<size_t>(std::count(events.begin(), events.end(), e));
    }
};

std::vector<AppRecord> Records() {
    std::lock_guard lk(g_mu);
    return g_records;
}
std::vector<std::string> Messages(Level level) {
    std::vector<std::string> out;
    for (const AppRecord& r : Records()) {
        if (r.level == level) out.push_back(r.message);
    }
    return out;
}
size_t CountMessages(const std::string& needle) {
    size_t n = 0;
    for (const AppRecord& r : Records()) n += r.message.find(needle) != std::string::npos;
    return n;
}

constexpr ProbeFlags kReachable{true, true, true, false};    // HTTP failed alone
constexpr ProbeFlags kUnreachable{false, true, true, true};  // DNS failed

class SupervisorTest : public testing::Test {
protected:
    void SetUp() override {
        std::lock_guard lk(g_mu);
        g_records.clear();
    }
    FakeEffects fx;
    netmgrd::Supervisor sup{fx, fx.clock};

    // Runs the service thread's body for `cycles` cycles.
    void RunCycles(size_t cycles) {
        fx.clock.maxWaits = cycles;
        sup.serviceRun();
    }
};

TEST(NetTypeText, NamesEachUplinkAndUnknownOtherwise) {
    EXPECT_STREQ(netmgrd::NetTypeText(NetType::None), "未知");
    EXPECT_STREQ(netmgrd::NetTypeText(NetType::Wired), "有线");
    EXPECT_STREQ(netmgrd::NetTypeText(NetType::Cellular), "蜂窝");
    EXPECT_STREQ(netmgrd::NetTypeText(static_cast<NetType>(7)), "未知");
    EXPECT_STREQ(netmgrd::NetTypeText(static_cast<NetType>(-1)), "未知");
}

TEST_F(SupervisorTest, FirstCycleStartsOneSecondAfterTheOpeningEnded) {
    fx.cable = true;
    RunCycles(1);
    // The opening, then the 1 s timer, then the cycle's cable check.
    ASSERT_GE(fx.events.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(fx.events.begin(), fx.events.begin() + 6),
                ElementsAre("close-eth0", "stop4g", "cable", "open-eth0", "wait 1000", "cable"));
    EXPECT_EQ(sup.CurNetType(), NetType::Wired);
    EXPECT_THAT(Messages(Level::Info), testing::Contains("[NetworkManager] ✅ 有线网络已连接"));
}

TEST_F(SupervisorTest, DelaysCountFromTheEndOfEachCycle) {
    // Cycle 1 reachable, sync fails; cycle 2 reachable, sync succeeds; cycle 3 synced;
    // cycle 4 unreachable.
    int cycle = 0;
    fx.probe = [&] {
        ++cycle;
        fx.clock.Advance(3s);  // a cycle's own time comes on top of the delay
        return cycle == 4 ? kUnreachable : kReachable;
    };
    fx.sync = [&]() -> baseapp::Status {
        if (cycle == 1) return baseapp::Fail("所有NTP服务器请求失败或无有效时间");
        return {};
    };
    RunCycles(4);
    EXPECT_THAT(fx.clock.waits, ElementsAre(1000ms, 1000ms, 5000ms, 5000ms, 1000ms));
    EXPECT_EQ(fx.Count("sync"), 2u);  // the failed one is retried in the next cycle, not after
    EXPECT_THAT(Messages(Level::Error),
                ElementsAre("[NetworkManager] 同步NTP时间时有错误发生: 所有NTP服务器请求失败或无有效时间!!"));
    EXPECT_EQ(CountMessages("[NetworkManager] NTP时间已同步"), 1u);
    EXPECT_TRUE(fx.synced);  // unreachability leaves it
    EXPECT_FALSE(fx.inet);
    // Nothing else is said: one line per cycle, the opening's and the synchronisation's.
    const std::string line = "[NetworkManager] 联网类型: 蜂窝; 检测结果: DNS OK=true, PING OK=true, TCP OK=true, ";
    std::vector<std::string> all;
    for (const AppRecord& r : Records()) all.push_back(r.message);
    EXPECT_THAT(all, ElementsAre("[NetworkManager] ✅ 蜂窝网络已连接(合宙)", line + "HTTP OK=false",
                                 testing::HasSubstr("同步NTP时间时有错误发生"), line + "HTTP OK=false",
                                 "[NetworkManager] NTP时间已同步", line + "HTTP OK=false",
                                 "[NetworkManager] 联网类型: 蜂窝; 检测结果: DNS OK=false, PING OK=true, TCP "
                                 "OK=true, HTTP OK=true"));
}

TEST_F(SupervisorTest, CycleLineCarriesTheUplinkAndTheFourFlags) {
    fx.probe = [] { return ProbeFlags{true, true, true, false}; };
    RunCycles(1);
    EXPECT_THAT(Messages(Level::Info),
                testing::Contains(
                    "[NetworkManager] 联网类型: 蜂窝; 检测结果: DNS OK=true, PING OK=true, TCP OK=true, "
                    "HTTP OK=false"));
}

TEST_F(SupervisorTest, ReachableOnlyWhenDnsPingAndTcpPassed) {
    struct Case {
        ProbeFlags f;
        bool reachable;
    };
    const Case cases[] = {
        {{true, true, true, true}, true},     {{true, true, true, false}, true},  // HTTP alone: reachable
        {{false, true, true, true}, false},                                       // DNS failed
        {{true, true, false, true}, false},                                       // TCP failed
        {{true, true, false, false}, false},                                      // ping passed, TCP failed
        {{true, false, false, false}, false},
    };
    for (const Case& c : cases) {
        FakeEffects f;
        netmgrd::Supervisor s(f, f.clock);
        f.probe = [&] { return c.f; };
        EXPECT_EQ(s.RunCycle(), c.reachable ? 5000ms : 1000ms);
        EXPECT_EQ(f.inet, c.reachable);
        EXPECT_EQ(f.Count("sync"), c.reachable ? 1u : 0u);
    }
}

TEST_F(SupervisorTest, SyncDueOnceTheLastSuccessIsAnHourOldOnTheMonotonicClock) {
    int cycle = 0;
    fx.probe = [&] {
        ++cycle;
        if (cycle == 2) fx.clock.mono += 59min - 5s;  // 59 min after the success at the next look
        if (cycle == 3) fx.clock.mono += 1min - 5s;   // 60 min
        return kReachable;
    };
    // Each success moves the wall clock a day: the age is not measured on it.
    fx.sync = [&]() -> baseapp::Status {
        fx.clock.wall += 86400 * kSec;
        return {};
    };
    RunCycles(3);
    EXPECT_EQ(fx.Count("sync"), 2u);    // cycles 1 and 3
    EXPECT_FALSE(fx.syncedSeenBySync);  // cleared before the attempt
    EXPECT_TRUE(fx.synced);
}

TEST_F(SupervisorTest, FailedResyncLeavesTheFlagClearedAndRetriesOneSecondLater) {
    fx.synced = true;  // synchronised, but never in this run: due at once
    fx.sync = [] { return baseapp::Status(std::unexpected(baseapp::Error("x"))); };
    RunCycles(2);
    EXPECT_FALSE(fx.synced);
    EXPECT_EQ(fx.Count("sync"), 2u);
    EXPECT_THAT(fx.clock.waits, ElementsAre(1000ms, 1000ms, 1000ms));
}

TEST_F(SupervisorTest, SyncNotDueAfterFiftyNineMinutes) {
    FakeEffects f;
    netmgrd::Supervisor s(f, f.clock);
    f.probe = [] { return kReachable; };
    s.RunCycle();  // synchronised now
    f.clock.mono += 59min;
    f.clock.wall -= 3600 * kSec;  // a clock set backwards changes nothing
    EXPECT_EQ(s.RunCycle(), 5000ms);
    EXPECT_EQ(f.Count("sync"), 1u);
    f.clock.mono += 59s + 900ms;  // 59 min 59.9 s: still not due
    EXPECT_EQ(s.RunCycle(), 5000ms);
    EXPECT_EQ(f.Count("sync"), 1u);
    f.clock.mono += 100ms;  // exactly 1 h
    EXPECT_EQ(s.RunCycle(), 5000ms);
    EXPECT_EQ(f.Count("sync"), 2u);
}

TEST_F(SupervisorTest, ReactivationAtSixtySecondsOfflineNotBefore) {
    // Offline is measured on the wall clock from the first unreachable look.
    FakeEffects f;
    netmgrd::Supervisor s(f, f.clock);
    f.inet = true;
    f.probe = [] { return kUnreachable; };
    const int64_t t0 = f.clock.wall;
    s.RunCycle();  // the first unreachable cycle starts the count
    EXPECT_FALSE(f.inet);
    f.clock.wall = t0 + 59'900'000'000;  // 59.9 s
    s.RunCycle();
    EXPECT_EQ(f.Count("modem-exit"), 0u);
    EXPECT_EQ(CountMessages("网络长时间的断开"), 0u);
    f.clock.wall = t0 + 60 * kSec;
    f.events.clear();
    s.RunCycle();
    EXPECT_THAT(f.events, ElementsAre("cable", "probe", "modem-exit", "modem-init(true)", "close-eth0",
                                      "stop4g", "cable", "cable4g", "start4g", "sleep 500", "enable-eth0"));
    EXPECT_THAT(Messages(Level::Warn),
                testing::Contains("[NetworkManager] 网络长时间的断开, 尝试重新激活..."));
    // The count restarts when the re-activation ended.
    const int64_t t1 = f.clock.wall;
    f.clock.wall = t1 + 59 * kSec;
    s.RunCycle();
    EXPECT_EQ(f.Count("modem-exit"), 1u);
    f.clock.wall = t1 + 60 * kSec;
    s.RunCycle();
    EXPECT_EQ(f.Count("modem-exit"), 2u);
}

TEST_F(SupervisorTest, OfflineCountStartsAtTheFirstCycleNotAtThreadStart) {
    const int64_t start = fx.clock.wall;
    fx.modem.cable = false;
    fx.probe = [&] { return kUnreachable; };
    // The opening itself takes 100 s (a slow start); cycles are 1 s apart after it.
    fx.modem.note = [&](const std::string& e) {
        fx.events.push_back(e);
        if (e == "cable4g" && fx.clock.wall == start) fx.clock.Advance(100s);
    };
    RunCycles(62);
    // First cycle at start + 101 s; 60 s later is cycle 61.
    size_t cycles = 0, reactivatedAt = 0;
    for (const std::string& e : fx.events) {
        cycles += e == "probe";
        if (e == "modem-exit" && reactivatedAt == 0) reactivatedAt = cycles;
    }
    EXPECT_EQ(reactivatedAt, 61u);
    EXPECT_EQ(fx.Count("modem-exit"), 1u);
}

// A re-activation that throws (the modem's close or start, or the opening after it)
// still restarts the offline count: while the fault repeats, the modem is
// power-cycled every 60 s, not at every cycle 1 s apart.
TEST_F(SupervisorTest, AReactivationThatThrowsStillRestartsTheOfflineCount) {
    for (const std::string where : {"modem-exit", "modem-init(true)", "cable4g"}) {
        {
            std::lock_guard lk(g_mu);
            g_records.clear();
        }
        FakeEffects f;
        netmgrd::Supervisor s(f, f.clock);
        f.probe = [] { return kUnreachable; };
        std::vector<int64_t> reactivations;  // wall-clock moments
        const auto note = [&](const std::string& e) {
            f.events.push_back(e);
            if (e == "modem-exit") reactivations.push_back(f.clock.wall);
            if (e == where && !reactivations.empty()) throw std::runtime_error("port gone");
        };
        f.clock.note = note;
        f.modem.note = note;
        f.clock.maxWaits = 130;
        s.serviceRun();
        // The first unreachable cycle 1 s after the opening starts the count; cycles
        // follow 1 s apart.
        EXPECT_EQ(f.Count("probe"), 130u) << where;
        ASSERT_EQ(reactivations.size(), 2u) << where;
        EXPECT_EQ(reactivations[1] - reactivations[0], 60 * kSec) << where;
        EXPECT_EQ(CountMessages("网络长时间的断开, 尝试重新激活..."), 2u) << where;
        EXPECT_THAT(Messages(Level::Error), ElementsAre("[NetworkManager] 错误: port gone!!",
                                                        "[NetworkManager] 错误: port gone!!"))
            << where;
    }
}

TEST_F(SupervisorTest, UnreachableLeavesTheSyncFlag) {
    fx.synced = true;
    fx.inet = true;
    fx.probe = [] { return kUnreachable; };
    RunCycles(3);
    EXPECT_TRUE(fx.synced);
    EXPECT_FALSE(fx.inet);
    EXPECT_EQ(fx.Count("sync"), 0u);
}

TEST_F(SupervisorTest, CablePluggedSwitchesToWiredAndPulledBackToCellular) {
    // No cable at the opening (cellular); plugged during the wait before cycle 1,
    // pulled during the wait before cycle 2.
    fx.clock.note = [&](const std::string& e) {
        fx.events.push_back(e);
        if (e.rfind("wait", 0) == 0) fx.cable = fx.clock.waits.size() == 1;
    };
    RunCycles(3);
    const auto warns = Messages(Level::Warn);
    EXPECT_THAT(warns, ElementsAre("[NetworkManager] 检测到有线接入，切换到有线网络...",
                                   "[NetworkManager] 检测到有线断开，切换到蜂窝网络..."));
    EXPECT_EQ(sup.CurNetType(), NetType::Cellular);
    EXPECT_EQ(CountMessages("[NetworkManager] ✅ 蜂窝网络已连接(合宙)"), 2u);
    EXPECT_EQ(CountMessages("[NetworkManager] ✅ 有线网络已连接"), 1u);
    EXPECT_THAT(fx.clock.sleeps, ElementsAre(500ms, 500ms));
}

TEST_F(SupervisorTest, CableWithoutAddressFallsBackToCellularAndRetriesEveryCycle) {
    fx.cable = true;
    fx.eth0Opens = false;
    RunCycles(2);
    EXPECT_EQ(sup.CurNetType(), NetType::Cellular);
    EXPECT_EQ(CountMessages("检测到有线接入，切换到有线网络..."), 2u);
    EXPECT_EQ(fx.Count("open-eth0"), 3u);
    EXPECT_EQ(fx.Count("start4g"), 3u);
}

TEST_F(SupervisorTest, CableCheckErrorCountsAsNoCableAndIsNotLogged) {
    fx.cableError = true;
    sup.openNetwork();
    EXPECT_EQ(sup.RunCycle(), 5000ms);
    EXPECT_EQ(fx.Count("open-eth0"), 0u);
    EXPECT_EQ(sup.CurNetType(), NetType::Cellular);
    EXPECT_TRUE(Messages(Level::Error).empty());
    EXPECT_TRUE(Messages(Level::Warn).empty());
    EXPECT_EQ(CountMessages("eth0"), 0u);
}

TEST_F(SupervisorTest, CellularStartWithoutCarrierFailsWithoutPauseOrEth0) {
    fx.modem.cable = false;
    sup.openNetwork();
    EXPECT_THAT(fx.events, ElementsAre("close-eth0", "stop4g", "cable", "cable4g"));
    EXPECT_EQ(sup.CurNetType(), NetType::None);
    EXPECT_THAT(Messages(Level::Warn),
                ElementsAre("[NetworkManager] 当前无可用网络接口(有线/蜂窝均不可用)!"));
}

TEST_F(SupervisorTest, FailedCellularStartStillPausesAndRaisesEth0) {
    fx.modem.starts = false;
    sup.openNetwork();
    EXPECT_THAT(fx.events, ElementsAre("close-eth0", "stop4g", "cable", "cable4g", "start4g", "sleep 500",
                                       "enable-eth0"));
    EXPECT_EQ(sup.CurNetType(), NetType::None);
}

TEST_F(SupervisorTest, NoModemFoundReactivationOnlyLogsAndReopens) {
    fx.hasModem = false;
    fx.probe = [] { return kUnreachable; };
    fx.clock.note = [&](const std::string& e) {
        fx.events.push_back(e);
        if (e.rfind("wait", 0) == 0) fx.clock.wall += 30 * kSec;  // the waits last 30 s each
    };
    RunCycles(3);
    EXPECT_EQ(fx.Count("modem-exit") + fx.Count("stop4g") + fx.Count("cable4g"), 0u);
    EXPECT_EQ(CountMessages("网络长时间的断开, 尝试重新激活..."), 1u);
    EXPECT_EQ(CountMessages("当前无可用网络接口(有线/蜂窝均不可用)!"), 2u);  // the start and the re-opening
    EXPECT_EQ(sup.CurNetType(), NetType::None);
}

TEST_F(SupervisorTest, ExitDuringACycleLetsItFinishThenEnds) {
    fx.probe = [&] {
        fx.clock.exitClosed = true;  // the exit channel closes while probing
        return kReachable;
    };
    sup.serviceRun();
    EXPECT_EQ(fx.Count("probe"), 1u);
    EXPECT_EQ(fx.Count("sync"), 1u);  // the cycle ran to its end
    EXPECT_EQ(CountMessages("NTP时间已同步"), 1u);
    EXPECT_THAT(fx.clock.waits, ElementsAre(1000ms));
    EXPECT_EQ(fx.Count("close-eth0"), 1u);  // the links are left as they are
}

// Nothing ends the cycles but the exit channel: a fault thrown in a cycle is logged
// and the next cycle comes after the 1 s delay, whatever was thrown.
TEST_F(SupervisorTest, AFaultThrownInACycleIsLoggedAndTheCyclesGoOn) {
    struct Case {
        std::function<void()> raise;
        std::string record;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("no buffer space"); }, "[NetworkManager] 错误: no buffer space!!"},
        {[] { throw std::bad_alloc(); }, "[NetworkManager] 错误: std::bad_alloc!!"},
        {[] { throw 42; }, "[NetworkManager] 错误: 未知错误!!"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lk(g_mu);
            g_records.clear();
        }
        FakeEffects f;
        netmgrd::Supervisor s(f, f.clock);
        int cycle = 0;
        f.probe = [&] {
            if (++cycle == 2) c.raise();
            return kReachable;
        };
        f.clock.maxWaits = 4;
        s.serviceRun();
        EXPECT_EQ(cycle, 4) << c.record;
        EXPECT_THAT(f.clock.waits, ElementsAre(1000ms, 5000ms, 1000ms, 5000ms, 5000ms)) << c.record;
        EXPECT_THAT(Messages(Level::Error), ElementsAre(c.record));
        EXPECT_TRUE(f.inet && f.synced);  // the flags still follow the cycles
    }
}

TEST_F(SupervisorTest, AFaultThrownInTheOpeningIsLoggedAndTheFirstCycleFollows) {
    fx.cable = true;
    bool thrown = false;
    fx.openThrows = [&] {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("netlink socket closed");
        }
    };
    RunCycles(2);
    EXPECT_THAT(Messages(Level::Error), ElementsAre("[NetworkManager] 错误: netlink socket closed!!"));
    EXPECT_EQ(fx.clock.waits.front(), 1000ms);
    EXPECT_EQ(fx.Count("probe"), 2u);
    EXPECT_EQ(sup.CurNetType(), NetType::Wired);  // the first cycle saw the cable and opened it
}

// WaitAllOK looks at the flags, then every 50 ms until the deadline.
TEST(WaitAllOK, BothFlagsSetAnswersAtOnce) {
    FakeClock c;
    c.note = [](const std::string&) {};
    EXPECT_TRUE(netmgrd::WaitAllOK(
        10s, [] { return true; }, c));
    EXPECT_TRUE(c.sleeps.empty());
}

TEST(WaitAllOK, ZeroTimeOutAnswersFalseWithoutSleeping) {
    FakeClock c;
    c.note = [](const std::string&) {};
    EXPECT_FALSE(netmgrd::WaitAllOK(
        0ms, [] { return false; }, c));
    EXPECT_TRUE(c.sleeps.empty());
}

TEST(WaitAllOK, FalseAtTheDeadlineHavingLookedEvery50ms) {
    FakeClock c;
    c.note = [](const std::string&) {};
    int looks = 0;
    const auto t0 = c.Now();
    EXPECT_FALSE(netmgrd::WaitAllOK(
        10s, [&] { return ++looks, false; }, c));
    EXPECT_EQ(c.Now() - t0, 10s);
    EXPECT_EQ(c.sleeps.size(), 200u);
    EXPECT_EQ(looks, 201);
    for (ms s : c.sleeps) EXPECT_EQ(s, 50ms);
    // A deadline off the step: the last sleep is the rest.
    FakeClock c2;
    c2.note = [](const std::string&) {};
    EXPECT_FALSE(netmgrd::WaitAllOK(
        120ms, [] { return false; }, c2));
    EXPECT_THAT(c2.sleeps, ElementsAre(50ms, 50ms, 20ms));
}

TEST(WaitAllOK, TrueOnceTheFlagsComeUp) {
    FakeClock c;
    c.note = [](const std::string&) {};
    int looks = 0;
    EXPECT_TRUE(netmgrd::WaitAllOK(
        10s, [&] { return ++looks == 4; }, c));
    EXPECT_EQ(c.sleeps.size(), 3u);
}

}  // namespace
