// The module lifecycle of both packages, on their own tables with the bridges, the
// port's freeing, the monitor's body and the exit flag replaced by a scripted module:
// every row of the first-try table, the retry loop, the registration wait, the cached
// values, the monitor, the log lines, the locks, and the waits at their product values.
#include "modem/lifecycle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "air720u/internal.h"
#include "common/app_log.h"
#include "common/child.h"
#include "ec200u/internal.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// The scripted module behind the bridges. Every bridge call is recorded by name.
struct Script {
    std::deque<int32_t> initCodes;  // results of the next ComInit calls; 0 once empty
    std::vector<Clock::time_point> initTimes;
    baseapp::Result<std::string> imei = "866123456789012";
    baseapp::Result<std::string> rssi = "23";
    baseapp::Result<std::string> iccid = "89860321045710123456";
    baseapp::Result<bool> simReady = true;
    std::deque<int32_t> cregStates;  // results of the next Creg queries; then cregLater
    int32_t cregLater = 1;
    bool cregFails = false;
    int exitAfterChecks = -1;  // the exit flag reads true from this many checks on
    int exitChecks = 0;
    Calls calls;
    std::vector<std::pair<std::string, Clock::time_point>> times;  // each call's moment
    bool open = false;                                             // the channel as the module sees it
    int misuse = 0;  // starts on an open channel, queries on a closed one
};

std::mutex g_mu;
Script g;
modem::Lifecycle* g_lc = nullptr;

// Holds the first call of one bridge, when armed, until the test lets it go: the
// lifecycle is then caught in the middle of that step.
class Gate {
public:
    void Arm(const std::string& bridge) {
        std::lock_guard lk(mu_);
        at_ = bridge;
        held_ = open_ = false;
    }
    // Called by each fake bridge on entry (before the script's lock).
    void Pass(const char* bridge) {
        std::unique_lock lk(mu_);
        if (at_ != bridge || held_) return;
        held_ = true;
        cv_.notify_all();
        cv_.wait_for(lk, kHoldBound, [this] { return open_; });  // a failed test must not hang
    }
    bool WaitHeld(std::chrono::milliseconds timeout) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [this] { return held_; });
    }
    void Open() {
        std::lock_guard lk(mu_);
        open_ = true;
        at_.clear();
        cv_.notify_all();
    }

private:
    static constexpr auto kHoldBound = std::chrono::seconds(20);
    std::mutex mu_;
    std::condition_variable cv_;
    std::string at_;
    bool held_ = false;
    bool open_ = false;
};
Gate g_gate;

void Record(const char* name) {
    g.calls.push_back(name);
    g.times.emplace_back(name, Clock::now());
    const std::string n = name;
    if (n == "ComInit") {
        if (g.open) ++g.misuse;
    } else if (n == "ComExit") {
        g.open = false;
    } else if (n != "Repower" && n != "FreePort" && !g.open) {
        ++g.misuse;
    }
}

baseapp::Error FakeError(const char* what, int32_t code) {
    return baseapp::Error(std::string("fake ") + what + "(" + std::to_string(code) + ")");
}

modem::InitResult FakeComInit() {
    g_gate.Pass("ComInit");
    std::lock_guard lk(g_mu);
    Record("ComInit");
    g.initTimes.push_back(Clock::now());
    int32_t code = 0;
    if (!g.initCodes.empty()) {
        code = g.initCodes.front();
        g.initCodes.pop_front();
    }
    g.open = code == 0;
    if (code == 0) return {0, {}};
    return {code, std::unexpected(FakeError("ComInit", code))};
}
baseapp::Status FakeComExit() {
    g_gate.Pass("ComExit");
    std::lock_guard lk(g_mu);
    Record("ComExit");
    return {};
}
baseapp::Status FakeRepower() {
    g_gate.Pass("Repower");
    std::lock_guard lk(g_mu);
    Record("Repower");
    return {};
}
baseapp::Result<std::string> FakeGetIMEI() {
    g_gate.Pass("GetIMEI");
    std::lock_guard lk(g_mu);
    Record("GetIMEI");
    return g.imei;
}
baseapp::Result<int32_t> FakeGetCregState() {
    g_gate.Pass("Creg");
    std::lock_guard lk(g_mu);
    Record("Creg");
    if (g.cregFails) return std::unexpected(FakeError("Creg", -2));
    if (g.cregStates.empty()) return g.cregLater;
    const int32_t s = g.cregStates.front();
    g.cregStates.pop_front();
    return s;
}
baseapp::Result<std::string> FakeGetRSSI() {
    g_gate.Pass("CSQ");
    std::lock_guard lk(g_mu);
    Record("CSQ");
    return g.rssi;
}
baseapp::Result<bool> FakeIsSimReady() {
    g_gate.Pass("CPIN");
    std::lock_guard lk(g_mu);
    Record("CPIN");
    return g.simReady;
}
baseapp::Result<std::string> FakeGetICCID() {
    g_gate.Pass("ICCID");
    std::lock_guard lk(g_mu);
    Record("ICCID");
    return g.iccid;
}
void FakeFreePort() {
    g_gate.Pass("FreePort");
    std::lock_guard lk(g_mu);
    Record("FreePort");
}
bool FakeIsExit() {
    std::lock_guard lk(g_mu);
    ++g.exitChecks;
    return g.exitAfterChecks >= 0 && g.exitChecks > g.exitAfterChecks;
}
// The monitor's body, noting (among the moments, not the calls) when it begins.
void FakeMonitor(modem::StopEvent stop) {
    {
        std::lock_guard lk(g_mu);
        g.times.emplace_back("Monitor", Clock::now());
    }
    g_lc->Monitor(*stop);
}

const modem::ModuleBridges kFakeBridges = {FakeComInit,      FakeComExit, FakeRepower,    FakeGetIMEI,
                                           FakeGetCregState, FakeGetRSSI, FakeIsSimReady, FakeGetICCID};

struct Package {
    const char* name;
    const modem::LifecycleModel& (*model)();
};
const Package kPackages[] = {{"Air720U", air720u::lifecycleModel}, {"EC200U", ec200u::lifecycleModel}};

std::string NameOf(const testing::TestParamInfo<Package>& info) { return info.param.name; }

// A lifecycle on the package's own table with the scripted module behind it.
class Lifecycle : public testing::TestWithParam<Package> {
protected:
    void SetUp() override {
        applog::Start();
        applog::Clear();
        {
            std::lock_guard lk(g_mu);
            g = Script{};
        }
        g_gate.Arm("");
        device_ = dir_ / "ttyUSB0";
        testutil::WriteFile(device_, "");
        model_ = GetParam().model();
        model_.bridges = kFakeBridges;
        model_.freePort = FakeFreePort;
        model_.monitor = FakeMonitor;
        model_.isExit = FakeIsExit;
        model_.device = device_.c_str();
        lc_ = std::make_unique<modem::Lifecycle>(model_);
        lc_->SetTimings({.retryPause = 50ms, .registrationPause = 2ms, .monitorPeriod = 50ms});
        g_lc = lc_.get();
    }
    void TearDown() override {
        g_gate.Open();
        lc_->Exit();
        g_lc = nullptr;
    }

    void Edit(const std::function<void(Script&)>& edit) {
        std::lock_guard lk(g_mu);
        edit(g);
    }
    Calls TakeCalls() {
        std::lock_guard lk(g_mu);
        Calls c;
        c.swap(g.calls);
        return c;
    }
    std::vector<Clock::time_point> InitTimes() {
        std::lock_guard lk(g_mu);
        return g.initTimes;
    }
    // The moments of every call of one bridge, in order.
    std::vector<Clock::time_point> TimesOf(const std::string& bridge) {
        std::lock_guard lk(g_mu);
        std::vector<Clock::time_point> out;
        for (const auto& [name, t] : g.times) {
            if (name == bridge) out.push_back(t);
        }
        return out;
    }
    int Misuse() {
        std::lock_guard lk(g_mu);
        return g.misuse;
    }
    std::string Tag() const { return std::string("[") + GetParam().name + "]"; }
    std::vector<applog::Record> TagRecords() { return applog::Find(Tag()); }
    std::vector<applog::Record> Errors() { return applog::Find(Tag() + " 错误: ", "error"); }
    bool IsRepowerCode(int32_t code) const {
        for (int32_t c : model_.repowerCodes) {
            if (c == code) return true;
        }
        return false;
    }

    testutil::TempDir dir_;
    std::string device_;
    modem::LifecycleModel model_{};
    std::unique_ptr<modem::Lifecycle> lc_;
};

const Calls kReadAll = {"GetIMEI", "CPIN", "Creg", "CSQ", "ICCID"};

Calls Then(Calls head, const Calls& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_P(Lifecycle, PackageTablesDifferOnlyWhereTheTwinsDo) {
    const modem::LifecycleModel& m = GetParam().model();
    EXPECT_STREQ(m.tag, GetParam().name);
    EXPECT_STREQ(m.device, "/dev/ttyUSB0");
    EXPECT_EQ(m.isExit, &baseapp::IsExit1);
    const std::vector<int32_t> codes(m.repowerCodes.begin(), m.repowerCodes.end());
    if (std::string(GetParam().name) == "Air720U") {
        EXPECT_EQ(codes, (std::vector<int32_t>{-3}));
        EXPECT_EQ(m.monitor, &air720u::monitorAir720UInfo);
    } else {
        EXPECT_EQ(codes, (std::vector<int32_t>{-3, -4, -5}));
        EXPECT_EQ(m.monitor, &ec200u::monitorEC200UInfo);
    }
}

TEST_P(Lifecycle, FreshStartReadsEverythingAndLogsFourLines) {
    ASSERT_TRUE(lc_->Init(false));
    EXPECT_EQ(TakeCalls(), Then({"ComInit"}, kReadAll));
    EXPECT_EQ(lc_->IMEI(), "866123456789012");
    EXPECT_EQ(lc_->RSSI(), "23");
    EXPECT_EQ(lc_->ICCID(), "89860321045710123456");
    const auto recs = TagRecords();
    ASSERT_EQ(recs.size(), 4u) << applog::Dump();
    const std::string t = Tag();
    EXPECT_EQ(recs[0].message, t + " 模块IMEI: 866123456789012");
    EXPECT_EQ(recs[1].message, t + " SIM卡状态: true");
    EXPECT_EQ(recs[2].message, t + " 模块RSSI: 23");
    EXPECT_EQ(recs[3].message, t + " SIM卡ICCID: 89860321045710123456");
    for (const auto& r : recs) EXPECT_EQ(r.level, "info");
}

TEST_P(Lifecycle, SecondInitOnAnInitialisedPackageDoesNothing) {
    ASSERT_TRUE(lc_->Init(false));
    TakeCalls();
    applog::Clear();
    EXPECT_TRUE(lc_->Init(true));  // not even the forced power cycle
    EXPECT_TRUE(lc_->Init(false));
    for (const std::string& c : TakeCalls()) EXPECT_NE(c, "ComInit") << "only the monitor may talk";
    EXPECT_TRUE(TagRecords().empty());
}

TEST_P(Lifecycle, FirstTryTableWithASecondTryThatSucceeds) {
    // Each first result, then success: what happens in between, and the pause.
    for (int32_t code : {-99, -1, -2, -3, -4, -5, 6}) {
        SCOPED_TRACE(code);
        SetUp();
        // A pause a loaded machine's hold-ups cannot be taken for.
        lc_->SetTimings({.retryPause = 1000ms, .registrationPause = 1ms, .monitorPeriod = 10s});
        Edit([code](Script& s) { s.initCodes = {code}; });
        const bool ok = lc_->Init(false);
        const Calls calls = TakeCalls();
        const auto times = InitTimes();
        if (code == -99) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(calls, (Calls{"ComInit", "ComExit"}));
            EXPECT_TRUE(TagRecords().empty()) << applog::Dump();
        } else if (code == -1) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(calls, Then({"ComInit", "FreePort", "Repower", "ComInit"}, kReadAll));
        } else if (IsRepowerCode(code)) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(calls, Then({"ComInit", "Repower", "ComInit"}, kReadAll));
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(calls, Then({"ComInit", "ComInit"}, kReadAll));
        }
        if (ok) {
            ASSERT_EQ(times.size(), 2u);
            const auto gap = times[1] - times[0];
            if (code == -1 || IsRepowerCode(code)) {
                EXPECT_GE(gap, 1000ms);  // the pause after the power cycle
            } else {
                EXPECT_LT(gap, 1000ms);  // one more try at once, without the pause
            }
            EXPECT_TRUE(Errors().empty());
        }
        TearDown();
    }
}

TEST_P(Lifecycle, SingleRetryFailingEndsAfterTheSecondTry) {
    // Whatever the second code is, even "port unavailable": no third try.
    for (int32_t second : {-1, -3, 6}) {
        SCOPED_TRACE(second);
        SetUp();
        Edit([second](Script& s) { s.initCodes = {-2, second}; });
        EXPECT_FALSE(lc_->Init(false));
        EXPECT_EQ(TakeCalls(), (Calls{"ComInit", "ComInit", "ComExit"}));
        const auto errs = Errors();
        ASSERT_EQ(errs.size(), 1u) << applog::Dump();
        EXPECT_EQ(errs[0].message, Tag() + " 错误: fake ComInit(" + std::to_string(second) + ")!!");
        EXPECT_EQ(lc_->IMEI(), "");
        TearDown();
    }
}

TEST_P(Lifecycle, PowerCycleModeRetriesOnlyAnUnavailablePort) {
    // -3, then -3 after the power cycle: ends at the second try.
    Edit([](Script& s) { s.initCodes = {-3, -3}; });
    EXPECT_FALSE(lc_->Init(false));
    EXPECT_EQ(TakeCalls(), (Calls{"ComInit", "Repower", "ComInit", "ComExit"}));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].message, Tag() + " 错误: fake ComInit(-3)!!");
    // -99 inside the loop is an ordinary failure, and logged.
    applog::Clear();
    Edit([](Script& s) { s.initCodes = {-1, -1, -99}; });
    EXPECT_FALSE(lc_->Init(false));
    EXPECT_EQ(TakeCalls(), (Calls{"ComInit", "FreePort", "Repower", "ComInit", "ComInit", "ComExit"}));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].message, Tag() + " 错误: fake ComInit(-99)!!");
}

TEST_P(Lifecycle, PortThatNeverComesBackGetsSixTriesFiveSecondsApart) {
    Edit([](Script& s) { s.initCodes = {-1, -1, -1, -1, -1, -1, -1, 0}; });
    EXPECT_FALSE(lc_->Init(false));
    Calls expected = {"ComInit", "FreePort", "Repower"};
    for (int i = 0; i < 6; ++i) expected.push_back("ComInit");
    expected.push_back("ComExit");
    EXPECT_EQ(TakeCalls(), expected);
    const auto times = InitTimes();
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 50ms) << i;
    const auto errs = Errors();
    ASSERT_EQ(errs.size(), 1u) << applog::Dump();
    EXPECT_EQ(errs[0].message, Tag() + " 错误: fake ComInit(-1)!!");
}

TEST_P(Lifecycle, MissingPortBeginsWithAPowerCycleAndNoFirstTry) {
    ASSERT_EQ(unlink(device_.c_str()), 0);
    // Back at the sixth try: still in time.
    Edit([](Script& s) { s.initCodes = {-1, -1, -1, -1, -1, 0}; });
    EXPECT_TRUE(lc_->Init(false));
    Calls expected = {"Repower"};
    for (int i = 0; i < 6; ++i) expected.push_back("ComInit");
    EXPECT_EQ(TakeCalls(), Then(expected, kReadAll));
    lc_->Exit();
    TakeCalls();
    // Never back: six tries, then the error of the last.
    Edit([](Script& s) { s.initCodes = {-1, -1, -1, -1, -1, -1, 0}; });
    EXPECT_FALSE(lc_->Init(false));
    const Calls calls = TakeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ComInit"), 6);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Repower"), 1);
    EXPECT_EQ(calls.back(), "ComExit");
    EXPECT_EQ(Errors().size(), 1u);
}

TEST_P(Lifecycle, ForcedPowerCycleSkipsTheFirstTry) {
    EXPECT_TRUE(lc_->Init(true));
    EXPECT_EQ(TakeCalls(), Then({"Repower", "ComInit"}, kReadAll));
    const auto times = InitTimes();
    ASSERT_EQ(times.size(), 1u);
}

TEST_P(Lifecycle, ExitRequestInTheRetryLoopEndsSilently) {
    // Set before the loop's first look: no try at all.
    Edit([](Script& s) { s.exitAfterChecks = 0; });
    EXPECT_FALSE(lc_->Init(true));
    EXPECT_EQ(TakeCalls(), (Calls{"Repower", "ComExit"}));
    // Set after two tries.
    Edit([](Script& s) {
        s.exitChecks = 0;
        s.exitAfterChecks = 2;
        s.initCodes = {-1, -1, -1};
    });
    EXPECT_FALSE(lc_->Init(false));
    EXPECT_EQ(TakeCalls(), (Calls{"ComInit", "FreePort", "Repower", "ComInit", "ComInit", "ComExit"}));
    EXPECT_TRUE(TagRecords().empty()) << applog::Dump();
}

TEST_P(Lifecycle, ExitRequestInTheRegistrationWaitEndsSilently) {
    Edit([](Script& s) {
        s.cregLater = 2;
        s.exitAfterChecks = 3;
    });
    EXPECT_FALSE(lc_->Init(false));
    EXPECT_EQ(TakeCalls(), (Calls{"ComInit", "GetIMEI", "CPIN", "Creg", "Creg", "Creg", "ComExit"}));
    EXPECT_TRUE(Errors().empty()) << applog::Dump();
    EXPECT_TRUE(applog::Find(Tag() + " 模块RSSI").empty());
    // Not initialised: a new start runs in full.
    Edit([](Script& s) {
        s.exitAfterChecks = -1;
        s.cregLater = 1;
    });
    EXPECT_TRUE(lc_->Init(false));
}

TEST_P(Lifecycle, SimNotReadyMeansNoRegistrationWaitAndNoSignalOrICCID) {
    Edit([](Script& s) { s.simReady = std::unexpected(baseapp::Error("fake CPIN(-5)")); });
    ASSERT_TRUE(lc_->Init(false));
    EXPECT_EQ(TakeCalls(), (Calls{"ComInit", "GetIMEI", "CPIN"}));
    const auto recs = TagRecords();
    ASSERT_EQ(recs.size(), 2u) << applog::Dump();
    EXPECT_EQ(recs[1].message, Tag() + " SIM卡状态: false");
    EXPECT_EQ(lc_->RSSI(), "");
    EXPECT_EQ(lc_->ICCID(), "");
}

TEST_P(Lifecycle, RegistrationWaitEndsOnHomeRoamingOrAFailedQuery) {
    struct Case {
        std::deque<int32_t> states;
        int32_t later;
        bool fails;
        long queries;
    };
    const Case cases[] = {
        {{}, 1, false, 1},
        {{}, 5, false, 1},
        {{2, 0, 3, 4}, 5, false, 5},
        {{}, 2, true, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        Edit([&c](Script& s) {
            s.cregStates = c.states;
            s.cregLater = c.later;
            s.cregFails = c.fails;
        });
        EXPECT_TRUE(lc_->Init(false));
        const Calls calls = TakeCalls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Creg"), c.queries);
        TearDown();
    }
}

TEST_P(Lifecycle, RegistrationStuckSearchingGetsThirtyQueriesThenGoesOn) {
    lc_->SetTimings({.retryPause = 1ms, .registrationPause = 20ms, .monitorPeriod = 10s});
    Edit([](Script& s) { s.cregLater = 2; });
    const auto t0 = Clock::now();
    ASSERT_TRUE(lc_->Init(false));
    const auto took = Clock::now() - t0;
    const Calls calls = TakeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Creg"), 30);
    EXPECT_GE(took, 30 * 20ms);  // a pause after each query, the 30th too
    EXPECT_EQ(calls.back(), "ICCID");
    EXPECT_TRUE(Errors().empty());
}

TEST_P(Lifecycle, FailedReadsEndTheStartWithTheirErrorAndKeepWhatWasRead) {
    // IMEI read, signal read failing: false, and the IMEI still answered.
    Edit([](Script& s) { s.rssi = std::unexpected(baseapp::Error("fake CSQ(-4)")); });
    EXPECT_FALSE(lc_->Init(false));
    EXPECT_EQ(TakeCalls(), Then({"ComInit"}, {"GetIMEI", "CPIN", "Creg", "CSQ", "ComExit"}));
    EXPECT_EQ(lc_->IMEI(), "866123456789012");
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].message, Tag() + " 错误: fake CSQ(-4)!!");
    lc_->Exit();  // not initialised: nothing is cleared
    EXPECT_EQ(lc_->IMEI(), "866123456789012");

    // ICCID failing: the signal stays cached.
    applog::Clear();
    Edit([](Script& s) {
        s.rssi = "19";
        s.iccid = std::unexpected(baseapp::Error("fake ICCID(-3)"));
    });
    EXPECT_FALSE(lc_->Init(false));
    EXPECT_EQ(TakeCalls().back(), "ComExit");
    EXPECT_EQ(lc_->RSSI(), "19");
    EXPECT_EQ(lc_->ICCID(), "");
    EXPECT_EQ(Errors().size(), 1u);

    // IMEI failing: empty IMEI.
    applog::Clear();
    Edit([](Script& s) { s.imei = std::unexpected(baseapp::Error("fake IMEI(-2)")); });
    EXPECT_FALSE(lc_->Init(false));
    EXPECT_EQ(TakeCalls(), (Calls{"ComInit", "GetIMEI", "ComExit"}));
    EXPECT_EQ(lc_->IMEI(), "");
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].message, Tag() + " 错误: fake IMEI(-2)!!");
}

TEST_P(Lifecycle, ExitClearsTheCacheAndTwiceDoesNothing) {
    EXPECT_EQ(lc_->IMEI(), "");  // before any start
    ASSERT_TRUE(lc_->Init(false));
    lc_->Exit();
    EXPECT_EQ(lc_->IMEI(), "");
    EXPECT_EQ(lc_->RSSI(), "");
    EXPECT_EQ(lc_->ICCID(), "");
    Calls calls = TakeCalls();
    EXPECT_EQ(calls.back(), "ComExit");
    lc_->Exit();
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_P(Lifecycle, MonitorRefreshesSignalAndICCIDEveryPeriod) {
    lc_->SetTimings({.retryPause = 1ms, .registrationPause = 1ms, .monitorPeriod = 300ms});
    const auto t0 = Clock::now();
    ASSERT_TRUE(lc_->Init(false));
    TakeCalls();
    Edit([](Script& s) { s.rssi = "17"; });
    auto waitFor = [](const std::function<bool()>& cond) {
        const auto end = Clock::now() + 5s;
        while (!cond() && Clock::now() < end) std::this_thread::sleep_for(5ms);
        return cond();
    };
    ASSERT_TRUE(waitFor([&] { return lc_->RSSI() == "17"; }));
    EXPECT_GE(Clock::now() - t0, 300ms);  // the first pass one period after the start
    // The SIM pulled: the ICCID is emptied, the signal still refreshed.
    Edit([](Script& s) {
        s.simReady = std::unexpected(baseapp::Error("fake CPIN(-5)"));
        s.rssi = "12";
    });
    ASSERT_TRUE(waitFor([&] { return lc_->RSSI() == "12" && lc_->ICCID().empty(); }));
    EXPECT_EQ(lc_->IMEI(), "866123456789012");
    // A failed signal read stores empty text.
    Edit([](Script& s) { s.rssi = std::unexpected(baseapp::Error("fake CSQ(-1)")); });
    ASSERT_TRUE(waitFor([&] { return lc_->RSSI().empty(); }));
    // The monitor reads signal and SIM, and the ICCID only with the SIM ready; never the IMEI.
    Edit([](Script& s) { s.simReady = true; });
    ASSERT_TRUE(waitFor([&] { return lc_->ICCID() == "89860321045710123456"; }));
    for (const std::string& c : TakeCalls()) {
        EXPECT_TRUE(c == "CSQ" || c == "CPIN" || c == "ICCID") << c;
    }
    EXPECT_TRUE(TagRecords().size() == 4u) << "the monitor logs nothing\n" << applog::Dump();
    // After Exit has returned no pass runs.
    lc_->Exit();
    TakeCalls();
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(TakeCalls().empty());
}

// Init and Exit against readers of the cache and a busy monitor: for the thread
// sanitizer, and for the lock order (a deadlock would hang here).
TEST_P(Lifecycle, CacheReadersRunBesideStartsStopsAndTheMonitor) {
    lc_->SetTimings({.retryPause = 1ms, .registrationPause = 1ms, .monitorPeriod = 1ms});
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const std::string imei = lc_->IMEI();
            EXPECT_TRUE(imei.empty() || imei == "866123456789012");
            (void)lc_->RSSI();
        }
    });
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(lc_->Init(false));
        std::this_thread::sleep_for(2ms);
        lc_->Exit();
    }
    done = true;
    reader.join();
}

// The lifecycle's own waits at their product values (the other cases shorten them),
// timed by the scripted module's own moments (each bridge notes when it is called, the
// monitor's body when it begins): after a forced power cycle tries 5 s apart,
// registration queries 1 s apart, and monitor passes 5, 10 and 15 s after the monitor
// began. No wait is ever shorter; the
// quickest of each kind is not much longer (a loaded machine holds a thread back now
// and then, not at every wait). Run as its own ctest entry per package.
TEST_P(Lifecycle, ProductTimingsOfTheRetriesTheRegistrationWaitAndTheMonitor) {
    using Ms = std::chrono::duration<double, std::milli>;
    lc_->SetTimings({});
    Edit([](Script& s) {
        s.initCodes = {-1, -1};          // the port is back at the third try
        s.cregStates = {2, 2, 2, 2, 2};  // searching five times, then registered
        s.cregLater = 1;
    });
    ASSERT_TRUE(lc_->Init(true));
    // Gaps between consecutive moments: each at least `wait`; the quickest at most `wait`
    // and `slack` more.
    auto expectGaps = [](const std::vector<Clock::time_point>& at, double wait, double slack,
                         const char* what) {
        double quickest = 1e12;
        for (size_t i = 1; i < at.size(); ++i) {
            const double gap = Ms(at[i] - at[i - 1]).count();
            EXPECT_GE(gap, wait) << what << " " << i;
            quickest = std::min(quickest, gap);
        }
        std::printf("[ FIGURE ] %s: quickest gap %.1f ms\n", what, quickest);
        EXPECT_LE(quickest, wait + slack) << what;
    };
    std::vector<Clock::time_point> tries = TimesOf("Repower");
    const auto inits = TimesOf("ComInit");
    ASSERT_EQ(tries.size(), 1u);
    ASSERT_EQ(inits.size(), 3u);
    tries.insert(tries.end(), inits.begin(), inits.end());
    expectGaps(tries, 5000, 150, "power cycle and tries");
    const auto creg = TimesOf("Creg");
    ASSERT_EQ(creg.size(), 6u);
    expectGaps(creg, 1000, 50, "registration queries");

    // The ICCID is the start's last read: the monitor's passes come after it.
    const auto iccid = TimesOf("ICCID");
    ASSERT_EQ(iccid.size(), 1u);
    for (int i = 0; i < 5000 && TimesOf("Monitor").empty(); ++i) std::this_thread::sleep_for(1ms);
    const auto began = TimesOf("Monitor");
    ASSERT_EQ(began.size(), 1u) << "the monitor did not begin";
    std::this_thread::sleep_until(began[0] + 17s);
    lc_->Exit();
    std::vector<Clock::time_point> passes;  // each pass begins with the signal query
    for (const auto t : TimesOf("CSQ")) {
        if (t > iccid[0]) passes.push_back(t);
    }
    ASSERT_EQ(passes.size(), 3u) << "monitor passes in the first 17 s";
    double quickest = 1e12;
    for (size_t k = 0; k < passes.size(); ++k) {
        const double period = 5000.0 * static_cast<double>(k + 1);
        const double since = Ms(passes[k] - began[0]).count();
        EXPECT_GE(since, period) << "pass " << k + 1;
        quickest = std::min(quickest, since - period);
    }
    std::printf("[ FIGURE ] monitor passes: the quickest %.1f ms after its period\n", quickest);
    EXPECT_LE(quickest, 150.0) << "the monitor's passes come later than every 5 s";
}

// A monitor pass holds the information lock from its first command to its last:
// GetIMEI waits for it.
TEST_P(Lifecycle, IMEIReaderWaitsForAMonitorPassInProgress) {
    lc_->SetTimings({.retryPause = 1ms, .registrationPause = 1ms, .monitorPeriod = 50ms});
    ASSERT_TRUE(lc_->Init(false));
    for (const char* step : {"CSQ", "ICCID"}) {
        SCOPED_TRACE(step);
        g_gate.Arm(step);
        ASSERT_TRUE(g_gate.WaitHeld(5s));
        std::atomic<bool> answered{false};
        auto reader = std::async(std::launch::async, [&] {
            std::string imei = lc_->IMEI();
            answered = true;
            return imei;
        });
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(answered) << "GetIMEI answered in the middle of a monitor pass";
        g_gate.Open();
        EXPECT_EQ(reader.get(), "866123456789012");
    }
}

// ModuleExit lets a monitor pass in progress finish, and only then closes the channel.
TEST_P(Lifecycle, ExitWaitsForAMonitorPassThenClosesTheChannel) {
    lc_->SetTimings({.retryPause = 1ms, .registrationPause = 1ms, .monitorPeriod = 50ms});
    ASSERT_TRUE(lc_->Init(false));
    g_gate.Arm("CSQ");
    ASSERT_TRUE(g_gate.WaitHeld(5s));
    TakeCalls();
    std::atomic<bool> stopped{false};
    auto stop = std::async(std::launch::async, [&] {
        lc_->Exit();
        stopped = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(stopped) << "ModuleExit returned while a monitor pass was running";
    g_gate.Open();
    stop.get();
    EXPECT_EQ(TakeCalls(), (Calls{"CSQ", "CPIN", "ICCID", "ComExit"}));
    EXPECT_EQ(Misuse(), 0);
    EXPECT_EQ(lc_->IMEI(), "");
}

// ModuleInit and ModuleExit exclude each other: each waits for the other in progress,
// then acts on what it left.
TEST_P(Lifecycle, StartAndStopWaitForEachOther) {
    lc_->SetTimings({.retryPause = 1ms, .registrationPause = 1ms, .monitorPeriod = 10s});
    // A stop while a start reads the IMEI: it waits, then stops the started module.
    g_gate.Arm("GetIMEI");
    auto start = std::async(std::launch::async, [&] { return lc_->Init(false); });
    ASSERT_TRUE(g_gate.WaitHeld(5s));
    std::atomic<bool> stopped{false};
    auto stop = std::async(std::launch::async, [&] {
        lc_->Exit();
        stopped = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(stopped) << "ModuleExit returned while a start was in progress";
    g_gate.Open();
    EXPECT_TRUE(start.get());
    stop.get();
    EXPECT_EQ(TakeCalls(), Then(Then({"ComInit"}, kReadAll), {"ComExit"}));
    EXPECT_EQ(lc_->IMEI(), "");

    // A start while a stop closes the channel: it waits, then starts afresh.
    ASSERT_TRUE(lc_->Init(false));
    TakeCalls();
    g_gate.Arm("ComExit");
    auto stop2 = std::async(std::launch::async, [&] { lc_->Exit(); });
    ASSERT_TRUE(g_gate.WaitHeld(5s));
    std::atomic<bool> restarted{false};
    auto start2 = std::async(std::launch::async, [&] {
        const bool ok = lc_->Init(false);
        restarted = true;
        return ok;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(restarted) << "ModuleInit returned while the module was being stopped";
    g_gate.Open();
    stop2.get();
    EXPECT_TRUE(start2.get());
    EXPECT_EQ(TakeCalls(), Then({"ComExit", "ComInit"}, kReadAll));
    EXPECT_EQ(lc_->IMEI(), "866123456789012");
    EXPECT_EQ(Misuse(), 0);
}

// Starts and stops from two threads at once beside a cache reader and a busy monitor:
// for the thread sanitizer; and the module never sees a start on an open channel nor a
// query on a closed one.
TEST_P(Lifecycle, StartsAndStopsFromTwoThreads) {
    lc_->SetTimings({.retryPause = 1ms, .registrationPause = 1ms, .monitorPeriod = 1ms});
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) (void)lc_->IMEI();
    });
    auto cycle = [&] {
        for (int i = 0; i < 30; ++i) {
            (void)lc_->Init(false);
            std::this_thread::sleep_for(1ms);
            lc_->Exit();
        }
    };
    std::thread other(cycle);
    cycle();
    other.join();
    done = true;
    reader.join();
    EXPECT_EQ(Misuse(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothPackages, Lifecycle, testing::ValuesIn(kPackages), NameOf);

}  // namespace
