// The whole network manager on the simulated board: the fake Air720U behind
// /dev/ttyUSB0, the wired host `lan` and the cellular host `cell` with their DHCP
// servers, and the simulated internet behind both. The service starts on the wired
// link and becomes ready, switches to cellular when the cable is pulled and back when
// it is plugged in. Prints the time to ready and the cable-pull to cellular switch time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "baseapp/exit.h"
#include "common/app_log.h"
#include "common/child.h"
#include "netmgrd/net_test_util.h"
#include "netmgrd/netmgrd.h"
#include "netmgrd/rtu_status.h"
#include "netmgrd/service.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using nettest::Board;
using nettest::Since;

// Waits until no thread of this process carries `name`.
bool ThreadGone(const std::string& name, std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        bool found = false;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string n;
            std::getline(comm, n);
            found = found || n == name;
        }
        if (!found) return true;
        if (SteadyClock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// The DNS queries the simulated internet saw (its own receive times, seconds), in
// bursts: a cycle's lookups (the DNS probe's, then the HTTP probe's own) come within
// milliseconds, and cycles are at least a second apart.
std::vector<std::vector<double>> LookupBursts() {
    std::istringstream in(testutil::ReadFile(std::string(std::getenv("BOARD_INET_DIR")) + "/dns-seen"));
    std::vector<std::vector<double>> bursts;
    for (double t = 0; in >> t;) {
        if (bursts.empty() || t - bursts.back().back() > 0.5) bursts.emplace_back();
        bursts.back().push_back(t);
    }
    return bursts;
}

// Waits for `count` bursts of lookups from now on, and gives the pauses between them:
// from the last lookup of one cycle (the end of its probes) to the first of the next
// (the start of its probes).
std::vector<double> PausesBetweenCycles(size_t count) {
    Board("rm -f $BOARD_INET_DIR/dns-seen");
    std::vector<std::vector<double>> bursts;
    const auto end = SteadyClock::now() + 60s;
    while ((bursts = LookupBursts()).size() < count && SteadyClock::now() < end) std::this_thread::sleep_for(50ms);
    std::vector<double> pauses;
    for (size_t i = 1; i < bursts.size() && i < count; ++i) pauses.push_back(bursts[i].front() - bursts[i - 1].back());
    EXPECT_EQ(pauses.size() + 1, count) << "cycles seen: " << bursts.size();
    return pauses;
}

// The pauses on the real clock: never shorter than the delay, and within a tenth of it
// (300 ms at most) on the quickest (a loaded machine may wake the service late, not
// every time).
void ExpectPauses(const std::vector<double>& pauses, double delay, const std::string& what) {
    ASSERT_FALSE(pauses.empty()) << what;
    std::string seen;
    for (const double p : pauses) {
        EXPECT_GE(p, delay) << what;
        seen += " " + std::to_string(p);
    }
    EXPECT_LT(*std::min_element(pauses.begin(), pauses.end()), delay + std::min(delay / 10, 0.3))
        << what << ":" << seen;
    std::printf("%s:%s s\n", what.c_str(), seen.c_str());
}

TEST(UplinkBoard, WiredFirstCellularWhenPulledWiredWhenPluggedAgain) {
    ASSERT_NE(std::getenv("BOARD_INET_DIR"), nullptr)
        << "runs inside sandbox-run with the inet, lan and cell pieces";
    applog::Start();
    ASSERT_TRUE(netmgrd::ModemInit());
    ASSERT_EQ(netmgrd::curModemType, netmgrd::ModemTypeAir720U);

    const auto start = SteadyClock::now();
    netmgrd::ModuleInit();
    // What the frame waits at start-up: online with the clock set, within its 10 s.
    EXPECT_TRUE(netmgrd::WaitAllOK(10s)) << applog::Dump();
    const double ready = Since(start);
    EXPECT_FALSE(applog::Find("[NetworkManager] ✅ 有线网络已连接", "info").empty()) << applog::Dump();
    EXPECT_FALSE(applog::Find("[NetworkManager] NTP时间已同步", "info").empty());
    EXPECT_EQ(RTU_IsInetAvailable(), 1);
    EXPECT_EQ(RTU_IsSyncedNtpTime(), 1);

    // Reachable with the clock set: the next cycle 5 s after one ends. Then the web
    // host without an address (DNS fails): 1 s after each.
    ExpectPauses(PausesBetweenCycles(4), 5.0, "pauses after reachable cycles");
    Board("board_inet_dns empty");
    EXPECT_TRUE(applog::WaitFor("检测结果: DNS OK=false", "info", 20s)) << applog::Dump();
    ExpectPauses(PausesBetweenCycles(6), 1.0, "pauses after unreachable cycles");
    const std::string reachable = "联网类型: 有线; 检测结果: DNS OK=true";
    const size_t before = applog::Find(reachable, "info").size();
    Board("board_inet_dns ok");
    EXPECT_TRUE(applog::WaitFor(reachable, "info", 15s, before + 1)) << applog::Dump();
    EXPECT_EQ(RTU_IsSyncedNtpTime(), 1) << "unreachable cycles leave the clock synchronised";

    const auto pulled = SteadyClock::now();
    Board("board_lan_unplug");
    ASSERT_TRUE(applog::WaitFor("[NetworkManager] ✅ 蜂窝网络已连接(合宙)", "info", 30s)) << applog::Dump();
    const double switched = Since(pulled);
    EXPECT_FALSE(applog::Find("[NetworkManager] 检测到有线断开，切换到蜂窝网络...", "warning").empty());
    EXPECT_TRUE(applog::WaitFor(
        "联网类型: 蜂窝; 检测结果: DNS OK=true, PING OK=true, TCP OK=true, HTTP OK=true", "info", 15s))
        << applog::Dump();

    Board("board_lan_plug");
    EXPECT_TRUE(applog::WaitFor("[NetworkManager] 检测到有线接入，切换到有线网络...", "warning", 30s));
    EXPECT_TRUE(applog::WaitFor("[NetworkManager] ✅ 有线网络已连接", "info", 30s, 2)) << applog::Dump();
    EXPECT_TRUE(applog::WaitFor("联网类型: 有线; 检测结果: DNS OK=true", "info", 15s));

    std::printf("ready (online, clock set) %.2f s after ModuleInit; cable pull to cellular %.2f s\n", ready,
                switched);
    RecordProperty("ready_ms", std::to_string(ready * 1000));
    RecordProperty("cable_pull_to_cellular_ms", std::to_string(switched * 1000));

    baseapp::IsExit2().Close();  // the service thread ends at its next wait
    netmgrd::ModemExit();
    EXPECT_TRUE(ThreadGone("netmgrd", 30s));
}

}  // namespace
