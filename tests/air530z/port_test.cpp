// The driver on its real port: /dev/ttymxc6 linked to the NMEA feeder's terminal
// (inside the sandbox, over the board's writable /dev).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "air530z/air530z_driver.h"
#include "air530z/nmea_lines.h"
#include "common/driver_log_capture.h"
#include "fakes/nmea_feeder.h"

using nmealines::Fix;

namespace {

constexpr const char* kDevice = "/dev/ttymxc6";
const std::string kCasic = std::string(RTU_TESTDATA_DIR) + "/nmea/casic-at6558r_quectel-l76k_gn-gp-bd-gl_fix_1hz.nmea";

using Clock = std::chrono::steady_clock;

struct Pos {
    int rc;
    std::string lat;
    std::string lon;
};

Pos GetPos() {
    char lat[192] = "untouched";
    char lon[192] = "untouched";
    Pos p;
    p.rc = Air530Z_GetPos2D(lat, lon);
    p.lat = lat;
    p.lon = lon;
    return p;
}

template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

std::set<pid_t> Threads() {
    std::set<pid_t> tids;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        tids.insert(static_cast<pid_t>(std::stol(e.path().filename())));
    return tids;
}

// CPU time of one thread of this process, in nanoseconds (the thread's CPU clock).
long long ThreadCpuNs(pid_t tid) {
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);  // per-thread, sched
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return -1;
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

class Air530zPort : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("BOARD_DEV_OVERLAY") == nullptr) GTEST_SKIP() << "needs the sandbox's writable /dev";
        feeder_ = std::make_unique<fakes::NmeaFeeder>();
        unlink(kDevice);
        ASSERT_EQ(symlink(feeder_->SlavePath().c_str(), kDevice), 0) << std::strerror(errno);
        testlog::Clear();
    }
    void TearDown() override {
        Air530Z_ComExit();
        unlink(kDevice);
        feeder_.reset();
    }

    static size_t Frames() { return testlog::Find("received a frame").size(); }

    std::unique_ptr<fakes::NmeaFeeder> feeder_;
};

TEST_F(Air530zPort, ConfigurationBytesOnTheWire) {
    ASSERT_EQ(Air530Z_ComInit(), 0);
    const std::string expected =
        "$PCAS02,1000*2E\r\n$PCAS03,1,0,0,1,1,0,0,0,0,0,,,0,0*03\r\n$PCAS04,13,13,11*29\r\n$PCAS11,1*1C\r\n";
    EXPECT_EQ(expected.size(), 17u + 38u + 21u + 14u);
    ASSERT_TRUE(feeder_->WaitForReceived(expected.size(), 2000));
    EXPECT_EQ(feeder_->Received(), expected);
}

TEST_F(Air530zPort, MissingPortFailsAtOnce) {
    unlink(kDevice);
    EXPECT_EQ(Air530Z_ComInit(), -2);
    EXPECT_EQ(testlog::Find("[Air530Z] failed to open the \"/dev/ttymxc6:9600(none parity)\" device!!", "error").size(),
              1u);
    EXPECT_EQ(GetPos().rc, -1);
}

TEST_F(Air530zPort, PortHeldElsewhereFailsUntilReleased) {
    const int fd = open(kDevice, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Air530Z_ComInit(), -2);
    close(fd);
    ASSERT_EQ(Air530Z_ComInit(), 0);
    feeder_->Write(nmealines::Gsv(8));
    for (int i = 0; i < 4; ++i) feeder_->Write(nmealines::Gga({3000.0, 12000.0}));
    EXPECT_TRUE(WaitUntil([] { return GetPos().rc == 0; }, 3000));
}

TEST_F(Air530zPort, SteadyFixPublishesWhileReadersRead) {
    auto before = GetPos();
    EXPECT_EQ(before.rc, -1);
    EXPECT_EQ(before.lat, "untouched");
    ASSERT_EQ(Air530Z_ComInit(), 0);
    EXPECT_EQ(GetPos().rc, -1);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                if (GetPos().rc == 0) ++reads;
            }
        });
    }
    feeder_->Write(nmealines::Gsv(8));
    for (int i = 0; i < 3; ++i) feeder_->Write(nmealines::Gga({3000.0, 12000.0}));
    ASSERT_TRUE(WaitUntil([] { return Frames() == 4; }, 3000));
    EXPECT_EQ(GetPos().rc, -1);  // three close lines publish nothing
    for (int i = 0; i < 20; ++i) feeder_->Write(nmealines::Gga({3000.0 + 0.0015 * (i % 2), 12000.0}));
    ASSERT_TRUE(WaitUntil([] { return Frames() == 24; }, 3000));
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(testlog::Find("已定位").size(), 20u);

    auto p = GetPos();
    ASSERT_EQ(p.rc, 0);
    EXPECT_NEAR(std::stod(p.lat), 30.0, 3e-5);
    EXPECT_EQ(p.lon, "120.000000");

    EXPECT_EQ(Air530Z_ComExit(), 0);
    auto after = GetPos();
    EXPECT_EQ(after.rc, -1);
    EXPECT_EQ(after.lat, "untouched");
}

// Mean of the GGA fixes of a capture, in decimal degrees.
bool MeanFix(const std::string& stream, double& lat, double& lon, int& count) {
    std::istringstream in(stream);
    std::string line;
    double sumLat = 0;
    double sumLon = 0;
    count = 0;
    while (std::getline(in, line)) {
        if (line.rfind("$GNGGA,", 0) != 0 && line.rfind("$GPGGA,", 0) != 0) continue;
        char ns = 0;
        char ew = 0;
        double la = 0;
        double lo = 0;
        int q = 0;
        if (std::sscanf(line.c_str() + 7, "%*[^,],%lf,%c,%lf,%c,%d", &la, &ns, &lo, &ew, &q) != 5 || q <= 0) continue;
        sumLat += nmealines::Degrees(la) * (ns == 'S' ? -1 : 1);
        sumLon += nmealines::Degrees(lo) * (ew == 'W' ? -1 : 1);
        ++count;
    }
    if (count == 0) return false;
    lat = sumLat / count;
    lon = sumLon / count;
    return true;
}

TEST_F(Air530zPort, CasicCaptureReplayedEndToEnd) {
    if (!std::filesystem::exists(kCasic)) GTEST_SKIP() << "no capture at " << kCasic;
    const std::string stream = fakes::NmeaFeeder::ReadFile(kCasic);
    double meanLat = 0;
    double meanLon = 0;
    int fixes = 0;
    ASSERT_TRUE(MeanFix(stream, meanLat, meanLon, fixes));
    ASSERT_GT(fixes, 100);
    const size_t lines = static_cast<size_t>(std::count(stream.begin(), stream.end(), '\n'));

    ASSERT_EQ(Air530Z_ComInit(), 0);
    feeder_->Replay(stream, 0);  // as fast as the line takes it
    ASSERT_TRUE(WaitUntil([&] { return Frames() == lines; }, 30000)) << Frames() << " of " << lines;

    auto p = GetPos();
    ASSERT_EQ(p.rc, 0);
    const double lat = std::stod(p.lat);
    const double lon = std::stod(p.lon);
    const double metresPerDegree = 6378000.0 * M_PI / 180.0;
    const double north = (lat - meanLat) * metresPerDegree;
    const double east = (lon - meanLon) * metresPerDegree * std::cos(meanLat * M_PI / 180.0);
    const double off = std::hypot(north, east);
    RecordProperty("offset_m", std::to_string(off));
    std::printf("published %s %s, mean of %d fixes %.6f %.6f, %.2f m apart, %zu publications\n", p.lat.c_str(),
                p.lon.c_str(), fixes, meanLat, meanLon, off, testlog::Find("已定位").size());
    EXPECT_LT(off, 5.0);
}

TEST_F(Air530zPort, ReceivingThreadCpuAt9600Baud) {
    if (!std::filesystem::exists(kCasic)) GTEST_SKIP() << "no capture at " << kCasic;
    // About four seconds of the capture at the receiver's line rate.
    std::string stream = fakes::NmeaFeeder::ReadFile(kCasic);
    stream.resize(stream.rfind('\n', 3840) + 1);
    const auto before = Threads();
    ASSERT_EQ(Air530Z_ComInit(), 0);
    // The port's receiving thread is the one thread the open started.
    std::vector<pid_t> started;
    for (pid_t t : Threads())
        if (!before.count(t)) started.push_back(t);
    ASSERT_EQ(started.size(), 1u);
    const pid_t tid = started[0];
    // First the quiet line: the port polls it about once a millisecond.
    long long cpu0 = ThreadCpuNs(tid);
    ASSERT_GE(cpu0, 0);
    auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double idleShare =
        (ThreadCpuNs(tid) - cpu0) / std::chrono::duration<double, std::nano>(Clock::now() - wall0).count();
    cpu0 = ThreadCpuNs(tid);
    wall0 = Clock::now();
    feeder_->Replay(stream, 9600);
    const size_t lines = static_cast<size_t>(std::count(stream.begin(), stream.end(), '\n'));
    ASSERT_TRUE(WaitUntil([&] { return Frames() == lines; }, 5000));
    const long long cpu = ThreadCpuNs(tid) - cpu0;
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - wall0).count();
    const double share = cpu / wallNs;
    EXPECT_GE(wallNs, stream.size() * 10.0 / 9600 * 1e9 * 0.9);  // the pace held
    RecordProperty("cpu_share_percent", std::to_string(share * 100));
    RecordProperty("idle_cpu_share_percent", std::to_string(idleShare * 100));
    std::printf("receiving thread: %.2f%% of one core over %.2f s (%zu bytes, %zu lines at 9600 baud), "
                "%.2f%% on a quiet line\n",
                share * 100, wallNs / 1e9, stream.size(), lines, idleShare * 100);
    EXPECT_LT(share, 0.5);
}

}  // namespace
