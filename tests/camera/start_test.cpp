// The camera start's order of steps, its pauses, the exit flag and its five failure
// lines, on stand-in steps (no link, GPIO, ping or sleep); the same-network test of the
// two addresses; and the real sleeps behind the pauses.
#include "camera/start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "camera/app_records.h"
#include "camera/camera.h"
#include "common/late.h"
#include "usbfs/usbfs.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kEth1 = "192.168.100.123/24";
const std::string kCamera = "192.168.100.100/24";

struct CidrCase {
    std::string first, second;
    bool same;
};

TEST(CidrEqualSemantic, SameNetworkMeansSameNetworkAddressAndPrefix) {
    const std::vector<CidrCase> cases = {
        {kEth1, kCamera, true},
        {kEth1, "192.168.100.100/25", false},  // the prefix differs
        {kEth1, "192.168.101.100/24", false},
        {"192.168.100.123/23", "192.168.101.100/23", true},
        {"192.168.100.1/25", "192.168.100.127/25", true},
        {"192.168.100.1/25", "192.168.100.128/25", false},
        {"10.1.2.3/8", "10.255.255.255/8", true},
        {"10.1.2.3/0", "172.16.0.1/0", true},
        {"192.168.100.123/32", "192.168.100.123/32", true},
        {"192.168.100.123/32", "192.168.100.124/32", false},
        {"fd00::1/64", "fd00::ffff/64", true},
        {"fd00::1/64", "fd00:0:0:1::1/64", false},
        {"0.0.0.0/0", "::/0", false},  // 32 bits against 128
    };
    for (const CidrCase& c : cases) {
        const baseapp::Result<bool> r = camera::cidrEqualSemantic(c.first, c.second);
        ASSERT_TRUE(r.has_value()) << c.first << " " << c.second << ": " << r.error().Message();
        EXPECT_EQ(*r, c.same) << c.first << " " << c.second;
        EXPECT_EQ(camera::cidrEqualSemantic(c.second, c.first).value_or(!c.same), c.same) << c.second;
    }
}

TEST(CidrEqualSemantic, TextThatDoesNotParseIsAnError) {
    for (const std::string bad :
         {"192.168.100.123", "192.168.100.123/33", "192.168.100/24", "camera/24", ""}) {
        EXPECT_FALSE(camera::cidrEqualSemantic(bad, kCamera).has_value()) << bad;
        EXPECT_FALSE(camera::cidrEqualSemantic(kEth1, bad).has_value()) << bad;
    }
}

// Stand-in steps that record what the start did, in order, and answer from a plan.
struct Plan {
    baseapp::Status setup;
    int pingFailures = 0;  // pings that fail before one answers (-1: none answers)
    baseapp::Status powerOff, powerOn;
    int exitAfterPings = -1;  // the exit flag is set once this many pings were made
    bool hikrobot = true, huaray = true;
};

class CameraStart : public ::testing::Test {
protected:
    bool run(bool enableGige, const std::string& eth1 = kEth1, const std::string& cam = kCamera) {
        return camera::ModuleInitWith(steps(), enableGige, eth1, cam);
    }
    camera::StartSteps steps() {
        return {
            .setupEth1 =
                [this](const std::string& cidr) {
                    events_.push_back("setup " + cidr);
                    return plan_.setup;
                },
            .powerOn =
                [this](bool on) {
                    events_.push_back(on ? "power on" : "power off");
                    return on ? plan_.powerOn : plan_.powerOff;
                },
            .ping = [this](const std::string& address, int timeoutSec) -> baseapp::Status {
                events_.push_back("ping " + address + " " + std::to_string(timeoutSec));
                ++pings_;
                if (plan_.pingFailures >= 0 && pings_ > plan_.pingFailures) return {};
                return baseapp::Fail("exit status " + std::to_string(pings_));  // which ping failed last
            },
            .hikrobotInit =
                [this] {
                    events_.push_back("hikrobot");
                    return plan_.hikrobot;
                },
            .huarayInit =
                [this] {
                    events_.push_back("huaray");
                    return plan_.huaray;
                },
            .isExit =
                [this] {
                    events_.push_back("exit?");
                    return plan_.exitAfterPings >= 0 && pings_ >= plan_.exitAfterPings;
                },
            .pause =
                [this](std::chrono::milliseconds d) {
                    events_.push_back("pause " + std::to_string(d.count()));
                },
        };
    }
    // The events of `n` failed pings after the power cycle.
    static std::vector<std::string> failedLaterPings(int n) {
        std::vector<std::string> e;
        for (int i = 0; i < n; ++i) e.insert(e.end(), {"exit?", "ping 192.168.100.100 1", "pause 1000"});
        return e;
    }
    static std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    Plan plan_;
    int pings_ = 0;
    std::vector<std::string> events_;
    camtest::AppRecords records_;
};

const std::vector<std::string> kUpToFirstPing = {"setup 192.168.100.123/24", "ping 192.168.100.100 1"};
const std::vector<std::string> kPowerCycle = {"power off", "power on"};

TEST_F(CameraStart, WithoutGigeOnlyTheUsbMemoryStepsRun) {
    EXPECT_TRUE(run(false, "not an address", "neither"));
    EXPECT_THAT(events_, ElementsAre("hikrobot", "huaray"));
    EXPECT_THAT(records_.Errors(), IsEmpty());
}

TEST_F(CameraStart, CameraThatAnswersAtOnceLeavesThePowerAlone) {
    EXPECT_TRUE(run(true));
    EXPECT_EQ(events_, join(kUpToFirstPing, {"hikrobot", "huaray"}));
    EXPECT_THAT(records_.Errors(), IsEmpty());
}

TEST_F(CameraStart, PingsTheCamerasOwnAddressNotItsNetwork) {
    EXPECT_TRUE(run(true, "10.9.8.1/8", "10.7.6.5/8"));
    EXPECT_THAT(events_, ElementsAre("setup 10.9.8.1/8", "ping 10.7.6.5 1", "hikrobot", "huaray"));
}

TEST_F(CameraStart, CameraDownUntilThePowerCycleAnswersALaterPing) {
    plan_.pingFailures = 3;  // the first and two after the power cycle
    EXPECT_TRUE(run(true));
    EXPECT_EQ(events_, join(join(join(kUpToFirstPing, kPowerCycle), failedLaterPings(2)),
                            {"exit?", "ping 192.168.100.100 1", "hikrobot", "huaray"}));
    EXPECT_THAT(records_.Errors(), IsEmpty());
}

TEST_F(CameraStart, FifteenthLaterPingIsTheLastChance) {
    plan_.pingFailures = 15;
    EXPECT_TRUE(run(true));
    EXPECT_EQ(events_, join(join(join(kUpToFirstPing, kPowerCycle), failedLaterPings(14)),
                            {"exit?", "ping 192.168.100.100 1", "hikrobot", "huaray"}));
}

TEST_F(CameraStart, DeadCameraGivesSixteenPingsOnePowerCycleAndTheLastError) {
    plan_.pingFailures = -1;
    EXPECT_FALSE(run(true));
    // A pause after each of the 15, the last one included; no USB memory step.
    EXPECT_EQ(events_, join(join(kUpToFirstPing, kPowerCycle), failedLaterPings(15)));
    EXPECT_THAT(records_.Errors(),
                ElementsAre("[Camera] 网口相机初始化失败: 连通性检测(ping)失败: exit status 16!!"));
}

TEST_F(CameraStart, ExitFlagBeforeALaterPingEndsSilently) {
    plan_.pingFailures = -1;
    plan_.exitAfterPings = 3;  // seen before the third ping after the power cycle
    EXPECT_FALSE(run(true));
    EXPECT_EQ(events_, join(join(join(kUpToFirstPing, kPowerCycle), failedLaterPings(2)), {"exit?"}));
    EXPECT_THAT(records_.Errors(), IsEmpty());
}

TEST_F(CameraStart, ExitFlagIsNotLookedAtBeforeTheFirstPingNorDuringThePowerCycle) {
    plan_.pingFailures = -1;
    plan_.exitAfterPings = 0;  // set from the start
    EXPECT_FALSE(run(true));
    EXPECT_EQ(events_, join(join(kUpToFirstPing, kPowerCycle), {"exit?"}));
    EXPECT_THAT(records_.Errors(), IsEmpty());

    // A camera that answers at once goes on to the USB memory steps (which look at the
    // flag themselves).
    events_.clear();
    pings_ = 0;
    plan_.pingFailures = 0;
    EXPECT_TRUE(run(true));
    EXPECT_EQ(events_, join(kUpToFirstPing, {"hikrobot", "huaray"}));
}

TEST_F(CameraStart, PowerOffFailureIsIgnoredPowerOnFailureEndsTheStart) {
    plan_.pingFailures = 1;
    plan_.powerOff = baseapp::Fail("open /sys/class/gpio/gpio22/value: no such file");
    EXPECT_TRUE(run(true));
    EXPECT_THAT(records_.Errors(), IsEmpty());

    events_.clear();
    pings_ = 0;
    plan_.powerOn = baseapp::Fail("open /sys/class/gpio/export: permission denied");
    EXPECT_FALSE(run(true));
    EXPECT_EQ(events_, join(kUpToFirstPing, kPowerCycle));
    EXPECT_THAT(records_.Errors(), ElementsAre("[Camera] 网口相机初始化失败: 通过 GPIO22 上电失败: open "
                                               "/sys/class/gpio/export: permission denied!!"));
}

TEST_F(CameraStart, AddressesInDifferentNetworksEndTheStartBeforeTheLink) {
    EXPECT_FALSE(run(true, kEth1, "192.168.100.100/25"));
    EXPECT_FALSE(run(true, kEth1, "192.168.101.100/24"));
    EXPECT_THAT(events_, IsEmpty());
    const std::string line = "[Camera] 网口相机初始化失败: 设备与主机-网段不匹配: <nil>!!";
    EXPECT_THAT(records_.Errors(), ElementsAre(line, line));
}

TEST_F(CameraStart, AddressThatDoesNotParseIsTheMismatchCause) {
    for (const auto& [eth1, cam] : std::vector<std::pair<std::string, std::string>>{
             {"192.168.100.123", kCamera}, {kEth1, "192.168.100.300/24"}}) {
        EXPECT_FALSE(run(true, eth1, cam));
        const std::string bad = eth1 == kEth1 ? cam : eth1;
        EXPECT_EQ(records_.Errors().back(), "[Camera] 网口相机初始化失败: 设备与主机-网段不匹配: " +
                                                camera::cidrEqualSemantic(eth1, cam).error().Message() +
                                                "!!");
        EXPECT_THAT(records_.Errors().back(), ::testing::HasSubstr(bad));
    }
    EXPECT_THAT(events_, IsEmpty());
}

TEST_F(CameraStart, AddressSetupFailureEndsTheStartBeforeThePing) {
    plan_.setup = baseapp::Fail("Link not found");
    EXPECT_FALSE(run(true));
    EXPECT_THAT(events_, ElementsAre("setup 192.168.100.123/24"));
    EXPECT_THAT(records_.Errors(),
                ElementsAre("[Camera] 网口相机初始化失败: 设置\"eth1\"地址失败: Link not found!!"));
}

TEST_F(CameraStart, HuarayStepRunsOnlyAfterTheHikrobotStepSucceeded) {
    plan_.hikrobot = false;
    EXPECT_FALSE(run(true));
    EXPECT_EQ(events_, join(kUpToFirstPing, {"hikrobot"}));
    events_.clear();
    plan_.hikrobot = true;
    plan_.huaray = false;
    EXPECT_FALSE(run(false));
    EXPECT_THAT(events_, ElementsAre("hikrobot", "huaray"));
    EXPECT_THAT(records_.Errors(), IsEmpty());  // those steps log for themselves
}

// The camera start's own sleeps, as the product makes them (the stand-in steps above and
// the USB memory step's replaced waits only note that they are asked for): the pause
// between the later pings, and the one after a refused USB memory write, each the whole
// second every time and below 1100 ms (the pause 10 % longer) in the quickest of up to
// three; a loaded machine wakes a sleeper late now and then, not every time.
TEST(CameraStartProduct, PausesSleepTheSecondTheyAreAskedFor) {
    const struct {
        const char* name;
        std::function<void(std::chrono::milliseconds)> pause;
    } pauses[] = {
        {"between pings", camera::ProductSteps().pause},
        {"after a refused USB memory write", usbfs::ProductWaits().pause},
    };
    for (const auto& p : pauses) {
        SCOPED_TRACE(p.name);
        const auto quickest = testutil::QuickestWithin(3, 1100ms, [&]() -> Clock::duration {
            const auto start = Clock::now();
            p.pause(1000ms);
            const auto took = Clock::now() - start;
            EXPECT_GE(took, 1000ms);
            return took;
        });
        EXPECT_LT(quickest, 1100ms);
    }
}

}  // namespace
