// The three copies of the link bring-up on the simulated board: eth0 against the
// "lan" host, eth2 or usb0 (BOARD_CELL_IF) against the "cell" host, each with udhcpd
// leasing addresses, real udhcpc clients, busybox ps, and `ip` behind a recording
// wrapper that a test can make fail. Sandbox: --overlay /etc --board ps --board lan
// --board cell.
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "air720u/air720u.h"
#include "air720u/eth2net.h"
#include "baseapp/paths.h"
#include "common/app_log.h"
#include "common/child.h"
#include "datalink/carrier_pauses.h"
#include "ec200u/ec200u.h"
#include "ec200u/usb0net.h"
#include "modem/dhcp_link.h"
#include "netmgrd/eth0net.h"
#include "netmgrd/netmgrd.h"
#include "platform/netlink.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One copy of the bring-up as the tests drive it.
struct Copy {
    const char* ifname;
    const char* tag;
    const char* net;  // the leases' first three octets, with the dot
    modem::DhcpLink& (*link)();
    bool (*open)();
    void (*close)();
    baseapp::Result<bool> (*cable)();
};

const Copy kEth0 = {"eth0",
                    "NetworkManager",
                    "192.168.1.",
                    netmgrd::eth0Link,
                    netmgrd::openEth0Net,
                    netmgrd::closeEth0Net,
                    netmgrd::isEth0CableConnected};
const Copy kEth2 = {"eth2",
                    "Air720U",
                    "10.64.0.",
                    air720u::eth2Link,
                    air720u::Start4GNetwork,
                    air720u::Stop4GNetwork,
                    air720u::Is4GCableConnected};
const Copy kUsb0 = {"usb0",
                    "EC200U",
                    "10.64.0.",
                    ec200u::usb0Link,
                    ec200u::Start4GNetwork,
                    ec200u::Stop4GNetwork,
                    ec200u::Is4GCableConnected};

std::string CellIf() {
    const char* v = getenv("BOARD_CELL_IF");
    return v ? v : "";
}
const Copy& CellCopy() { return CellIf() == "usb0" ? kUsb0 : kEth2; }
// The interface a copy takes down when it opens.
std::string OtherSide(const Copy& c) { return std::string(c.ifname) == "eth0" ? CellIf() : "eth0"; }

std::string Slurp(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// A process that exists and is no zombie.
bool Alive(pid_t pid) {
    const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

bool WaitGone(pid_t pid, std::chrono::milliseconds timeout = 3s) {
    const auto end = Clock::now() + timeout;
    while (Alive(pid)) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Every running udhcpc of the board.
std::vector<pid_t> DhcpClients() {
    std::vector<pid_t> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        const std::string cmd = Slurp("/proc/" + name + "/cmdline");
        const std::string argv0 = cmd.substr(0, cmd.find('\0'));
        const std::string rest = cmd.substr(std::min(argv0.size() + 1, cmd.size()));
        const bool viaBusybox = std::filesystem::path(argv0).filename() == "busybox" &&
                                rest.substr(0, rest.find('\0')) == "udhcpc";
        if ((std::filesystem::path(argv0).filename() == "udhcpc" || viaBusybox) && Alive(pid))
            out.push_back(pid);
    }
    return out;
}

std::optional<platform::Link> LinkOf(const std::string& name) {
    auto l = platform::LinkByName(name);
    if (!l) return std::nullopt;
    return *l;
}
bool IsUp(const std::string& name) {
    auto l = LinkOf(name);
    return l && (l->flags & IFF_UP) != 0;
}
std::optional<std::string> Ipv4Of(const std::string& name) {
    auto l = LinkOf(name);
    if (!l) return std::nullopt;
    auto addrs = platform::ListAddrs(*l);
    if (!addrs) return std::nullopt;
    auto first = modem::FirstIPv4(*addrs);
    if (!first) return std::nullopt;
    return first->address;
}

// Runs a shell command line of the board (its functions are exported to bash).
void Board(const std::string& cmd) {
    const testutil::Exit e = testutil::Run({"/bin/bash", "-c", cmd}, "", 15s);
    ASSERT_TRUE(e.exited && e.status == 0) << cmd << ": " << e.out << e.err;
}

pid_t PidIn(const std::string& path) {
    const std::string t = Slurp(path);
    return t.empty() ? 0 : static_cast<pid_t>(std::atoi(t.c_str()));
}

// The client a copy's pid file names once udhcpc has settled: it writes the file
// again from the process it leaves in the background, just after its own end.
pid_t WaitClient(const modem::DhcpLink& link, std::chrono::milliseconds timeout = 3s) {
    const auto end = Clock::now() + timeout;
    while (!link.ClientAlive().value_or(false)) {
        if (Clock::now() >= end) return 0;
        std::this_thread::sleep_for(5ms);
    }
    return PidIn(link.PidFile());
}

// The same for a pid file of the test's own: a live process named in it.
pid_t WaitPidFile(const std::string& path, std::chrono::milliseconds timeout = 3s) {
    const auto end = Clock::now() + timeout;
    while (!(PidIn(path) > 1 && Alive(PidIn(path)))) {
        if (Clock::now() >= end) return 0;
        std::this_thread::sleep_for(5ms);
    }
    return PidIn(path);
}

// Watches this process for a thread of a given name from its construction on, so that
// a test knows a moment at which that thread had not started yet.
class ThreadWatch {
public:
    explicit ThreadWatch(std::string name) : name_(std::move(name)), poller_([this] { Poll(); }) {}
    ~ThreadWatch() {
        stop_ = true;
        if (poller_.joinable()) poller_.join();
    }
    // The last moment the thread was not there (once it is there; {} when it never came).
    Clock::time_point NotBefore() {
        const auto end = Clock::now() + 10s;
        while (!seen_ && Clock::now() < end) std::this_thread::sleep_for(5ms);
        stop_ = true;
        if (poller_.joinable()) poller_.join();
        return seen_ ? lastAbsent_ : Clock::time_point{};
    }

private:
    bool Present() const {
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string comm = Slurp(e.path() / "comm");
            while (!comm.empty() && comm.back() == '\n') comm.pop_back();
            if (comm == name_) return true;
        }
        return false;
    }
    void Poll() {
        while (!stop_) {
            const auto now = Clock::now();  // taken before the look
            if (Present()) {
                seen_ = true;
                return;
            }
            lastAbsent_ = now;
            std::this_thread::sleep_for(1ms);
        }
    }

    const std::string name_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    Clock::time_point lastAbsent_{};
    std::thread poller_;
};

class LinkBoard : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(CellIf().empty()) << "run inside sandbox-run --board ps --board lan --board cell";
        applog::Start();
        if (wrappers_) return;  // once for both suites
        wrappers_ = std::make_unique<testutil::TempDir>();
        ipLog_ = *wrappers_ / "ip.log";
        // `ip` as the board has it, recording every call; the text in ip.fail (such as
        // "dev eth2 down", set by FailIp) makes the calls that contain it fail. A file,
        // not the environment: the watchdog threads start `ip` while a test changes it.
        ipFail_ = *wrappers_ / "ip.fail";
        testutil::WriteFile(*wrappers_ / "ip",
                            "#!/bin/sh\n"
                            "echo \"$*\" >>\"" +
                                ipLog_ +
                                "\"\n"
                                "fail=$(cat \"" +
                                ipFail_ +
                                "\" 2>/dev/null)\n"
                                "case \" $* \" in *\" $fail \"*) [ -n \"$fail\" ] && { echo \"ip: "
                                "planted failure\" >&2; exit 1; } ;; esac\n"
                                "exec /usr/sbin/ip \"$@\"\n");
        chmod((*wrappers_ / "ip").c_str(), 0755);
        setenv("PATH", (wrappers_->Path() + ":" + getenv("PATH")).c_str(), 1);
    }

    void SetUp() override {
        FailIp("");
        std::filesystem::remove(*wrappers_ / "ps");
        std::filesystem::remove(*wrappers_ / "udhcpc");
        modem::KillAllUdhcpc();
        for (pid_t p : DhcpClients()) WaitGone(p);
        Board("board_lan_plug && board_cell_plug && board_lan_dhcp_start && board_cell_dhcp_start");
        for (const std::string& ifname : {std::string("eth0"), CellIf()}) {
            Board("/usr/sbin/ip link set dev " + ifname + " up && /usr/sbin/ip -4 addr flush dev " + ifname);
        }
        for (const Copy* c : {&kEth0, &kEth2, &kUsb0}) {
            std::filesystem::remove(c->link().PidFile());
            c->link().SetTimings({.watchdogPeriod = 200ms});
        }
        std::filesystem::remove(ipLog_);
        applog::Clear();
    }

    void TearDown() override {
        FailIp("");
        std::filesystem::remove(*wrappers_ / "ps");
        std::filesystem::remove(*wrappers_ / "udhcpc");
        for (const Copy* c : {&kEth0, &kEth2, &kUsb0}) c->close();
        modem::KillAllUdhcpc();
        for (pid_t p : DhcpClients()) EXPECT_TRUE(WaitGone(p)) << "udhcpc " << p << " left running";
    }

    std::vector<std::string> IpCalls() {
        std::vector<std::string> out;
        std::istringstream in(Slurp(ipLog_));
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }
    // When the test first sees an `ip` call in the log ({} when none came in time).
    Clock::time_point WaitIpCall(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            if (!IpCalls().empty()) return Clock::now();
            std::this_thread::sleep_for(2ms);
        }
        return {};
    }
    // Each run of udhcpc from now on marks the dials file, then waits 500 ms before
    // the real client starts: a dial in progress that a test can catch.
    static std::string DialMarks() { return *wrappers_ / "dials"; }
    static void SlowDial() {
        std::filesystem::remove(DialMarks());
        WriteWrapper("udhcpc", "#!/bin/sh\necho dial >>\"" + DialMarks() +
                                   "\"\nsleep 0.5\nexec /usr/sbin/udhcpc \"$@\"\n");
    }
    // Waits until `count` dials have begun.
    static bool WaitDials(size_t count) {
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end) {
            const std::string marks = Slurp(DialMarks());
            if (static_cast<size_t>(std::count(marks.begin(), marks.end(), '\n')) >= count) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // `ip` calls whose arguments contain `args` fail from now on (empty: none).
    static void FailIp(const std::string& args) { testutil::WriteFile(ipFail_, args); }
    static void WriteWrapper(const std::string& name, const std::string& script) {
        testutil::WriteFile(*wrappers_ / name, script);
        chmod((*wrappers_ / name).c_str(), 0755);
    }

    static std::unique_ptr<testutil::TempDir> wrappers_;
    static std::string ipLog_;
    static std::string ipFail_;
};
std::unique_ptr<testutil::TempDir> LinkBoard::wrappers_;
std::string LinkBoard::ipLog_;
std::string LinkBoard::ipFail_;

class EachCopy : public LinkBoard, public testing::WithParamInterface<const Copy*> {};

std::vector<const Copy*> CopiesHere() { return {&kEth0, &CellCopy()}; }
std::string CopyName(const testing::TestParamInfo<const Copy*>& info) { return info.param->ifname; }

TEST_P(EachCopy, OpensWithAnAddressAndClosesLeavingTheInterface) {
    const Copy& c = *GetParam();
    const std::string other = OtherSide(c);
    ASSERT_TRUE(c.open()) << applog::Dump();
    const auto got = applog::Find("分配的地址", "info");
    ASSERT_EQ(got.size(), 1u) << applog::Dump();
    const std::regex t4("\\[" + std::string(c.tag) + "\\] \"" + c.ifname +
                        "\"分配的地址: " + std::regex_replace(c.net, std::regex("\\."), "\\.") +
                        "1[0-9][0-9]/255\\.255\\.255\\.0");
    EXPECT_TRUE(std::regex_match(got[0].message, t4)) << got[0].message;
    // The open returns once the client in the background has named itself.
    ASSERT_TRUE(c.link().ClientAlive().value_or(false)) << "no live client in " << c.link().PidFile();
    const pid_t client = PidIn(c.link().PidFile());
    EXPECT_FALSE(IsUp(other)) << other << " stays up";
    const auto calls = IpCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "link set dev " + other + " down"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "link set dev " + std::string(c.ifname) + " up"),
              calls.end());

    // Open on an open copy: true at once, no command, no record.
    std::filesystem::remove(ipLog_);
    applog::Clear();
    EXPECT_TRUE(c.open());
    EXPECT_TRUE(IpCalls().empty());
    EXPECT_TRUE(applog::Records().empty()) << applog::Dump();

    c.close();
    EXPECT_TRUE(WaitGone(client));
    EXPECT_TRUE(IsUp(c.ifname));
    EXPECT_TRUE(Ipv4Of(c.ifname).has_value());  // (udhcpc removes its own pid file as it ends)
    // The watchdog is gone with it: nothing starts a client again.
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(DhcpClients().empty());
    c.close();  // closed: nothing
}

TEST_P(EachCopy, WatchdogReplacesAClientKilledByHand) {
    const Copy& c = *GetParam();
    ASSERT_TRUE(c.open()) << applog::Dump();
    const pid_t first = WaitClient(c.link());
    Board("/usr/sbin/ip link set dev " + OtherSide(c) + " up");
    ASSERT_EQ(kill(first, SIGTERM), 0);
    const std::string t5 = "[" + std::string(c.tag) + "] \"" + c.ifname + "\"重新分配的地址: " + c.net;
    ASSERT_TRUE(applog::WaitFor(t5, "warning", 15s)) << applog::Dump();
    const auto rec = applog::Find(t5, "warning");
    EXPECT_TRUE(rec[0].message.ends_with("/255.255.255.0!")) << rec[0].message;
    const pid_t second = WaitClient(c.link());
    EXPECT_NE(second, first);
    EXPECT_GT(second, 1);
    EXPECT_FALSE(IsUp(OtherSide(c))) << "the other side goes down again";
    EXPECT_TRUE(c.link().IsOpen());
}

TEST_P(EachCopy, CableCheckRaisesTheLinkAndWaitsForCarrier) {
    const Copy& c = *GetParam();
    Board("/usr/sbin/ip link set dev " + std::string(c.ifname) + " down");
    auto r = c.cable();
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(IsUp(c.ifname));

    // No cable: 40 reads, each followed by the product's own 50 ms sleep (timed around
    // its call, carrier_pauses.h), then the carrier error.
    Board(std::string(c.ifname) == "eth0" ? "board_lan_unplug" : "board_cell_unplug");
    carriertest::Clear();
    c.link().SetTimings({.watchdogPeriod = 200ms, .carrierPause = carriertest::ProductPauseTimed});
    auto t0 = Clock::now();
    r = c.cable();
    auto took = Clock::now() - t0;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), std::string(c.ifname) + " carrier not up after 2000 ms");
    EXPECT_GE(took, 40 * 50ms);
    carriertest::ExpectFiftyMillisecondSteps(40);

    // Down and `ip` failing: the link-up error at once, no carrier wait.
    Board("/usr/sbin/ip link set dev " + std::string(c.ifname) + " down");
    FailIp("dev " + std::string(c.ifname) + " up");
    t0 = Clock::now();
    r = c.cable();
    took = Clock::now() - t0;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "启动网口\"" + std::string(c.ifname) + "\"失败: exit status 1");
    EXPECT_LT(took, 2s) << "no 2 s carrier wait";
}

INSTANTIATE_TEST_SUITE_P(Copies, EachCopy, testing::ValuesIn(CopiesHere()), CopyName);

// The watchdog at its real period: its first check comes 5 s after it started, not
// before (even though the client died at once), and not much later in the quickest of
// a few opens; then the new address follows, soon in the quickest of them too (a
// loaded machine, an emulated one above all, may hold either back in one open). The
// check begins by reading the pid file, which the killed client could not remove: the
// test sees the file opened.
TEST_F(LinkBoard, WatchdogAtFiveSecondsReplacesTheClient) {
    kEth0.link().SetTimings({});
    const auto periodBound = 5000ms + 150ms;
    const double addressBound = 5.0 + 4.0;  // one period, the dial and slack
    Clock::duration quickest = std::chrono::hours(1);
    double quickestAddress = 1e9;
    for (int i = 0; i < 3 && (quickest > periodBound || quickestAddress >= addressBound); ++i) {
        applog::Clear();
        ThreadWatch watch("eth0Udhcpc");
        EXPECT_TRUE(kEth0.open()) << applog::Dump();
        const auto started = watch.NotBefore();
        const pid_t first = WaitClient(kEth0.link());
        if (started == Clock::time_point{} || first <= 1) {
            ADD_FAILURE() << "no watchdog thread seen, or no client";
            kEth0.close();
            continue;
        }
        const auto killed = Clock::now();
        EXPECT_EQ(kill(first, SIGKILL), 0);
        EXPECT_TRUE(WaitGone(first));
        const int opens = inotify_init1(IN_CLOEXEC);
        EXPECT_GE(inotify_add_watch(opens, kEth0.link().PidFile().c_str(), IN_OPEN), 0);
        pollfd p{opens, POLLIN, 0};
        const bool opened = poll(&p, 1, 15000) == 1;
        const auto seen = Clock::now();  // never before the check opened the file
        close(opens);
        EXPECT_TRUE(opened) << "no check";
        EXPECT_GE(seen - started, 5s) << "the first check one period after the watchdog started";
        const bool readdressed =
            applog::WaitFor("[NetworkManager] \"eth0\"重新分配的地址: 192.168.1.", "warning", 15s);
        EXPECT_TRUE(readdressed) << applog::Dump();
        const auto took = std::chrono::duration<double>(Clock::now() - killed).count();
        std::printf("[ FIGURE ] killed udhcpc to new eth0 address: %.2f s\n", took);
        kEth0.close();
        if (opened) quickest = std::min(quickest, seen - started);
        if (readdressed) quickestAddress = std::min(quickestAddress, took);
    }
    std::printf("[ FIGURE ] watchdog start to its first check: %.1f ms (quickest)\n",
                std::chrono::duration<double, std::milli>(quickest).count());
    EXPECT_LE(quickest, periodBound);
    EXPECT_LT(quickestAddress, addressBound);
}

// A watchdog restart whose dial fails (the link cannot be raised) logs nothing and is
// tried again at each tick; once the link comes up the client is back.
TEST_F(LinkBoard, WatchdogDialThatFailsLogsNothingAndIsTriedAgain) {
    ASSERT_TRUE(netmgrd::openEth0Net()) << applog::Dump();
    const pid_t first = WaitClient(kEth0.link());
    FailIp("dev eth0 up");
    std::filesystem::remove(ipLog_);
    applog::Clear();
    ASSERT_EQ(kill(first, SIGTERM), 0);
    auto raises = [this] {
        const auto calls = IpCalls();
        return std::count(calls.begin(), calls.end(), "link set dev eth0 up");
    };
    const auto end = Clock::now() + 10s;
    while (raises() < 3 && Clock::now() < end) std::this_thread::sleep_for(10ms);
    ASSERT_GE(raises(), 3) << "a failed dial is tried again at the next tick";
    // ip's own error output is logged (untagged); the copy itself says nothing.
    EXPECT_TRUE(applog::WaitFor("ip: planted failure", "error", 5s, 3)) << applog::Dump();
    EXPECT_TRUE(applog::Find("[NetworkManager]").empty()) << applog::Dump();
    FailIp("");
    EXPECT_TRUE(applog::WaitFor("[NetworkManager] \"eth0\"重新分配的地址: 192.168.1.", "warning", 15s))
        << applog::Dump();
}

// Close stops the watchdog before it kills the client: a restart in progress is
// finished first and its new client is killed, so no client outlives a close.
TEST_F(LinkBoard, CloseDuringAWatchdogRestartLeavesNoClient) {
    SlowDial();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(DialMarks());
        ASSERT_TRUE(netmgrd::openEth0Net()) << applog::Dump();
        const pid_t first = WaitClient(kEth0.link());
        ASSERT_GT(first, 1);
        ASSERT_EQ(kill(first, SIGTERM), 0);
        ASSERT_TRUE(WaitDials(2)) << "the watchdog's dial";
        netmgrd::closeEth0Net();
        EXPECT_FALSE(kEth0.link().IsOpen());
        for (pid_t p : DhcpClients()) EXPECT_TRUE(WaitGone(p)) << "udhcpc " << p << " outlived the close";
    }
}

// Close waits for an open in progress and then closes what it opened.
TEST_F(LinkBoard, CloseWaitsForAnOpenInProgress) {
    SlowDial();
    auto open = std::async(std::launch::async, [] { return netmgrd::openEth0Net(); });
    ASSERT_TRUE(WaitDials(1));
    std::atomic<bool> closed{false};
    auto close = std::async(std::launch::async, [&] {
        netmgrd::closeEth0Net();
        closed = true;
    });
    std::this_thread::sleep_for(200ms);  // the dial goes on for 500 ms more
    EXPECT_FALSE(closed) << "close returned while an open was in progress";
    EXPECT_TRUE(open.get()) << applog::Dump();
    close.get();
    EXPECT_FALSE(kEth0.link().IsOpen());
    for (pid_t p : DhcpClients()) EXPECT_TRUE(WaitGone(p)) << "udhcpc " << p << " outlived the close";
}

// Opens and closes from two threads at once with a watchdog that checks every
// millisecond: for the thread sanitizer; no client outlives the last close.
TEST_F(LinkBoard, OpensAndClosesFromTwoThreads) {
    kEth0.link().SetTimings({.watchdogPeriod = 1ms});
    std::atomic<bool> done{false};
    std::thread closer([&] {
        while (!done) {
            netmgrd::closeEth0Net();
            std::this_thread::sleep_for(20ms);
        }
    });
    for (int i = 0; i < 4; ++i) {
        (void)netmgrd::openEth0Net();
        std::this_thread::sleep_for(50ms);
        netmgrd::closeEth0Net();
    }
    done = true;
    closer.join();
    EXPECT_FALSE(kEth0.link().IsOpen());
    for (pid_t p : DhcpClients()) EXPECT_TRUE(WaitGone(p)) << "udhcpc " << p << " outlived the close";
}

TEST_F(LinkBoard, OpenWithoutALeaseLogsTheAddressErrorAndLeavesTheClient) {
    Board("board_lan_dhcp_stop");
    EXPECT_FALSE(netmgrd::openEth0Net());
    const auto errs = applog::Find("[NetworkManager] 读取\"eth0\"地址时发生错误: ", "error");
    ASSERT_EQ(errs.size(), 1u) << applog::Dump();
    EXPECT_EQ(errs[0].message,
              "[NetworkManager] 读取\"eth0\"地址时发生错误: 在\"eth0\"上未找到有效的IPv4 地址!!");
    EXPECT_GT(WaitClient(kEth0.link()), 1) << "the client in the background stays";
    EXPECT_FALSE(kEth0.link().IsOpen());
}

// A client that never returns is killed at the dial's bound; the open fails with the
// reason, and a later open works.
TEST_F(LinkBoard, HungClientIsKilledAtTheDialBound) {
    WriteWrapper("udhcpc", "#!/bin/sh\nexec sleep 600\n");
    kEth0.link().SetTimings({.watchdogPeriod = 200ms, .dialDeadline = 1500ms});
    const auto t0 = Clock::now();
    EXPECT_FALSE(netmgrd::openEth0Net());
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    std::filesystem::remove(*wrappers_ / "udhcpc");
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 6.0);
    const auto errs = applog::Find("[NetworkManager] 拨号连接\"eth0\"时发生错误: ", "error");
    ASSERT_EQ(errs.size(), 1u) << applog::Dump();
    EXPECT_EQ(errs[0].message,
              "[NetworkManager] 拨号连接\"eth0\"时发生错误: \"eth0\"请求地址失败: signal: killed!!");
    EXPECT_FALSE(kEth0.link().IsOpen());
    EXPECT_TRUE(netmgrd::openEth0Net()) << applog::Dump();
}

TEST_F(LinkBoard, WatchdogRestartWithoutAnAddressLogsNothing) {
    ASSERT_TRUE(netmgrd::openEth0Net()) << applog::Dump();
    const pid_t first = WaitClient(kEth0.link());
    Board("board_lan_dhcp_stop");
    applog::Clear();
    ASSERT_EQ(kill(first, SIGTERM), 0);
    // The new client goes into the background without a lease (its parent is then init).
    const auto end = Clock::now() + 20s;
    pid_t second = 0;
    while (Clock::now() < end) {
        second = PidIn(kEth0.link().PidFile());
        if (second != first && Alive(second)) {
            const std::string stat = Slurp("/proc/" + std::to_string(second) + "/stat");
            const std::string rest = stat.substr(stat.rfind(')') + 4);
            if (std::atoi(rest.c_str()) != getpid()) break;  // no longer our dial's child
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(Alive(second) && second != first);
    std::this_thread::sleep_for(3 * 200ms);  // ticks that find the client alive
    EXPECT_TRUE(applog::Find("[NetworkManager]").empty()) << "no record of the copy at all\n"
                                                          << applog::Dump();
    EXPECT_EQ(PidIn(kEth0.link().PidFile()), second) << "an alive client is left alone";
}

TEST_F(LinkBoard, ModemCopyWithoutEth0KillsEveryClientAndLeavesItsInterface) {
    const Copy& c = CellCopy();
    // A DHCP client of another interface, with a pid file of its own.
    const std::string otherPid = baseapp::StatusDir + "/other.pid";
    Board("udhcpc -b -i " + CellIf() + " -p " + otherPid + " >/dev/null 2>&1");
    const pid_t other = WaitPidFile(otherPid);
    ASSERT_GT(other, 1);
    Board("/usr/sbin/ip link set eth0 down && /usr/sbin/ip link set eth0 name lan0");
    std::filesystem::remove(ipLog_);
    const bool ok = c.open();
    Board("/usr/sbin/ip link set lan0 name eth0 && /usr/sbin/ip link set eth0 up");
    EXPECT_FALSE(ok);
    const auto errs = applog::Find("[" + std::string(c.tag) + "] 错误: 未找到网口\"eth0\": ", "error");
    ASSERT_EQ(errs.size(), 1u) << applog::Dump();
    EXPECT_TRUE(errs[0].message.ends_with("!!"));
    EXPECT_TRUE(WaitGone(other));
    EXPECT_TRUE(IpCalls().empty()) << "the modem interface is not touched";
}

TEST_F(LinkBoard, WiredSideTakesDownExactlyTheModemInterfaces) {
    // Both modem names present (the cell cable and a second pair), and look-alike names.
    const std::string extra = CellIf() == "eth2" ? "usb0" : "eth2";
    Board("/usr/sbin/ip link add " + extra + " type veth peer name " + extra + "x && /usr/sbin/ip link set " +
          extra + " up && /usr/sbin/ip link set " + extra + "x up");
    auto st = netmgrd::disable4GInterfaces();
    EXPECT_TRUE(st.has_value());
    EXPECT_FALSE(IsUp("eth2"));
    EXPECT_FALSE(IsUp("usb0"));
    EXPECT_TRUE(IsUp(extra + "x"));
    EXPECT_EQ(IpCalls(), (std::vector<std::string>{"link set dev " + CellIf() + " down",
                                                   "link set dev " + extra + " down"}));

    // `ip` failing for eth2: the open logs the error and stops there.
    Board("/usr/sbin/ip link set eth2 up && /usr/sbin/ip link set usb0 up");
    std::filesystem::remove(ipLog_);
    FailIp("dev eth2 down");
    EXPECT_FALSE(netmgrd::openEth0Net());
    const auto errs = applog::Find("[NetworkManager] 错误: ", "error");
    ASSERT_EQ(errs.size(), 1u) << applog::Dump();
    EXPECT_EQ(errs[0].message, "[NetworkManager] 错误: 关闭网口\"eth2\"失败: exit status 1!!");
    const bool usb0AfterEth2 = LinkOf("usb0")->index > LinkOf("eth2")->index;
    EXPECT_EQ(IsUp("usb0"), usb0AfterEth2) << "an interface listed after eth2 is not handled";
    FailIp("");

    // Neither present: success without a command.
    Board("/usr/sbin/ip link del " + extra + " && /usr/sbin/ip link set " + CellIf() + " name cellx");
    std::filesystem::remove(ipLog_);
    st = netmgrd::disable4GInterfaces();
    Board("/usr/sbin/ip link set cellx name " + CellIf());
    EXPECT_TRUE(st.has_value());
    EXPECT_TRUE(IpCalls().empty());
}

TEST_F(LinkBoard, StalePidFileNeverGetsASignal) {
    const modem::DhcpLink& link = kEth0.link();
    testutil::Child stranger({"/bin/sleep", "30"});
    // A client of another interface, with its own pid file.
    const std::string otherPid = baseapp::StatusDir + "/other.pid";
    Board("udhcpc -b -i " + CellIf() + " -p " + otherPid + " >/dev/null 2>&1");
    const pid_t otherClient = WaitPidFile(otherPid);
    ASSERT_GT(otherClient, 1);
    struct Case {
        std::string content;
        bool error;  // client alive answers with an error
    };
    const Case cases[] = {
        {std::to_string(stranger.Pid()) + "\n", false},
        {std::to_string(otherClient), false},
        {std::to_string(getpid()), false},
        {"0", true},
        {"1", true},
        {"-1", true},
        {"12ab", true},
        {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        testutil::WriteFile(link.PidFile(), c.content);
        auto alive = link.ClientAlive();
        EXPECT_FALSE(alive.value_or(false));
        EXPECT_EQ(!alive.has_value(), c.error);
        EXPECT_FALSE(link.KillClient().has_value()) << "kill client names what it refused";
    }
    std::filesystem::remove(link.PidFile());
    EXPECT_FALSE(link.ClientAlive().has_value());
    EXPECT_FALSE(link.KillClient().has_value());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(Alive(stranger.Pid()));
    EXPECT_TRUE(Alive(otherClient));
    EXPECT_EQ(kill(1, 0), 0);
    // A client that is gone: not alive, no error, and killing it is no error either.
    testutil::WriteFile(link.PidFile(), std::to_string(otherClient));
    kill(otherClient, SIGTERM);
    ASSERT_TRUE(WaitGone(otherClient));
}

TEST_F(LinkBoard, ClientFoundAliveIsKilledBeforeTheNewOneStarts) {
    // A ps that lists nothing: kill-all leaves the old client, the pid file finds it.
    WriteWrapper("ps", "#!/bin/sh\necho '  PID USER       VSZ STAT COMMAND'\n");
    Board("udhcpc -b -i eth0 -p " + kEth0.link().PidFile() + " >/dev/null 2>&1");
    const pid_t old = WaitClient(kEth0.link());
    ASSERT_GT(old, 1);
    ASSERT_TRUE(netmgrd::openEth0Net()) << applog::Dump();
    EXPECT_TRUE(WaitGone(old));
    const pid_t fresh = WaitClient(kEth0.link());
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(Alive(fresh));
}

// Every DHCP client of the board goes, whatever its interface and however it was run;
// processes whose ps line merely holds "udhcpc" stay, and so do this process and init.
TEST_F(LinkBoard, KillAllSignalsEveryDhcpClientAndNothingElse) {
    const std::string wiredPid = baseapp::StatusDir + "/other-eth0.pid";
    const std::string cellPid = baseapp::StatusDir + "/other-cell.pid";
    Board("udhcpc -b -i eth0 -p " + wiredPid + " >/dev/null 2>&1");
    Board("busybox udhcpc -b -i " + CellIf() + " -p " + cellPid + " >/dev/null 2>&1");
    const pid_t wired = WaitPidFile(wiredPid);
    const pid_t cell = WaitPidFile(cellPid);
    ASSERT_GT(wired, 1);
    ASSERT_GT(cell, 1);
    testutil::TempDir bin;
    std::filesystem::create_symlink("/bin/sleep", bin / "udhcpc-lookalike");
    testutil::Child lookalike({bin / "udhcpc-lookalike", "30"});
    testutil::Child mentions({"/bin/sh", "-c", "sleep 900; : tail -f /var/log/udhcpc.log"});
    testutil::Child named({"/bin/sh", "-c", "sleep 30", "udhcpc"});
    testutil::Child bystander({"/bin/sleep", "30"});
    const std::vector<pid_t> stay = {lookalike.Pid(), mentions.Pid(), named.Pid(), bystander.Pid()};
    modem::KillAllUdhcpc();
    EXPECT_TRUE(WaitGone(wired));
    EXPECT_TRUE(WaitGone(cell));
    std::this_thread::sleep_for(200ms);  // a signal sent to them would have ended them by now
    for (pid_t p : stay) EXPECT_TRUE(Alive(p)) << "pid " << p << " is no DHCP client";

    // A ps that names this process, init, a process group, the whole system, a
    // look-alike and a real client as DHCP clients: only the real one is signalled.
    Board("udhcpc -b -i eth0 -p " + wiredPid + " >/dev/null 2>&1");
    const pid_t real = WaitPidFile(wiredPid);
    ASSERT_GT(real, 1);
    WriteWrapper("ps",
                 "#!/bin/sh\necho '  PID USER       VSZ STAT COMMAND'\n"
                 "echo '    1 root      1000 S    udhcpc -b'\n"
                 "echo '" +
                     std::to_string(getpid()) +
                     " root      1000 S    udhcpc -i eth0'\n"
                     "echo '    0 root         0 S    udhcpc'\n"
                     "echo '   -1 root         0 S    udhcpc'\n"
                     "echo '" +
                     std::to_string(lookalike.Pid()) + " root 1000 S udhcpc-lookalike'\n" + "echo '" +
                     std::to_string(real) + " root 1000 S udhcpc -b -i eth0'\n");
    modem::KillAllUdhcpc();
    EXPECT_TRUE(WaitGone(real));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(Alive(lookalike.Pid()));
    EXPECT_TRUE(Alive(bystander.Pid()));
    EXPECT_EQ(kill(1, 0), 0);
}

// SIGTERM first, and nothing more once it was delivered: a client that traps it
// records it and keeps running, whether kill client (its pid file names it) or kill
// all signalled it.
TEST_F(LinkBoard, KillClientAndKillAllSendSIGTERMAndNoSIGKILLAfterIt) {
    testutil::TempDir dir;
    const std::string log = dir / "signals";
    testutil::Child client({"/bin/bash", "-c",
                            "exec -a udhcpc /bin/bash -c 'trap \"echo TERM >>$0\" TERM; echo ready >>$0; "
                            "while :; do sleep 0.05 & wait; done' " +
                                log + " -i eth0"});
    auto waitLog = [&log](const std::string& text) {
        const auto end = Clock::now() + 5s;
        while (testutil::ReadFile(log) != text && Clock::now() < end) std::this_thread::sleep_for(5ms);
        return testutil::ReadFile(log);
    };
    ASSERT_EQ(waitLog("ready\n"), "ready\n");
    testutil::WriteFile(kEth0.link().PidFile(), std::to_string(client.Pid()) + "\n");
    ASSERT_TRUE(kEth0.link().ClientAlive().value_or(false));
    EXPECT_TRUE(kEth0.link().KillClient().has_value());
    EXPECT_EQ(waitLog("ready\nTERM\n"), "ready\nTERM\n");
    modem::KillAllUdhcpc();
    EXPECT_EQ(waitLog("ready\nTERM\nTERM\n"), "ready\nTERM\nTERM\n");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(Alive(client.Pid())) << "a client that took SIGTERM gets no SIGKILL";
}

TEST_F(LinkBoard, AddressReadsTheFirstIPv4AndNamesWhatIsMissing) {
    const Copy& c = CellCopy();
    Board("/usr/sbin/ip -6 addr add fd00::5/64 dev " + CellIf());
    auto a = c.link().Address();
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().Message(), "在\"" + CellIf() + "\"上未找到有效的IPv4 地址");
    Board("/usr/sbin/ip addr add 10.64.0.150/25 dev " + CellIf());
    a = c.link().Address();
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_EQ(a->Text(), "10.64.0.150/255.255.255.128");
    // The copy whose interface this board does not have.
    const Copy& absent = CellIf() == "eth2" ? kUsb0 : kEth2;
    a = absent.link().Address();
    ASSERT_FALSE(a.has_value());
    EXPECT_TRUE(a.error().Message().starts_with("找不到网络接口\"" + std::string(absent.ifname) + "\": "))
        << a.error().Message();
    auto up = modem::IsInterfaceUp(absent.ifname);
    EXPECT_FALSE(up.has_value());
    Board("/usr/sbin/ip link set dev eth0 down");
    EXPECT_FALSE(modem::IsInterfaceUp("eth0").value_or(true));
    Board("/usr/sbin/ip link set dev eth0 up");
    EXPECT_TRUE(modem::IsInterfaceUp("eth0").value_or(false));
}

}  // namespace
