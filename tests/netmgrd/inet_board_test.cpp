// The probes and the NTP synchronisation with the product's own targets, on the
// simulated internet (board piece "inet") reached through a wired uplink: the board's
// eth0 cabled to host `lan` (a stand-in with a fixed address when the "lan" piece is
// not there), which routes to `inet`. Prints the figures: one CheckNetwork, one
// synchronisation with one slow server, and the error of the time set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/child.h"
#include "common/late.h"
#include "netmgrd/net_test_util.h"
#include "netmgrd/ntp.h"
#include "netmgrd/probes.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using nettest::Board;
using nettest::LastLine;
using nettest::Since;

class InetBoard : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("BOARD_INET_DIR"), nullptr) << "runs inside sandbox-run --board inet";
        setenv("TZ", "UTC0", 1);
        tzset();
        if (std::getenv("BOARD_LAN_HOST") == nullptr) {
            // The wired side: eth0 <-> lan:board0, fixed addresses instead of DHCP.
            Board(
                "board_cable eth0 lan board0 && board_in_peer lan ip addr add 192.168.1.1/24 dev board0 && "
                "ip addr add 192.168.1.100/24 dev eth0 && ip route add default via 192.168.1.1");
            std::ofstream("/etc/resolv.conf") << "nameserver " << std::getenv("BOARD_DNS") << "\n";
        }
    }
    void SetUp() override {
        Board("board_inet_dns ok && board_inet_http 200 && rm -f $BOARD_INET_DIR/ntp/* $BOARD_INET_DIR/ntp-asked");
    }
};

TEST_F(InetBoard, CheckNetworkPassesOnAWorkingUplink) {
    const auto t0 = SteadyClock::now();
    const netmgrd::ProbeFlags f = netmgrd::CheckNetwork();
    const double took = Since(t0);
    std::printf("CheckNetwork on a working simulated uplink: %.1f ms\n", took * 1000);
    RecordProperty("check_network_ms", std::to_string(took * 1000));
    EXPECT_TRUE(f.dns);
    EXPECT_TRUE(f.tcp);
    EXPECT_TRUE(f.http);
    EXPECT_TRUE(f.ping);
    EXPECT_LT(took, 1.0 + testutil::kLateMs / 1000);  // no probe waited for its 5 s limit
}

TEST_F(InetBoard, EachProbeOnTheProductTargets) {
    EXPECT_TRUE(netmgrd::test2());  // the resolver address answers ping
    Board("board_inet_http 301");
    EXPECT_TRUE(netmgrd::test4());
    Board("board_inet_http close");
    EXPECT_FALSE(netmgrd::test4());
    Board("board_inet_dns empty");
    EXPECT_FALSE(netmgrd::test1());
}

TEST_F(InetBoard, CutInternetFailsEveryProbeAndRestoredPassesAgain) {
    Board("board_inet_cut");
    const auto t0 = SteadyClock::now();
    const netmgrd::ProbeFlags f = netmgrd::CheckNetwork();
    const double took = Since(t0);
    Board("board_inet_restore");
    EXPECT_FALSE(f.dns);
    EXPECT_FALSE(f.tcp);
    EXPECT_FALSE(f.http);
    EXPECT_FALSE(f.ping);   // run, since TCP and HTTP failed
    EXPECT_LT(took, 24.0);  // four probes of at most 5 s (and what scheduling adds)
    const netmgrd::ProbeFlags back = netmgrd::CheckNetwork();
    EXPECT_TRUE(back.dns && back.tcp && back.http);
}

TEST_F(InetBoard, SyncWithOneSlowServerSetsTheServersTime) {
    // The three servers agree on a clock 1 h 0.4 s ahead; the IPv4 one answers after
    // 4.9 s, the first host name after 0.1 s, the second never.
    const char* addrs = std::getenv("BOARD_NTP_ADDRS");
    ASSERT_NE(addrs, nullptr);
    std::string a(addrs);
    const std::string first = a.substr(0, a.find(' '));
    a = a.substr(a.find(' ') + 1);
    const std::string second = a.substr(0, a.find(' '));
    const std::string third = a.substr(a.find(' ') + 1);
    Board("board_inet_ntp " + first + " stratum=2 delay=4.9 offset=3600.4");
    Board("board_inet_ntp " + second + " stratum=2 delay=0.1 offset=3600.4");
    Board("board_inet_ntp " + third + " silent");
    nettest::LeanDate date;
    nettest::DateStart start;
    double took = 0;
    double quickest = 1e9;
    // One synchronisation, timed: false when it failed.
    const auto sync = [&]() -> bool {
        Board("rm -f $BOARD_INET_DIR/ntp-asked");
        const auto t0 = SteadyClock::now();
        const baseapp::Status st = netmgrd::SyncNTPTime();
        took = Since(t0);
        quickest = std::min(quickest, took);
        if (!st) {
            ADD_FAILURE() << st.error().Message();
            return false;
        }
        EXPECT_GE(took, 4.8);
        // Each of the three servers once.
        std::istringstream asked(
            testutil::ReadFile(std::string(std::getenv("BOARD_INET_DIR")) + "/ntp-asked"));
        std::vector<std::string> dsts;
        for (std::string line; std::getline(asked, line);) dsts.push_back(line);
        EXPECT_THAT(dsts, testing::UnorderedElementsAre(first, second, third));
        return true;
    };
    const std::vector<double> errors = nettest::ExpectClockOnSomeTry(
        [&]() -> double { return sync() ? nettest::TimeSetError(LastLine(date.Calls()), 3600.4) : NAN; },
        "the time set", &start);
    std::printf("SyncNTPTime with one slow server: %.2f s; error of the time set: %.1f ms (try %zu)\n", took,
                errors.back() * 1000, errors.size());
    RecordProperty("sync_ms", std::to_string(took * 1000));
    RecordProperty("time_set_error_ms", std::to_string(errors.back() * 1000));
    // The servers are asked at once: the slow one, the whole second and date, in the
    // quickest of up to four (a loaded or emulated machine may hold one back).
    for (int i = 0; i < 3 && quickest >= 8.0; ++i) sync();
    EXPECT_LT(quickest, 8.0) << "the servers are asked one after another";
    std::printf("SyncNTPTime with one slow server: %.2f s (quickest)\n", quickest);
}

// With no server answering, the synchronisation gives up after one query time-out of
// 5 s (the servers are asked at once), and the clock is not touched. Not before the
// time-out on any try; less than 300 ms after it on some try of three (a loaded
// machine may wake the collector late, not on every try).
TEST_F(InetBoard, SyncWithEveryServerSilentFailsAfterOneTimeOut) {
    Board("board_inet_ntp default silent");
    nettest::LeanDate date;
    const std::vector<double> took = nettest::ExpectWaitOnSomeTry(
        [&] {
            const auto t0 = SteadyClock::now();
            const baseapp::Status st = netmgrd::SyncNTPTime();
            const double took = Since(t0);
            EXPECT_FALSE(st);
            if (!st) {
                EXPECT_EQ(st.error().Message(), "所有NTP服务器请求失败或无有效时间");
            }
            return took;
        },
        5.0, 5.3, 3, "the synchronisation");
    std::printf("SyncNTPTime with every server silent: %.3f s (try %zu)\n", took.back(), took.size());
    EXPECT_FALSE(testutil::Exists(date.Calls())) << "date was run";
}

// A `date` that refuses: the synchronisation fails with its error and output.
TEST_F(InetBoard, SyncFailsWhenDateRefuses) {
    Board("board_inet_ntp default stratum=2");
    testutil::TempDir dir;
    testutil::WriteFile(dir / "date", "#!/bin/sh\necho 'date: cannot set date' >&2\nexit 1\n");
    chmod((dir / "date").c_str(), 0755);
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", (dir.Path() + ":" + oldPath).c_str(), 1);
    const baseapp::Status st = netmgrd::SyncNTPTime();
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "exit status 1, output: date: cannot set date\n");
}

}  // namespace
