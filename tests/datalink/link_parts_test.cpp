// Pieces of the link bring-up that need no network: which process is a DHCP client
// (of any interface, and of one interface), the first IPv4 address of a list, the carrier wait's reads, the
// error texts with a cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/app_log.h"
#include "common/child.h"
#include "common/late.h"
#include "datalink/carrier_pauses.h"
#include "modem/dhcp_link.h"
#include "modem/ticker.h"
#include "platform/netlink.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Cmdline(std::initializer_list<std::string> args) {
    std::string out;
    for (const std::string& a : args) out += a + '\0';
    return out;
}

TEST(IsUdhcpcOf, OnlyADhcpClientOfThisInterface) {
    struct Case {
        std::string cmdline;
        bool eth2;
    };
    const Case cases[] = {
        {Cmdline({"udhcpc", "-b", "-i", "eth2", "-p", "/app/status/udhcpc.eth2.pid"}), true},
        {Cmdline({"/sbin/udhcpc", "-i", "eth2"}), true},
        {Cmdline({"busybox", "udhcpc", "-ieth2"}), true},
        {Cmdline({"udhcpc", "--interface=eth2"}), true},
        {Cmdline({"udhcpc", "--interface", "eth2"}), true},
        {Cmdline({"udhcpc", "-b", "-i", "eth0", "-p", "/app/status/udhcpc.eth0.pid"}),
         false},  // another copy's
        {Cmdline({"udhcpc", "-i", "eth20"}), false},
        {Cmdline({"udhcpc", "-p", "eth2"}), false},  // the name, but not as the interface
        {Cmdline({"udhcpc"}), false},
        {Cmdline({"udhcpc", "-i"}), false},
        {Cmdline({"udhcpd", "-i", "eth2"}), false},
        {Cmdline({"sleep", "udhcpc", "-i", "eth2"}), false},
        {Cmdline({"/usr/bin/my-udhcpc", "-i", "eth2"}), false},
        {Cmdline({"busybox", "sleep", "-i", "eth2"}), false},
        {"", false},
        {std::string("udhcpc\0-i\0eth2", 14), true},  // no NUL after the last argument
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.cmdline));
        EXPECT_EQ(modem::IsUdhcpcOf(c.cmdline, "eth2"), c.eth2);
    }
}

// Kill-all's program check: a DHCP client of any interface, never a process that
// merely names the program in its arguments.
TEST(IsUdhcpc, TheProgramWhateverItsInterface) {
    struct Case {
        std::string cmdline;
        bool client;
    };
    const Case cases[] = {
        {Cmdline({"udhcpc", "-b", "-i", "eth0", "-p", "/app/status/udhcpc.eth0.pid"}), true},
        {Cmdline({"/usr/sbin/udhcpc", "-i", "usb0"}), true},
        {Cmdline({"busybox", "udhcpc", "-i", "wlan0"}), true},
        {Cmdline({"/bin/busybox", "udhcpc"}), true},
        {Cmdline({"udhcpc"}), true},
        {std::string("udhcpc\0-i\0eth2", 14), true},
        {Cmdline({"sh", "-c", "sleep 900; : tail -f /var/log/udhcpc.log"}), false},
        {Cmdline({"tail", "-f", "/var/log/udhcpc.log"}), false},
        {Cmdline({"sleep", "udhcpc"}), false},
        {Cmdline({"/tmp/udhcpc-lookalike", "30"}), false},
        {Cmdline({"/usr/bin/my-udhcpc", "-i", "eth2"}), false},
        {Cmdline({"udhcpcd", "-i", "eth0"}), false},
        {Cmdline({"udhcpd", "-f", "/etc/udhcpd.conf"}), false},
        {Cmdline({"busybox", "sleep", "udhcpc"}), false},
        {Cmdline({"busybox"}), false},
        {Cmdline({"/udhcpc/sh", "-c", "true"}), false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.cmdline));
        EXPECT_EQ(modem::IsUdhcpc(c.cmdline), c.client);
    }
}

platform::IpPrefix Prefix(const std::string& cidr) {
    auto p = platform::ParseCidr(cidr);
    EXPECT_TRUE(p.has_value()) << cidr;
    return p.value_or(platform::IpPrefix{});
}

TEST(FirstIPv4, PassesOverIPv6InTheListedOrder) {
    auto a = modem::FirstIPv4({Prefix("fe80::1/64"), Prefix("10.64.0.123/24"), Prefix("10.64.1.5/16")});
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->Text(), "10.64.0.123/255.255.255.0");
    a = modem::FirstIPv4({Prefix("192.168.1.150/25"), Prefix("fd00::2/64")});
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->address, "192.168.1.150");
    EXPECT_EQ(a->mask, "255.255.255.128");
    EXPECT_EQ(a->Text(), "192.168.1.150/255.255.255.128");
    EXPECT_FALSE(modem::FirstIPv4({Prefix("fe80::1/64"), Prefix("fd00::2/64")}).has_value());
    EXPECT_FALSE(modem::FirstIPv4({}).has_value());
}

TEST(WrapCause, TrailingVerbTakesTheCause) {
    const baseapp::Error cause("exit status 1");
    const baseapp::Error e = modem::WrapCause("启动网口\"eth2\"失败: %w", cause);
    EXPECT_EQ(e.Message(), "启动网口\"eth2\"失败: exit status 1");
    ASSERT_NE(e.Cause(), nullptr);
    EXPECT_EQ(e.Cause()->Message(), "exit status 1");
}

// A copy whose carrier file is a plain file. Its reads are counted from the file's
// own close events; opens are watched too, so that one comes between any two closes
// and no two of them are merged into one event. The file says "1" from a chosen read
// on: the pause before that read switches it, on the reading thread, so no read can
// come between.
class CarrierWait : public testing::Test {
protected:
    void SetUp() override {
        applog::Start();
        file_ = dir_ / "carrier";
        model_.texts.carrierFile = file_.c_str();
        model_.texts.carrierTimeout = "usb0 carrier not up after %d ms";
        model_.texts.ifname = "usb0";
        watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch_, 0);
        testutil::WriteFile(file_, "0\n");
        ASSERT_GE(inotify_add_watch(watch_, file_.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
        current_ = this;
    }
    void TearDown() override {
        current_ = nullptr;
        if (watch_ >= 0) close(watch_);
    }
    // From now on the file says "1" from read `oneAt` on (never with -1), and the
    // reads are counted from 0.
    void Answer(int oneAt) {
        testutil::WriteFile(file_, oneAt == 1 ? "1\n" : "0\n");
        Reads();
        reads_ = 0;
        pauses_.clear();
        oneAt_ = oneAt;
    }
    // The reads of the file since Answer.
    int Reads() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = read(watch_, buf, sizeof buf);
            if (n <= 0) return reads_;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if ((e->mask & IN_CLOSE_NOWRITE) != 0) ++reads_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    // The carrier wait's pause for the cases that choose a read other than the first:
    // notes it with the reads before it, switches the file before the chosen read, and
    // pauses for real only when asked to.
    static void Pause(std::chrono::milliseconds d) {
        CarrierWait& f = *current_;
        f.pauses_.emplace_back(f.Reads(), d);
        if (f.oneAt_ == f.Reads() + 1) testutil::WriteFile(f.file_, "1\n");
    }

    static inline CarrierWait* current_ = nullptr;
    testutil::TempDir dir_;
    std::string file_;
    modem::DhcpLinkModel model_{};
    int watch_ = -1;
    int reads_ = 0;
    int oneAt_ = -1;
    std::vector<std::pair<int, std::chrono::milliseconds>> pauses_;  // reads before it, length
};

// 40 reads, each followed by the product's own 50 ms sleep, then the error: with the
// link's timings untouched never sooner than 2 s, and with each sleep timed around its
// call (carrier_pauses.h) at least 50 ms every time and below 55 ms in the quickest read
// and pause. (The pauses asked for are held below, on the test's clock.)
TEST_F(CarrierWait, FortyReadsFiftyMillisecondsApartThenTheError) {
    Answer(-1);
    modem::DhcpLink link(model_);
    const auto t0 = Clock::now();
    auto r = link.WaitCarrier(modem::kCarrierTimeoutMs);
    const auto took = Clock::now() - t0;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "usb0 carrier not up after 2000 ms");
    EXPECT_EQ(Reads(), 40);
    EXPECT_GE(took, 40 * 50ms);

    Answer(-1);
    carriertest::Clear();
    link.SetTimings({.carrierPause = carriertest::ProductPauseTimed});
    EXPECT_FALSE(link.WaitCarrier(modem::kCarrierTimeoutMs).has_value());
    EXPECT_EQ(Reads(), 40);
    carriertest::ExpectFiftyMillisecondSteps(40);
}

// The pauses on a clock the test keeps: each read is followed by one pause of 50 ms,
// the 40th too, and then the wait gives up.
TEST_F(CarrierWait, EachReadIsFollowedByAPauseOfFiftyMilliseconds) {
    Answer(-1);
    modem::DhcpLink link(model_);
    link.SetTimings({.carrierPause = Pause});
    auto r = link.WaitCarrier(modem::kCarrierTimeoutMs);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "usb0 carrier not up after 2000 ms");
    ASSERT_EQ(pauses_.size(), 40u);
    for (size_t i = 0; i < pauses_.size(); ++i) {
        EXPECT_EQ(pauses_[i].first, static_cast<int>(i) + 1) << i;
        EXPECT_EQ(pauses_[i].second, 50ms) << i;
    }
    // Carrier at the tenth read: nine pauses before it, none after.
    Answer(10);
    EXPECT_TRUE(link.WaitCarrier(modem::kCarrierTimeoutMs).value_or(false));
    EXPECT_EQ(pauses_.size(), 9u);
    EXPECT_EQ(Reads(), 10);
}

TEST_F(CarrierWait, CarrierAtTheFortiethReadStillCounts) {
    Answer(40);
    modem::DhcpLink link(model_);
    link.SetTimings({.carrierPause = Pause});
    auto r = link.WaitCarrier(modem::kCarrierTimeoutMs);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_TRUE(*r);
    EXPECT_EQ(Reads(), 40);
}

TEST_F(CarrierWait, OneWithALineEndAtTheFirstRead) {
    // At once, without the 50 ms pause: in the quickest of three waits (a loaded machine
    // may hold the reader back now and then).
    EXPECT_LT(testutil::QuickestOf(3,
                                   [&] {
                                       Answer(1);
                                       modem::DhcpLink link(model_);
                                       const auto t0 = Clock::now();
                                       auto r = link.WaitCarrier(modem::kCarrierTimeoutMs);
                                       const auto took = Clock::now() - t0;
                                       EXPECT_TRUE(r.value_or(false));
                                       EXPECT_EQ(Reads(), 1);
                                       return took;
                                   }),
              45ms);
}

TEST(CarrierFile, MissingFileCountsAsNoCarrier) {
    testutil::TempDir dir;
    const std::string path = dir / "absent";
    modem::DhcpLinkModel model{};
    model.texts.carrierFile = path.c_str();
    model.texts.carrierTimeout = "eth2 carrier not up after %d ms";
    modem::DhcpLink link(model);
    const auto t0 = Clock::now();
    auto r = link.WaitCarrier(300);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "eth2 carrier not up after 300 ms");
    EXPECT_GE(Clock::now() - t0, 300ms);
    // "1" with white space around it, read at once.
    testutil::WriteFile(path, " 1 \n");
    EXPECT_TRUE(link.WaitCarrier(300).value_or(false));
}

}  // namespace

namespace {

// The pace of the monitor and the watchdogs: the first tick one period after the
// start; of the ticks that fell due while the caller was busy one comes at once and the
// rest are dropped; a closed stop event ends the wait at once. "At once" is timed in
// the quickest of a few tries (a loaded machine holds a thread back now and then); a
// ticker that kept no tick would make every try wait for the next regular one.
TEST(Ticker, FirstTickAfterOnePeriodAtMostOneQueuedAndStopWins) {
    constexpr auto kPeriod = 300ms;
    constexpr auto kAtOnce = kPeriod / 4;
    auto queued = Clock::duration::max();   // the quickest wait for the queued tick
    auto stopped = Clock::duration::max();  // the quickest wait on a closed stop event
    for (int attempt = 1; queued >= kAtOnce || stopped >= kAtOnce; ++attempt) {
        ASSERT_LE(attempt, 5) << "the queued tick waited "
                              << std::chrono::duration<double, std::milli>(queued).count()
                              << " ms, the closed stop event "
                              << std::chrono::duration<double, std::milli>(stopped).count() << " ms";
        baseapp::OneShotEvent stop;
        const auto t0 = Clock::now();
        modem::Ticker ticker(kPeriod);
        ASSERT_TRUE(ticker.Wait(stop));
        EXPECT_GE(Clock::now() - t0, kPeriod);
        // Busy past the ticks at 2 and 3 periods: one of them comes at once, the other
        // is dropped, and the next one keeps the phase (at 4 periods).
        std::this_thread::sleep_until(t0 + 3 * kPeriod + kPeriod / 10);
        const auto t1 = Clock::now();
        ASSERT_TRUE(ticker.Wait(stop));
        const auto took = Clock::now() - t1;
        // A try that overslept close to the regular tick cannot tell the two apart.
        if (t1 < t0 + 3 * kPeriod + kPeriod / 2) queued = std::min(queued, took);
        ASSERT_TRUE(ticker.Wait(stop));
        // A second queued tick would come at once, before the tick at 4 periods.
        EXPECT_GE(Clock::now() - t0, 4 * kPeriod) << "a second queued tick";
        // A closed stop event ends the wait, also when a tick is due.
        stop.Close();
        const auto t2 = Clock::now();
        EXPECT_FALSE(ticker.Wait(stop));
        stopped = std::min(stopped, Clock::now() - t2);
        std::this_thread::sleep_for(kPeriod + kPeriod / 2);
        EXPECT_FALSE(ticker.Wait(stop));
    }
}

}  // namespace
