// The whole network manager on the simulated board: the fake Air720U behind
// /dev/ttyUSB0, the wired host `lan` and the cellular host `cell` with their DHCP
// servers, and the simulated internet behind both. The service starts on the wired
// link and becomes ready, switches to cellular when the cable is pulled and back when
// it is plugged in. Prints the time to ready and the cable-pull to cellular switch time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
