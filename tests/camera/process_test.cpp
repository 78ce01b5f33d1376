// The camera start in a process of its own with the frame's signal watcher: an exit
// signal while the camera is down, or while the USB memory cannot be raised, ends the
// start with false and no failure line. Runs on the simulated board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "camera/board.h"
#include "common/child.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kFailureLine = "相机模块初始化失败";
const std::string kCameraFailure = "网口相机初始化失败";

// Whether the process has subscribed to the exit signals (they are blocked in its
// threads from then on); before that, SIGTERM would end it at once.
bool WaitSubscribed(pid_t pid) { return testutil::WaitSignalsBlocked(pid, {SIGINT, SIGTERM, SIGUSR1}); }

bool WaitFile(const std::string& path, const std::string& content, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (testutil::Exists(path) && testutil::ReadFile(path) == content) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The start ended on the signal: false, and no failure line of its own.
void ExpectEndedBySignal(const testutil::Exit& e) {
    ASSERT_TRUE(e.exited) << e.out << e.err;
    EXPECT_THAT(e.out, HasSubstr("Received signal: terminated"));
    EXPECT_THAT(e.out, HasSubstr("camera::ModuleInit: false\n"));
    EXPECT_THAT(e.out, Not(HasSubstr(kCameraFailure)));
    EXPECT_THAT(e.out, Not(HasSubstr(kFailureLine)));
}

class CameraProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("BOARD_CAMERA_STATE"), nullptr) << "runs inside sandbox-run --board camera";
        camtest::ResetBoard();
        ASSERT_EQ(symlink(CAMERA_START_PATH, exe().c_str()), 0);
    }
    std::string exe() const { return dir_ / "camera-start"; }
    testutil::TempDir dir_;
};

TEST_F(CameraProcess, ExitSignalWhileTheCameraIsDownEndsBeforeTheNextPing) {
    ASSERT_EQ(camtest::Board("board_camera_dead"), 0);
    testutil::Child c({exe(), "1", "192.168.100.123/24", "192.168.100.100/24"}, dir_.Path());
    // Switched on after the first ping failed: the later pings have begun.
    ASSERT_TRUE(WaitFile("/sys/class/gpio/gpio22/value", "1", 10s));
    ASSERT_TRUE(WaitFile("/sys/class/gpio/gpio22/direction", "out", 1s));
    const auto signalled = Clock::now();
    c.Signal(SIGTERM);
    const testutil::Exit e = c.Wait(10s);
    const auto took = Clock::now() - signalled;
    ExpectEndedBySignal(e);
    // At most the ping under way and its pause.
    EXPECT_LT(took, 3500ms);
    EXPECT_EQ(testutil::ReadFile(camtest::kUsbfsFile), "16\n");
}

TEST_F(CameraProcess, ExitSignalWhileTheUsbMemoryIsRefusedEndsWithoutTheLine) {
    ASSERT_EQ(camtest::Board("board_usbfs_refuse"), 0);
    const auto start = Clock::now();
    testutil::Child c({exe(), "0", "192.168.100.123/24", "192.168.100.100/24"}, dir_.Path());
    ASSERT_TRUE(WaitSubscribed(c.Pid()));
    std::this_thread::sleep_for(1500ms);  // into the attempts, which last 5 s
    c.Signal(SIGTERM);
    const testutil::Exit e = c.Wait(10s);
    const auto took = Clock::now() - start;
    ExpectEndedBySignal(e);
    EXPECT_LT(took, 4500ms);
}

TEST_F(CameraProcess, ReadyCameraStartPrintsNoFailure) {
    ASSERT_EQ(camtest::Board("board_camera_boot_ms 0; printf 1 >/sys/class/gpio/gpio22/value"), 0);
    ASSERT_TRUE(camtest::WaitCamera("up"));
    testutil::Child c({exe(), "1", "192.168.100.123/24", "192.168.100.100/24"}, dir_.Path());
    const testutil::Exit e = c.Wait(10s);
    ASSERT_TRUE(e.exited) << e.out << e.err;
    EXPECT_THAT(e.out, HasSubstr("camera::ModuleInit: true\n"));
    EXPECT_THAT(e.out, Not(HasSubstr("[error]")));
    EXPECT_EQ(testutil::ReadFile(camtest::kUsbfsFile), "200\n");
}

}  // namespace
