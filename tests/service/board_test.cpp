// The whole service, the real executable, on the simulated board: the scenarios a
// unit in the field lives through, from start to shut-down. Each runs in a sandbox of
// its own (one ctest entry per scenario, chosen with --gtest_filter, the board
// pieces per entry in CMakeLists.txt). The service logs to its file at debug level;
// a preloaded probe asks its exported queries as other code on the board would.
// Time bounds are generous: the scenarios also run under the sanitizers on 2 cores.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/child.h"
#include "common/emulation.h"
#include "common/file_clock.h"
#include "common/late.h"
#include "common/shared_data.h"
#include "netmgrd/net_test_util.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using nettest::Board;
using nettest::Since;

// What the fake Air720U answers to AT+CGSN.
constexpr char kImei[] = "866123456789012";
constexpr char kImeiPath[] = "/var/device_imei.txt";
// The three NTP servers of the simulated internet agree on a clock this far ahead of
// this machine's, so the time set is the servers' and not this machine's.
constexpr double kNtpOffsetSec = 3600.4;
// A link brought up: a dial of udhcpc, or one killed at its 30 s bound and the next
// one; the waits for a link use this bound.
constexpr auto kLinkBound = 75s;
// A dial whose udhcpc hangs after its first discover (seen on a loaded machine, wired
// and cellular alike) is killed at the 30 s bound; with both links failed the unit has
// no uplink until the re-activation after 60 s offline (the next cycle's probes, the
// modem's power cycle and start) opens the network anew.
constexpr auto kUplinkRecoveryBound = 180s;
// How far the one time a start sets may be behind the servers' time at the moment
// date started (the service names the next whole second and runs date as it begins;
// ahead it may be only by nettest::kClockLimit, which scheduling cannot move). One try
// cannot be held to the best of a few: the scenarios run all at once beside the other
// suites, and a sanitized service on two cores started date 0.72 s after its second
// began. So this bound tells only that the time set is the servers' (an hour ahead of
// this machine's), with the common allowance for a loaded machine, here and over the
// cable-pull scenario's several settings. Each setting
// also holds the start of the recorder from the service (the emulator's, or a
// sanitized process's fork: a TSan service once set the clock 1146 ms behind), which
// the test times from its own side (nettest::DateStart) and adds twice: the service
// forks a larger process than the test, which takes longer (under emulation its best
// setting 173 ms behind where the test's quickest start took 105 ms). In the plain
// build the start takes a few milliseconds.
double TimeSetBehindLimitSec(nettest::DateStart& start) { return testutil::kLateMs / 1000.0 + 2 * start.Quickest(); }
// The settings that scenario makes: `date` refuses all but the last of the NTP
// suites' tries, so the service sets the clock that many times, in the cycles 1 s
// after each failure.
constexpr int kDateRefusals = nettest::kClockTries - 1;
// A receiver standing still: the published position within about 10 m of it.
constexpr double kPositionLimitDeg = 0.0001;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Waits until `cond` holds, looking every 50 ms.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto end = SteadyClock::now() + timeout;
    for (;;) {
        if (cond()) return true;
        if (SteadyClock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// The board file's text without its line end.
std::string BoardFile(const std::string& path) { return Trimmed(testutil::ReadFile(path)); }
std::string GpioValue(int line) {
    return BoardFile("/sys/class/gpio/gpio" + std::to_string(line) + "/value");
}

// The answers of the preloaded probe (status_probe.c).
struct Probe {
    bool valid = false;
    int inet = 0, ntp = 0, pos = -1;
    double lat = NAN, lon = NAN;
    long long readyMs = -1;
};

Probe ParseProbe(const std::string& line) {
    Probe p;
    std::istringstream in(line);
    std::map<std::string, std::string> kv;
    for (std::string word; in >> word;) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) kv[word.substr(0, eq)] = word.substr(eq + 1);
    }
    if (!kv.count("inet")) return p;
    p.valid = true;
    p.inet = std::stoi(kv["inet"]);
    p.ntp = std::stoi(kv["ntp"]);
    p.pos = std::stoi(kv["pos"]);
    p.readyMs = std::stoll(kv["ready_ms"]);
    if (p.pos == 0) {
        p.lat = std::stod(kv["lat"]);
        p.lon = std::stod(kv["lon"]);
    }
    return p;
}

// One line per process of the sandbox ("pid state wchan: command"), and per thread of
// `threadsOf`.
std::string ProcessLine(const std::string& dir) {
    std::string cmd = testutil::ReadFile(dir + "/cmdline");
    for (char& c : cmd) c = c == '\0' ? ' ' : c;
    if (cmd.empty()) cmd = "[" + Trimmed(testutil::ReadFile(dir + "/comm")) + "]";
    const std::string stat = testutil::ReadFile(dir + "/stat");
    const size_t p = stat.rfind(')');
    const char state = p != std::string::npos && p + 2 < stat.size() ? stat[p + 2] : '?';
    return dir.substr(dir.rfind('/') + 1) + " " + state + " " + testutil::ReadFile(dir + "/wchan") + ": " +
           cmd + "\n";
}

std::string Processes(pid_t threadsOf = 0) {
    std::string out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        out += ProcessLine(e.path());
        if (std::stoi(name) != threadsOf) continue;
        for (const auto& t : std::filesystem::directory_iterator(e.path() / "task"))
            out += "  " + ProcessLine(t.path());
    }
    return out;
}

// The service in a temporary application directory, its log in log/rtubase.log.
class Service final {
public:
    // With `probe` false nothing is preloaded; `dateRefusals` runs of `date` fail first.
    explicit Service(bool probe = true, int dateRefusals = 0) {
        EXPECT_EQ(symlink(RTUBASE_PATH, (dir_ / "rtubase").c_str()), 0);
        std::filesystem::create_directories(dir_ / "config");
        testutil::WriteFile(dir_ / "config/config.ini", "[Log]\nLevel=debug\nTarget=file\n");
        // date-recorder first on PATH: it notes the moment it started, so the error
        // measured is the service's, not a shell's start-up. Under emulation the
        // variable names a script that runs it through the emulator.
        const std::string recorder = Env("DATE_RECORDER_BIN");
        EXPECT_FALSE(recorder.empty()) << "DATE_RECORDER_BIN names the date-recorder program";
        EXPECT_EQ(symlink(recorder.c_str(), (bin_ / "date").c_str()), 0);
        std::string asan = Env("ASAN_OPTIONS");
        // The probe comes before the sanitizer's runtime in the load order.
        asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
        std::vector<std::string> env{"PATH=" + bin_.Path() + ":" + Env("PATH"),
                                     "DATE_RECORDER_FILE=" + DateCalls(),
                                     "DATE_RECORDER_REFUSE=" + std::to_string(dateRefusals)};
        // The board library goes to the service only, not to an emulator running it.
        std::vector<std::string> guestEnv;
        if (probe) {
            guestEnv.push_back(std::string("LD_PRELOAD=") + STATUS_PROBE_PATH);
            env.insert(env.end(), {"RTU_STATUS_PROBE_FILE=" + ProbePath(), "ASAN_OPTIONS=" + asan});
        }
        std::vector<std::string> argv = testutil::ProgramArgv({dir_ / "rtubase"}, guestEnv);
        if (!testutil::Emulated()) env.insert(env.end(), guestEnv.begin(), guestEnv.end());
        started_ = SteadyClock::now();
        child_ = std::make_unique<testutil::Child>(argv, dir_.Path(), env);
    }

    std::string Log() const { return testutil::ReadFile(dir_ / "log/rtubase.log"); }
    // Records at `level` ("info", "warning", "error", ...; empty: any) holding `needle`.
    size_t Count(const std::string& needle, const std::string& level = "") const {
        std::istringstream in(Log());
        size_t n = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find(needle) == std::string::npos) continue;
            n += level.empty() || line.find("] [" + level + "] ") != std::string::npos;
        }
        return n;
    }
    bool WaitLog(const std::string& needle, const std::string& level, std::chrono::milliseconds timeout,
                 size_t count = 1) const {
        return WaitUntil([&] { return Count(needle, level) >= count; }, timeout);
    }
    // Waits for a record like WaitLog and answers a moment before the service wrote it:
    // the last look that did not find it. A look that finds it may come long after the
    // write on a loaded machine, and the service's own stamps count whole seconds. {}
    // when none came within `timeout`, or when the first look found it.
    SteadyClock::time_point LoggedNotBefore(const std::string& needle, const std::string& level,
                                            std::chrono::milliseconds timeout) const {
        SteadyClock::time_point absent{};
        const auto end = SteadyClock::now() + timeout;
        for (;;) {
            const auto look = SteadyClock::now();
            if (Count(needle, level) >= 1) return absent;
            if (look >= end) return {};
            absent = look;
            std::this_thread::sleep_for(50ms);
        }
    }

    Probe Status() const { return ParseProbe(testutil::ReadFile(ProbePath())); }
    bool WaitStatus(const std::function<bool(const Probe&)>& cond, std::chrono::milliseconds timeout) const {
        return WaitUntil([&] { return cond(Status()); }, timeout);
    }
    bool WaitOnline(std::chrono::milliseconds timeout) const {
        return WaitStatus([](const Probe& p) { return p.inet == 1 && p.ntp == 1; }, timeout);
    }

    bool Running() { return kill(child_->Pid(), 0) == 0 && !Ended(); }
    bool Ended() {
        if (!ended_) {
            // Reaped by Wait only; a zombie has ended.
            const std::string stat = testutil::ReadFile("/proc/" + std::to_string(child_->Pid()) + "/stat");
            const size_t p = stat.rfind(')');
            ended_ = stat.empty() || (p != std::string::npos && p + 2 < stat.size() && stat[p + 2] == 'Z');
        }
        return ended_;
    }
    void Signal(int sig) { child_->Signal(sig); }
    testutil::Exit Wait(std::chrono::milliseconds timeout) { return child_->Wait(timeout); }

    std::string LockPath() const { return dir_ / "status/rtubase.lock"; }
    std::string StatusDir() const { return dir_ / "status"; }
    std::string DateCalls() const { return bin_ / "date-calls"; }
    std::string ProbePath() const { return dir_ / "probe"; }
    SteadyClock::time_point Started() const { return started_; }
    // The log, and what every process of the board and every thread of the service is
    // doing (state and kernel wait point), for a failure's message.
    std::string Dump() const {
        return "--- service log ---\n" + Log() + "--- board ---\n" + Processes(child_->Pid());
    }

private:
    testutil::TempDir dir_, bin_;
    SteadyClock::time_point started_;
    std::unique_ptr<testutil::Child> child_;
    bool ended_ = false;
};

// Stopped by a signal: status 0, the lock file gone, the frame's closing record.
void ExpectCleanStop(Service& s, int sig, std::chrono::milliseconds within, double* took = nullptr) {
    const auto t0 = SteadyClock::now();
    s.Signal(sig);
    EXPECT_TRUE(WaitUntil([&] { return !testutil::Exists(s.LockPath()); }, 3s)) << "lock file still there";
    const testutil::Exit e = s.Wait(within);
    if (took) *took = Since(t0);
    EXPECT_TRUE(e.exited) << "not ended within the bound" << s.Dump();
    EXPECT_EQ(e.status, 0);
    EXPECT_FALSE(testutil::Exists(s.LockPath()));
    EXPECT_EQ(s.Count("程序退出", "info"), 1u) << s.Dump();
}

// Each `date -s` the service ran: the servers' time it named, less their time at the
// moment it ran (seconds).
std::vector<double> TimeSetErrors(const std::string& calls) {
    std::istringstream in(testutil::ReadFile(calls));
    std::vector<double> errors;
    for (std::string call; std::getline(in, call);) errors.push_back(nettest::TimeSetError(call, kNtpOffsetSec));
    return errors;
}

// The mean of the fixes the simulated receiver reported so far (its truth file:
// "EPOCH<TAB>PHASE<TAB>FIX<TAB>LAT<TAB>LON<TAB>...", decimal degrees).
std::pair<double, double> ReceiverPosition() {
    std::istringstream in(testutil::ReadFile(Env("BOARD_GNSS_TRUTH")));
    double lat = 0, lon = 0;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string epoch, phase;
        int fix = 0;
        double a = 0, b = 0;
        if (fields >> epoch >> phase >> fix >> a >> b && fix == 1) {
            lat += a;
            lon += b;
            ++n;
        }
    }
    EXPECT_GT(n, 0) << "no fix reported by the receiver";
    if (n == 0) return {NAN, NAN};
    return {lat / n, lon / n};
}

// The mean of the fixes in a recorded NMEA file (its GGA sentences with a fix), in
// decimal degrees.
std::pair<double, double> CapturePosition(const std::string& path) {
    std::istringstream in(testutil::ReadFile(path));
    double lat = 0, lon = 0;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 6 || line.compare(3, 3, "GGA") != 0) continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
        if (f.size() < 7 || f[6].empty() || f[6] == "0" || f[2].empty() || f[4].empty()) continue;
        const auto degrees = [](const std::string& ddmm, const std::string& hemi) {
            const double v = std::stod(ddmm);
            const double d = std::floor(v / 100) + std::fmod(v, 100) / 60;
            return hemi == "S" || hemi == "W" ? -d : d;
        };
        lat += degrees(f[2], f[3]);
        lon += degrees(f[4], f[5]);
        ++n;
    }
    EXPECT_GT(n, 0) << "no fix in " << path;
    if (n == 0) return {NAN, NAN};
    return {lat / n, lon / n};
}

TEST(ServiceOnBoard, FullStart) {
    Board("board_inet_ntp default stratum=2 offset=" + std::to_string(kNtpOffsetSec));
    // An IMEI file of an earlier start, longer than the new one: rewritten whole, its
    // mode kept.
    testutil::WriteFile(kImeiPath, "000000000000000000000000000000\n");
    ASSERT_EQ(chmod(kImeiPath, 0600), 0);
    Service s;
    // The probe finds the queries in the program's dynamic symbol table. Its first line
    // comes from its own thread, started before the service's main: the bound only
    // ends a start that never comes (under the emulator on two cores, with the other
    // scenarios starting beside it, the first line once took more than 10 s).
    ASSERT_TRUE(s.WaitStatus([](const Probe& p) { return p.valid; }, 60s))
        << testutil::ReadFile(s.ProbePath()) << s.Dump();
    // Start to online with the clock set: what WaitAllOK waits for, within its 10 s.
    ASSERT_TRUE(s.WaitOnline(kUplinkRecoveryBound)) << s.Dump();
    const Probe ready = s.Status();
    EXPECT_EQ(s.Count("[Air720U] 模块IMEI: " + std::string(kImei), "info"), 1u);
    EXPECT_EQ(s.Count("[NetworkManager] ✅ 有线网络已连接", "info"), 1u) << s.Dump();
    EXPECT_EQ(s.Count("[NetworkManager] \"eth0\"分配的地址: 192.168.1.", "info"), 1u);
    EXPECT_TRUE(s.WaitLog("[NetworkManager] 联网类型: 有线; 检测结果: DNS OK=true, PING OK=true, TCP OK=true",
                          "info", 10s));
    EXPECT_EQ(s.Count("[NetworkManager] NTP时间已同步", "info"), 1u);
    const std::vector<double> timeSetErrors = TimeSetErrors(s.DateCalls());
    ASSERT_EQ(timeSetErrors.size(), 1u) << testutil::ReadFile(s.DateCalls());
    const double timeSetError = timeSetErrors.front();
    EXPECT_LT(timeSetError, nettest::kClockLimit) << "ahead of the servers' clock";
    nettest::DateStart start(true);
    EXPECT_GT(timeSetError, -TimeSetBehindLimitSec(start)) << "behind the servers' clock";

    // The IMEI writer, once WaitAllOK has returned.
    EXPECT_TRUE(WaitUntil([] { return testutil::ReadFile(kImeiPath) == std::string(kImei) + "\n"; }, 10s))
        << testutil::ReadFile(kImeiPath);
    struct stat st {};
    ASSERT_EQ(stat(kImeiPath, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The camera: off at first, so switched on and pinged until it answers; then the
    // photo modules raise the USB memory.
    EXPECT_TRUE(WaitUntil([] { return BoardFile(Env("BOARD_USBFS_FILE")) == "200"; }, 40s)) << s.Dump();
    EXPECT_EQ(GpioValue(22), "1");
    EXPECT_EQ(BoardFile(Env("BOARD_CAMERA_STATE")), "up");
    const testutil::Exit eth1 = testutil::Run({"/bin/sh", "-c", "ip -4 -o addr show dev eth1"});
    EXPECT_NE(eth1.out.find("192.168.100.123/24"), std::string::npos) << eth1.out;

    // A position through the exported function: where the receiver stands. The board
    // replays a real receiver's capture (standing, a fix throughout); without the
    // shared captures its simulated receiver stands still instead.
    const std::string capture = Env("BOARD_GNSS_CAPTURE");
    const bool replayed = !capture.empty() && access(capture.c_str(), R_OK) == 0;
    EXPECT_TRUE(s.WaitStatus([](const Probe& p) { return p.pos == 0; }, 30s)) << s.Dump();
    const Probe now = s.Status();
    const auto [lat, lon] = replayed ? CapturePosition(capture) : ReceiverPosition();
    EXPECT_NEAR(now.lat, lat, kPositionLimitDeg);
    EXPECT_NEAR(now.lon, lon, kPositionLimitDeg);
    EXPECT_TRUE(now.inet == 1 && now.ntp == 1);
    EXPECT_TRUE(s.Running()) << s.Dump();

    std::printf(
        "start to online with the clock set: %lld ms; error of the time set: %.1f ms; position %.6f, %.6f\n",
        ready.readyMs, timeSetError * 1000, now.lat, now.lon);
    ::testing::Test::RecordProperty("ready_ms", std::to_string(ready.readyMs));
    ::testing::Test::RecordProperty("time_set_error_ms", std::to_string(timeSetError * 1000));

    ExpectCleanStop(s, SIGTERM, 15s);
    EXPECT_EQ(s.Count("Received signal: terminated", "info"), 1u);
    // Said last, so that everything else has been checked: the capture's part was
    // played by the simulated receiver.
    if (!replayed)
        RTU_NEEDS_SHARED_DATA(capture.empty() ? shareddata::Dir() / "nmea" : std::filesystem::path(capture));
}

// Also the clock over several settings: `date` refuses all but the last, each failure
// is logged and the setting tried again in the next cycle, 1 s later; the time named
// is never ahead of the servers' clock as date starts, and on the best behind by no more
// than a start's bound.
TEST(ServiceOnBoard, CablePulledCellularThenWiredAgain) {
    Board("board_inet_ntp default stratum=2 offset=" + std::to_string(kNtpOffsetSec));
    Service s(true, kDateRefusals);
    ASSERT_TRUE(s.WaitOnline(kUplinkRecoveryBound)) << s.Dump();
    ASSERT_EQ(s.Count("[NetworkManager] ✅ 有线网络已连接", "info"), 1u);

    EXPECT_EQ(s.Count("[NetworkManager] 同步NTP时间时有错误发生: exit status 1, output: date: cannot set date: "
                      "refused by the recorder",
                      "error"),
              static_cast<size_t>(kDateRefusals))
        << s.Dump();
    EXPECT_EQ(s.Count("[NetworkManager] NTP时间已同步", "info"), 1u);
    const std::vector<double> timeSetErrors = TimeSetErrors(s.DateCalls());
    ASSERT_EQ(timeSetErrors.size(), static_cast<size_t>(kDateRefusals + 1)) << testutil::ReadFile(s.DateCalls());
    // Never ahead on any setting. Behind, the bound of a start (above): the scenarios
    // run all at once, and on two cores the best of eight settings was once 91 ms behind
    // (its worst 382 ms). The error itself is held to kClockLimit where one suite at a
    // time sets the clock (the NTP suite and the network manager's board test).
    nettest::DateStart start(true);
    double startCost = 0;
    for (size_t i = 0; i < timeSetErrors.size(); ++i) startCost = start.Quickest();
    nettest::ExpectClockOnSomeOf(timeSetErrors, "the settings of a start", TimeSetBehindLimitSec(start));
    std::printf("start of date %.1f ms; errors of the time set, %zu settings:", startCost * 1000,
                timeSetErrors.size());
    for (const double e : timeSetErrors) std::printf(" %.1f", e * 1000);
    std::printf(" ms\n");
    std::istringstream calls(testutil::ReadFile(s.DateCalls()));
    double previous = NAN;
    for (std::string call; std::getline(calls, call);) {
        const double moment = std::stod(call.substr(0, call.find('\t')));
        EXPECT_FALSE(moment - previous < 1.0) << "a retry before the 1 s pause: " << moment - previous << " s";
        previous = moment;
    }

    // A start whose wired dial hung went cellular first: only a new address counts.
    const std::string cellularAddress = "[Air720U] \"eth2\"分配的地址: 10.64.0.";
    const size_t cellularBefore = s.Count(cellularAddress, "info");
    const auto pulled = SteadyClock::now();
    Board("board_lan_unplug");
    ASSERT_TRUE(s.WaitLog(cellularAddress, "info", kUplinkRecoveryBound, cellularBefore + 1)) << s.Dump();
    const double toCellular = Since(pulled);
    EXPECT_GE(s.Count("[NetworkManager] 检测到有线断开，切换到蜂窝网络...", "warning"), 1u);
    EXPECT_TRUE(s.WaitLog("[NetworkManager] ✅ 蜂窝网络已连接(合宙)", "info", 10s));
    EXPECT_TRUE(s.WaitLog("联网类型: 蜂窝; 检测结果: DNS OK=true, PING OK=true, TCP OK=true", "info", 20s))
        << s.Dump();
    // The flag follows the cycle's record; the probe looks every 50 ms.
    EXPECT_TRUE(s.WaitStatus([](const Probe& p) { return p.inet == 1; }, 5s));

    Board("board_lan_plug");
    EXPECT_TRUE(s.WaitLog("[NetworkManager] 检测到有线接入，切换到有线网络...", "warning", 30s)) << s.Dump();
    EXPECT_TRUE(s.WaitLog("[NetworkManager] ✅ 有线网络已连接", "info", kLinkBound, 2));
    EXPECT_TRUE(s.WaitLog("[NetworkManager] \"eth0\"分配的地址: 192.168.1.", "info", 10s, 2));
    const size_t wiredCycles = s.Count("联网类型: 有线; 检测结果: DNS OK=true, PING OK=true, TCP OK=true");
    EXPECT_TRUE(s.WaitLog("联网类型: 有线; 检测结果: DNS OK=true, PING OK=true, TCP OK=true", "info", 20s,
                          wiredCycles + 1));

    std::printf("cable pulled to cellular address: %.2f s\n", toCellular);
    ::testing::Test::RecordProperty("cable_pull_to_cellular_ms", std::to_string(toCellular * 1000));
    ExpectCleanStop(s, SIGTERM, 15s);
}

TEST(ServiceOnBoard, KilledDhcpClientIsStartedAgain) {
    Service s;
    ASSERT_TRUE(s.WaitOnline(kUplinkRecoveryBound)) << s.Dump();
    const std::string pidFile = s.StatusDir() + "/udhcpc.eth0.pid";
    const pid_t client = std::stoi(testutil::ReadFile(pidFile));
    ASSERT_EQ(kill(client, SIGKILL), 0);
    // The watchdog looks every 5 s.
    ASSERT_TRUE(s.WaitLog("[NetworkManager] \"eth0\"重新分配的地址: 192.168.1.", "warning", kLinkBound))
        << s.Dump();
    const std::string again = Trimmed(testutil::ReadFile(pidFile));
    ASSERT_FALSE(again.empty());
    EXPECT_NE(std::stoi(again), client);
    EXPECT_EQ(kill(std::stoi(again), 0), 0) << "the new client runs";
    EXPECT_TRUE(s.WaitStatus([](const Probe& p) { return p.inet == 1; }, 10s));
    ExpectCleanStop(s, SIGTERM, 15s);
}

// A modem power state per line: its terminal, or "off".
size_t ModemPowerOffs() {
    std::istringstream in(testutil::ReadFile(Env("BOARD_MODEM_EVENTS")));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line == "off";
    return n;
}

TEST(ServiceOnBoard, InternetCutReactivatesTheModemThenOnlineAgain) {
    Service s;
    ASSERT_TRUE(s.WaitOnline(kUplinkRecoveryBound)) << s.Dump();
    const size_t offsBefore = ModemPowerOffs();

    const auto cut = SteadyClock::now();
    Board("board_inet_cut");
    // Unreachable for 60 s, counted from the end of the first cycle that failed, at the
    // end of a cycle: each one spends up to 5 s on each probe.
    ASSERT_TRUE(s.WaitLog("[NetworkManager] 网络长时间的断开, 尝试重新激活...", "warning", 150s)) << s.Dump();
    const double toReactivation = Since(cut);
    EXPECT_GT(toReactivation, 60.0);
    EXPECT_EQ(s.Status().inet, 0);
    // The modem is switched off and on, then started again.
    EXPECT_TRUE(WaitUntil([&] { return ModemPowerOffs() > offsBefore; }, 15s));
    Board("board_inet_restore");
    EXPECT_TRUE(s.WaitLog("[Air720U] 模块IMEI: " + std::string(kImei), "info", 60s, 2)) << s.Dump();
    EXPECT_TRUE(s.WaitLog("[NetworkManager] ✅ 有线网络已连接", "info", kLinkBound, 2)) << s.Dump();
    EXPECT_TRUE(s.WaitStatus([](const Probe& p) { return p.inet == 1; }, kLinkBound)) << s.Dump();
    EXPECT_TRUE(s.Running());
    std::printf("internet cut to re-activation: %.1f s\n", toReactivation);
    ExpectCleanStop(s, SIGTERM, 20s);
}

// No modem on the board: the drivers power-cycle it and wait for its port. An exit
// request is seen at the next look of a retry loop; the EC200U driver, tried next,
// power-cycles once more before its loop looks.
TEST(ServiceOnBoard, SigtermWhileTheModemRetries) {
    Service s;
    ASSERT_TRUE(WaitUntil([] { return GpioValue(116) == "1"; }, 20s)) << s.Dump();
    ASSERT_TRUE(WaitUntil([] { return GpioValue(116) == "0"; }, 15s));
    std::this_thread::sleep_for(1s);  // inside the retry loop's pause
    double took = 0;
    ExpectCleanStop(s, SIGTERM, 30s, &took);
    EXPECT_EQ(s.Count("[Air720U] 错误"), 0u) << "an exit request is no failure\n" << s.Dump();
    EXPECT_EQ(s.Count("[NetworkManager]"), 0u);
    std::printf("SIGTERM during the modem retries to exit: %.1f s\n", took);
}

// The start waits its 10 s for the internet whatever a signal says; the camera start
// then stops at its first look at the exit flag.
TEST(ServiceOnBoard, SigtermDuringWaitAllOK) {
    Board("board_inet_cut");
    Service s;
    // The wait begins once ModemInit has returned, after this record, and the IMEI
    // writer writes its file once it is over: timed from before the record to when the
    // file was seen, both of which only lengthen it (the service's exit comes a second
    // later and would hide a shorter wait).
    const auto waitBegan = s.LoggedNotBefore("[Air720U] SIM卡ICCID", "info", 40s);
    ASSERT_NE(waitBegan, SteadyClock::time_point{}) << s.Dump();
    std::this_thread::sleep_for(2s);  // well inside the 10 s wait
    EXPECT_FALSE(testutil::Exists(kImeiPath)) << "the IMEI writer runs only once the wait is over";
    double took = 0;
    std::thread stop([&] { ExpectCleanStop(s, SIGTERM, 30s, &took); });
    const bool written = WaitUntil([] { return testutil::Exists(kImeiPath); }, 30s);
    const double waited = Since(waitBegan);
    stop.join();
    ASSERT_TRUE(written) << "the IMEI writer never ran";
    EXPECT_EQ(testutil::ReadFile(kImeiPath), std::string(kImei) + "\n");
    EXPECT_GE(waited, 10.0) << "the wait was cut short: " << waited << " s";
    struct stat st {};
    ASSERT_EQ(stat(kImeiPath, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "a new IMEI file";
    EXPECT_EQ(s.Count("[Camera]"), 0u) << s.Dump();
    std::printf("SIGTERM during WaitAllOK to exit: %.1f s (the wait, as timed: %.3f s)\n", took, waited);
}

TEST(ServiceOnBoard, SigtermDuringTheCameraPings) {
    Service s;
    ASSERT_TRUE(WaitUntil([] { return GpioValue(22) == "1"; }, 60s)) << s.Dump();
    std::this_thread::sleep_for(2s);
    double took = 0;
    ExpectCleanStop(s, SIGTERM, 10s, &took);
    EXPECT_LT(took, 5.0);  // a ping of 1 s and its pause
    EXPECT_EQ(s.Count("[Camera]"), 0u) << s.Dump();
    std::printf("SIGTERM during the camera pings to exit: %.1f s\n", took);
}

// Without a modem the service cannot work: each driver power-cycles and waits for the
// port six times 5 s, then the service shuts down by itself.
TEST(ServiceOnBoard, NoModemShutsDown) {
    Service s(false);
    const testutil::Exit e = s.Wait(150s);
    EXPECT_TRUE(e.exited) << s.Dump();
    EXPECT_EQ(e.status, 0);
    EXPECT_FALSE(testutil::Exists(s.LockPath()));
    EXPECT_EQ(s.Count("[Air720U] 错误: ", "error"), 1u) << s.Dump();
    EXPECT_EQ(s.Count("[EC200U] 错误: ", "error"), 1u);
    EXPECT_EQ(s.Count("程序退出", "info"), 1u);
    // The drivers say why each could not start; the facade adds that no known modem
    // was found, and nothing else of the network manager runs.
    EXPECT_EQ(s.Count("[NetworkManager]"), 1u);
    EXPECT_EQ(s.Count("[NetworkManager] 错误: 未知的调制解调器类型!!", "error"), 1u);
    EXPECT_FALSE(testutil::Exists(kImeiPath));
    std::printf("no modem: shut down after %.1f s\n", Since(s.Started()));
}

// A camera that never answers: one ping, the power cycle, 15 pings 1 s apart.
TEST(ServiceOnBoard, DeadCameraShutsDown) {
    Service s(false);
    ASSERT_TRUE(WaitUntil([] { return GpioValue(22) == "1"; }, 90s)) << s.Dump();
    // The power cycle (after the first ping) from the line's file: the write of "1" by
    // the writer's clock, which the look above may see late.
    const auto powered = testutil::ModifiedAt("/sys/class/gpio/gpio22/value");
    const testutil::Exit e = s.Wait(90s);
    const double took = std::chrono::duration<double>(testutil::RealNow() - powered).count();
    EXPECT_TRUE(e.exited) << s.Dump();
    EXPECT_EQ(e.status, 0);
    EXPECT_FALSE(testutil::Exists(s.LockPath()));
    EXPECT_EQ(s.Count("[Camera] 网口相机初始化失败: 连通性检测(ping)失败: ", "error"), 1u) << s.Dump();
    EXPECT_EQ(s.Count("程序退出", "info"), 1u);
    // Fifteen pings and a 1 s pause after each: a ping without an answer lasts about its
    // 1 s time-out, some a little less.
    EXPECT_GT(took, 28.0);
    // Under the emulator each ping run can take a second more on a loaded machine; the
    // native stages hold 40 s.
    EXPECT_LT(took, testutil::Emulated() ? 60.0 : 40.0);
    std::printf("dead camera: shut down %.1f s after its power cycle\n", took);
}

}  // namespace
