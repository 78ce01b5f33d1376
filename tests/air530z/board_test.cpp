// The simulated board's receiver (board piece "gnss", the nmea-feeder program behind
// /dev/ttymxc6): the driver opens it like the real one, configures it, and publishes
// where the receiver says it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "air530z/air530z_driver.h"
#include "common/driver_log_capture.h"
#include "common/shared_data.h"
#include "fakes/gnss_sim.h"

namespace {

struct TruthEpoch {
    bool fix;
    double lat, lon;
};

// What the receiver reported so far (BOARD_GNSS_TRUTH, one epoch a line).
std::vector<TruthEpoch> Truth() {
    std::vector<TruthEpoch> epochs;
    std::ifstream in(std::getenv("BOARD_GNSS_TRUTH"));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        if (f.size() == 7) epochs.push_back({f[2] == "1", std::stod(f[3]), std::stod(f[4])});
    }
    return epochs;
}

std::string ReadAll(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double MetresApart(double lat1, double lon1, double lat2, double lon2) {
    const double m = 6378000.0 * M_PI / 180.0;
    return std::hypot((lat2 - lat1) * m, (lon2 - lon1) * m * std::cos(lat1 * M_PI / 180.0));
}

// Polls the driver until it publishes; false after about 30 s.
bool WaitForPosition(char* lat, char* lon) {
    for (int i = 0; i < 1500; ++i) {
        if (Air530Z_GetPos2D(lat, lon) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class Air530zBoard : public testing::Test {
protected:
    void SetUp() override {
        const char* pty = std::getenv("BOARD_GNSS_PTY");
        if (pty == nullptr) GTEST_SKIP() << "needs the sandbox's gnss board piece";
        char target[128] = {};
        ASSERT_GT(readlink("/dev/ttymxc6", target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), pty);
    }
    void TearDown() override { EXPECT_EQ(Air530Z_ComExit(), 0); }
};

TEST_F(Air530zBoard, SimulatedReceiverIsConfiguredAndGivesItsPosition) {
    if (std::getenv("BOARD_GNSS_CAPTURE") != nullptr) GTEST_SKIP() << "the board replays a capture";
    const char* record = std::getenv("BOARD_GNSS_RECORD");
    const size_t recordedBefore = ReadAll(record).size();
    ASSERT_EQ(Air530Z_ComInit(), 0);
    char lat[192] = {};
    char lon[192] = {};
    ASSERT_TRUE(WaitForPosition(lat, lon));

    // The four configuration sentences reached the receiver, in order, and nothing else.
    std::string expected;
    for (const auto& s : fakes::GnssSim::ExpectedConfiguration())
        expected += s.substr(0, s.size() - 2) + "\n";
    std::string recorded;
    for (int i = 0; i < 500 && recorded.size() < expected.size(); ++i) {
        recorded = ReadAll(record).substr(recordedBefore);
        if (recorded.size() < expected.size()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(recorded, expected);

    // Published close to a fix the receiver reported.
    const auto truth = Truth();
    double nearest = 1e9;
    for (const auto& e : truth)
        if (e.fix) nearest = std::min(nearest, MetresApart(e.lat, e.lon, std::stod(lat), std::stod(lon)));
    EXPECT_LT(nearest, 3.0) << lat << " " << lon << " after " << truth.size() << " epochs";
}

// The shared capture of the Air530Z's chip family, replayed by the same piece
// (BOARD_GNSS_CAPTURE; ctest sets it for this test).
class Air530zBoardCapture : public Air530zBoard {};

TEST_F(Air530zBoardCapture, ReplayedCaptureGivesItsPosition) {
    const char* capture = std::getenv("BOARD_GNSS_CAPTURE");
    // ctest runs it as air530z_board_test.shared, with the variable set.
    if (capture == nullptr)
        GTEST_SKIP() << "the board runs the simulated receiver (BOARD_GNSS_CAPTURE not set)";
    RTU_NEEDS_SHARED_DATA(capture);
    ASSERT_EQ(Air530Z_ComInit(), 0);
    char lat[192] = {};
    char lon[192] = {};
    ASSERT_TRUE(WaitForPosition(lat, lon));
    // The capture was taken near Seattle.
    EXPECT_NEAR(std::stod(lat), 47.66, 0.01);
    EXPECT_NEAR(std::stod(lon), -122.33, 0.01);
}

}  // namespace
