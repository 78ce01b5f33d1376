// The camera start and the USB memory functions on the simulated board: GPIO files on
// a tmpfs, eth1 cabled to a camera host that answers while GPIO 22 is high, the usbfs
// parameter on a tmpfs. Runs inside tests/sandbox/sandbox-run with the gpio, camera
// and usbfs pieces (the NoEth1 case without the camera piece).
#include "camera/board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/app_records.h"
#include "camera/camera.h"
#include "camera/start.h"
#include "common/emulation.h"
#include "common/file_clock.h"
#include "common/late.h"
#include "dh_takephoto/dh_usbfs_mem.h"
#include "dh_takephoto/module.h"
#include "hk_takephoto/hk_usbfs_mem.h"
#include "hk_takephoto/module.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using camtest::Board;

const std::string kEth1 = "192.168.100.123/24";
const std::string kCamera = "192.168.100.100/24";
const std::string kCameraAddr = "192.168.100.100";
const std::string kGpio = camtest::kGpio;
const std::string kUsbfs = camtest::kUsbfsFile;

std::string Gpio(const std::string& file) { return testutil::ReadFile(kGpio + "/" + file); }
std::string Usbfs() { return testutil::ReadFile(kUsbfs); }

// Seconds between two moments, for messages.
double Secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class OnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("BOARD_USBFS_FILE"), nullptr) << "runs inside sandbox-run --board usbfs";
        camtest::ResetBoard();
    }
    // The camera on and booted before the test.
    void powerCameraAtStart() {
        ASSERT_EQ(Board("board_camera_boot_ms 0; printf 1 >/sys/class/gpio/gpio22/value"), 0);
        ASSERT_TRUE(camtest::WaitCamera("up"));
        ASSERT_EQ(Board("board_camera_boot_ms 2000"), 0);
    }
    camtest::AppRecords records_;
};

class CameraBoard : public OnBoard {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("BOARD_CAMERA_STATE"), nullptr) << "runs inside sandbox-run --board camera";
        OnBoard::SetUp();
    }
};

// --- the power line ---------------------------------------------------------------

TEST_F(CameraBoard, PowerWritesUnexportExportDirectionValueWithThePauseAfterExport) {
    camtest::GpioWrites watch;
    ASSERT_TRUE(camera::PowerOnGigeCamera(true));
    ASSERT_THAT(watch.Files(4), ElementsAre("unexport", "export", "gpio22/direction", "gpio22/value"));
    // The pause from the export's own write time to when the direction's write was seen:
    // both errors lengthen it (see common/file_clock.h), so the 50 ms hold strictly.
    // The watching thread's own moments would shorten it when it saw the export late.
    const auto exported = testutil::ModifiedAt(kGpio + "/export");
    EXPECT_GE(watch.Seen(2) - exported, 50ms) << "export to direction";
    EXPECT_EQ(Gpio("unexport"), "22");
    EXPECT_EQ(Gpio("export"), "22");
    EXPECT_EQ(Gpio("gpio22/direction"), "out");
    EXPECT_EQ(Gpio("gpio22/value"), "1");

    ASSERT_TRUE(camera::PowerOnGigeCamera(false));
    EXPECT_EQ(Gpio("gpio22/value"), "0");
}

// The pause after the export, as the switch asks for it: 50 ms, once the export is
// written and before the direction is. The real switch sleeps that long: at least 50 ms
// every time, and below 55 ms (the pause 10 % longer) in the quickest of up to twenty
// switches. Its four writes on the board's tmpfs take a fraction of a millisecond; a
// loaded machine wakes the sleeper late now and then, not in every try.
TEST_F(CameraBoard, PowerSwitchPausesFiftyMillisecondsAfterTheExport) {
    std::vector<std::string> pauses;
    const baseapp::Status st = camera::PowerOnGigeCameraWith(true, [&](std::chrono::milliseconds d) {
        pauses.push_back(std::to_string(d.count()) + " ms; export " + Gpio("export") + ", direction " +
                         Gpio("gpio22/direction"));
    });
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_THAT(pauses, ElementsAre("50 ms; export 22, direction in"));
    EXPECT_EQ(Gpio("gpio22/value"), "1");

    constexpr auto kPause = 50ms, kTenPercentLonger = 55ms;
    int tries = 0;
    const auto quickest = testutil::QuickestWithin(20, kTenPercentLonger, [&] {
        ++tries;
        const auto start = Clock::now();
        EXPECT_TRUE(camera::PowerOnGigeCamera(true));
        const auto took = Clock::now() - start;
        EXPECT_GE(took, kPause) << "try " << tries;
        return took;
    });
    std::printf("[ FIGURE ] camera power switch: %.2f ms (quickest of %d)\n",
                std::chrono::duration<double, std::milli>(quickest).count(), tries);
    EXPECT_LT(quickest, kTenPercentLonger) << Secs(quickest);
}

TEST_F(CameraBoard, PowerFilesAreTruncatedAndMissingOnesCreatedWithMode0644) {
    testutil::WriteFile(kGpio + "/gpio22/value", "1111\n");
    testutil::WriteFile(kGpio + "/gpio22/direction", "in\n\n\n");
    ASSERT_TRUE(camera::PowerOnGigeCamera(false));
    EXPECT_EQ(Gpio("gpio22/value"), "0");
    EXPECT_EQ(Gpio("gpio22/direction"), "out");

    ASSERT_EQ(Board("rm /sys/class/gpio/export /sys/class/gpio/unexport /sys/class/gpio/gpio22/*"), 0);
    const mode_t saved = umask(0);  // the mode asked for shows as it is
    const baseapp::Status st = camera::PowerOnGigeCamera(true);
    umask(saved);
    ASSERT_TRUE(st) << st.error().Message();
    for (const std::string file : {"unexport", "export", "gpio22/direction", "gpio22/value"}) {
        struct stat s {};
        ASSERT_EQ(stat((kGpio + "/" + file).c_str(), &s), 0) << file;
        EXPECT_EQ(s.st_mode & 07777, 0644u) << file;
    }
    EXPECT_EQ(Gpio("gpio22/value"), "1");
}

TEST_F(CameraBoard, RefusedUnexportIsIgnoredRefusedExportOrDirectionIsTheError) {
    // A directory in place of a file cannot be opened for writing, even by root.
    ASSERT_EQ(Board("rm /sys/class/gpio/unexport && mkdir /sys/class/gpio/unexport"), 0);
    EXPECT_TRUE(camera::PowerOnGigeCamera(true));
    EXPECT_EQ(Gpio("gpio22/value"), "1");

    ASSERT_EQ(Board("printf 0 >/sys/class/gpio/gpio22/value; rm -r /sys/class/gpio/export; "
                    "mkdir /sys/class/gpio/export"),
              0);
    baseapp::Status st = camera::PowerOnGigeCamera(true);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), ::testing::HasSubstr("/sys/class/gpio/export"));
    EXPECT_EQ(Gpio("gpio22/value"), "0");

    ASSERT_EQ(
        Board("rm -r /sys/class/gpio/export; : >/sys/class/gpio/export; rm /sys/class/gpio/gpio22/direction; "
              "mkdir /sys/class/gpio/gpio22/direction"),
        0);
    st = camera::PowerOnGigeCamera(true);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), ::testing::HasSubstr("/sys/class/gpio/gpio22/direction"));
    EXPECT_EQ(Gpio("gpio22/value"), "0");
}

// --- eth1 and the ping ------------------------------------------------------------

TEST_F(CameraBoard, Eth1IsRaisedAndAddressedAndAnAddressItHoldsIsNoError) {
    ASSERT_FALSE(camtest::Eth1Up());
    baseapp::Status st = camera::SetupEth1ForGigeCamera(kEth1);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_TRUE(camtest::Eth1Up());
    EXPECT_THAT(camtest::Eth1Addrs(), ElementsAre(kEth1));

    st = camera::SetupEth1ForGigeCamera(kEth1);
    EXPECT_TRUE(st) << st.error().Message();
    EXPECT_THAT(camtest::Eth1Addrs(), ElementsAre(kEth1));

    EXPECT_FALSE(camera::SetupEth1ForGigeCamera("192.168.100.123/33"));
    EXPECT_FALSE(camera::SetupEth1ForGigeCamera("192.168.100.123"));
    EXPECT_THAT(camtest::Eth1Addrs(), ElementsAre(kEth1));
}

TEST_F(CameraBoard, PingAnswersWhileTheCameraIsOnAndWaitsItsTimeOutOtherwise) {
    ASSERT_TRUE(camera::SetupEth1ForGigeCamera(kEth1));
    camtest::RecordingPing ping;
    powerCameraAtStart();
    baseapp::Status st = camera::PingOnce(kCameraAddr, 1);
    EXPECT_TRUE(st) << st.error().Message();

    ASSERT_EQ(Board("printf 0 >/sys/class/gpio/gpio22/value"), 0);
    ASSERT_TRUE(camtest::WaitCamera("down"));
    const auto start = Clock::now();
    st = camera::PingOnce(kCameraAddr, 2);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "exit status 1");
    EXPECT_GE(took, 1800ms);
    EXPECT_LT(took, 4000ms);
    EXPECT_THAT(ping.Calls(), ElementsAre("-c 1 -W 1 " + kCameraAddr, "-c 1 -W 2 " + kCameraAddr));
}

TEST_F(CameraBoard, PingMissingFromThePathIsTheStartFailure) {
    if (testutil::Emulated()) {
        // The emulator runs posix_spawnp's vfork as a fork: the failed exec only shows
        // as status 127 there.
        GTEST_SKIP() << "start failures are not seen under emulation";
    }
    const std::string saved = std::getenv("PATH");
    testutil::TempDir empty;
    setenv("PATH", empty.Path().c_str(), 1);
    const baseapp::Status st = camera::PingOnce(kCameraAddr, 1);
    setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "exec: \"ping\": executable file not found in $PATH");
}

// --- the whole start --------------------------------------------------------------

TEST_F(CameraBoard, CameraThatAnswersAtOnceLeavesGpio22Alone) {
    powerCameraAtStart();
    camtest::RecordingPing ping;
    EXPECT_TRUE(camera::ModuleInit(true, kEth1, kCamera));
    EXPECT_THAT(ping.Calls(), ElementsAre("-c 1 -W 1 " + kCameraAddr));
    EXPECT_EQ(Gpio("export"), "");
    EXPECT_EQ(Gpio("gpio22/direction"), "in");
    EXPECT_TRUE(camtest::Eth1Up());
    EXPECT_THAT(camtest::Eth1Addrs(), ElementsAre(kEth1));
    EXPECT_EQ(Usbfs(), "200\n");
    EXPECT_THAT(records_.Errors(), IsEmpty());
}

TEST_F(CameraBoard, CameraSwitchedOffIsPowerCycledAndAnswersALaterPing) {
    camtest::RecordingPing ping;
    const auto start = Clock::now();
    EXPECT_TRUE(camera::ModuleInit(true, kEth1, kCamera));
    const auto took = Clock::now() - start;
    // The camera boots for 2 s after its power comes on.
    EXPECT_GE(ping.Calls().size(), 2u);
    EXPECT_LE(ping.Calls().size(), 8u);
    EXPECT_LT(took, 15s) << Secs(took);
    EXPECT_EQ(Gpio("export"), "22");
    EXPECT_EQ(Gpio("gpio22/direction"), "out");
    EXPECT_EQ(Gpio("gpio22/value"), "1");
    EXPECT_EQ(Usbfs(), "200\n");
    EXPECT_THAT(records_.Errors(), IsEmpty());
}

TEST_F(CameraBoard, AddressEth1HoldsAlreadyIsNoError) {
    ASSERT_EQ(Board("ip addr add 192.168.100.123/24 dev eth1"), 0);
    powerCameraAtStart();
    EXPECT_TRUE(camera::ModuleInit(true, kEth1, kCamera));
    EXPECT_THAT(camtest::Eth1Addrs(), ElementsAre(kEth1));
    EXPECT_THAT(records_.Errors(), IsEmpty());
}

TEST_F(CameraBoard, WithoutGigeNeitherLinkNorPowerNorPingIsTouched) {
    camtest::RecordingPing ping;
    EXPECT_TRUE(camera::ModuleInit(false, kEth1, kCamera));
    EXPECT_THAT(ping.Calls(), IsEmpty());
    EXPECT_FALSE(camtest::Eth1Up());
    EXPECT_THAT(camtest::Eth1Addrs(), IsEmpty());
    EXPECT_EQ(Gpio("export"), "");
    EXPECT_EQ(Gpio("gpio22/value"), "0");
    EXPECT_EQ(Usbfs(), "200\n");
}

TEST_F(CameraBoard, AddressesInDifferentNetworksLeaveEth1Alone) {
    EXPECT_FALSE(camera::ModuleInit(true, kEth1, "192.168.100.100/25"));
    EXPECT_THAT(camtest::Eth1Addrs(), IsEmpty());
    EXPECT_EQ(Usbfs(), "16\n");
    EXPECT_THAT(records_.Errors(),
                ElementsAre("[Camera] 网口相机初始化失败: 设备与主机-网段不匹配: <nil>!!"));
}

// Real time: 1 + 15 pings of 1 s, a 1 s pause after each of the 15.
TEST_F(CameraBoard, SlowDeadCameraGivesSixteenPingsOnePowerCycleAndFalseAfterAbout31s) {
    ASSERT_EQ(Board("board_camera_dead"), 0);
    camtest::RecordingPing ping;
    camtest::GpioWrites watch;
    const auto start = Clock::now();
    EXPECT_FALSE(camera::ModuleInit(true, kEth1, kCamera));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 30s) << Secs(took);
    // Under the emulator each of the 16 ping runs (a program started by an emulated
    // one) can take a second more on a loaded machine; the native stages hold 40 s.
    EXPECT_LT(took, testutil::Emulated() ? 60s : 40s) << Secs(took);
    EXPECT_EQ(ping.Calls().size(), 16u);
    EXPECT_THAT(ping.Calls(), Each("-c 1 -W 1 " + kCameraAddr));
    // Off and on: two rounds of the four writes.
    const std::vector<std::string> round = {"unexport", "export", "gpio22/direction", "gpio22/value"};
    std::vector<std::string> both = round;
    both.insert(both.end(), round.begin(), round.end());
    EXPECT_EQ(watch.Files(8), both);
    EXPECT_EQ(Gpio("gpio22/value"), "1");
    EXPECT_EQ(Usbfs(), "16\n");  // the USB memory steps did not run
    EXPECT_THAT(records_.Errors(),
                ElementsAre("[Camera] 网口相机初始化失败: 连通性检测(ping)失败: exit status 1!!"));
}

TEST_F(OnBoard, NoEth1EndsTheStartWithTheAddressLine) {
    camtest::RecordingPing ping;
    EXPECT_FALSE(camera::ModuleInit(true, kEth1, kCamera));
    EXPECT_THAT(ping.Calls(), IsEmpty());
    const auto errors = records_.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], StartsWith("[Camera] 网口相机初始化失败: 设置\"eth1\"地址失败: "));
    EXPECT_THAT(errors[0], ::testing::EndsWith("!!"));
    EXPECT_GT(errors[0].size(), std::string("[Camera] 网口相机初始化失败: 设置\"eth1\"地址失败: !!").size());
}

// --- the USB memory limit ---------------------------------------------------------

struct Twin {
    const char* name;
    size_t lineChars;  // the longest first line its driver reads
    int (*get)();
    int (*set)(int);
    bool (*start)();
    const char* errorLine;
};
const Twin kTwins[] = {
    {"Hikrobot", 191, HK_GetSysUsbfsMemCurrentSize, HK_SetSysUsbfsMemSize, hk_takephoto::ModuleInit,
     "[HikrobotTakePhoto] 无法将系统\"usbfs\"的内存大小设置为: 200MB, 相机模块初始化失败!!"},
    {"Huaray", 255, DH_GetSysUsbfsMemCurrentSize, DH_SetSysUsbfsMemSize, dh_takephoto::ModuleInit,
     "[HuarayTakePhoto] 无法将系统\"usbfs\"的内存大小设置为: 200MB, 相机模块初始化失败!!"},
};

TEST_F(OnBoard, DriverFunctionsReadAndWriteTheParameter) {
    for (const Twin& t : kTwins) {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(Board("board_usbfs_accept; board_usbfs_set 16"), 0);
        EXPECT_EQ(t.get(), 16);
        EXPECT_EQ(t.set(200), 0);
        EXPECT_EQ(Usbfs(), "200\n");
        EXPECT_EQ(t.get(), 200);

        EXPECT_EQ(t.set(-5), -1);
        EXPECT_EQ(Usbfs(), "200\n");  // not opened: "w" would have emptied it

        ASSERT_EQ(Board("board_usbfs_set abc"), 0);
        EXPECT_EQ(t.get(), -1);

        // The number ends at the last character read, or one past it.
        testutil::WriteFile(kUsbfs, std::string(t.lineChars - 3, ' ') + "200\n");
        EXPECT_EQ(t.get(), 200);
        testutil::WriteFile(kUsbfs, std::string(t.lineChars - 2, ' ') + "200\n");
        EXPECT_EQ(t.get(), 20);

        ASSERT_EQ(Board("board_usbfs_set 16; board_usbfs_refuse"), 0);
        EXPECT_EQ(t.set(200), -1);
        EXPECT_EQ(t.get(), 16);

        ASSERT_EQ(Board("board_usbfs_accept; board_usbfs_absent"), 0);
        EXPECT_EQ(t.get(), -1);
        EXPECT_EQ(t.set(200), -1);
        EXPECT_FALSE(testutil::Exists(kUsbfs));
    }
}

TEST_F(OnBoard, StartStepLeavesAHighLimitAloneAndRaisesALowOne) {
    for (const Twin& t : kTwins) {
        SCOPED_TRACE(t.name);
        testutil::WriteFile(kUsbfs, "200");  // no newline: a write would add one
        EXPECT_TRUE(t.start());
        EXPECT_EQ(Usbfs(), "200");
        testutil::WriteFile(kUsbfs, "199\n");
        EXPECT_TRUE(t.start());
        EXPECT_EQ(Usbfs(), "200\n");
    }
    EXPECT_THAT(records_.Errors(), IsEmpty());
}

// Real time: five refused writes, each followed by a 1 s pause.
TEST_F(OnBoard, SlowParameterAbsentFailsTheHikrobotStepAndSkipsTheHuarayOne) {
    ASSERT_EQ(Board("board_usbfs_absent"), 0);
    const auto start = Clock::now();
    EXPECT_FALSE(camera::ModuleInit(false, kEth1, kCamera));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 5s) << Secs(took);
    EXPECT_LT(took, 8s) << Secs(took);
    EXPECT_THAT(records_.Errors(), ElementsAre(kTwins[0].errorLine));
}

TEST_F(OnBoard, SlowRefusedWritesFailTheHuarayStepWithItsLine) {
    ASSERT_EQ(Board("board_usbfs_refuse"), 0);
    const auto start = Clock::now();
    EXPECT_FALSE(dh_takephoto::ModuleInit());
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 5s) << Secs(took);
    EXPECT_LT(took, 8s) << Secs(took);
    EXPECT_EQ(Usbfs(), "16\n");
    EXPECT_THAT(records_.Errors(), ElementsAre(kTwins[1].errorLine));
}

}  // namespace
