// The simulated board's receiver (board piece "gnss", the nmea-feeder program behind
// /dev/ttymxc6): the driver opens it like the real one and publishes a position.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "air530z/air530z_driver.h"
#include "common/driver_log_capture.h"

TEST(Air530zBoard, ReplayedReceiverGivesAPosition) {
    const char* pty = std::getenv("BOARD_GNSS_PTY");
    if (pty == nullptr) GTEST_SKIP() << "needs the sandbox's gnss board piece";
    char target[128] = {};
    ASSERT_GT(readlink("/dev/ttymxc6", target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), pty);

    ASSERT_EQ(Air530Z_ComInit(), 0);
    char lat[192] = {};
    char lon[192] = {};
    int rc = -1;
    for (int i = 0; i < 1500 && rc != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rc = Air530Z_GetPos2D(lat, lon);
    }
    ASSERT_EQ(rc, 0);
    // The capture was taken near Seattle.
    EXPECT_NEAR(std::stod(lat), 47.66, 0.01);
    EXPECT_NEAR(std::stod(lon), -122.33, 0.01);
    EXPECT_EQ(Air530Z_ComExit(), 0);
}
