// The driver on its real port: /dev/ttymxc6 linked to the NMEA feeder's terminal
// (inside the sandbox, over the board's writable /dev).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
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
#include "common/shared_data.h"
#include "fakes/gnss_sim.h"
#include "fakes/nmea_feeder.h"
#include "nmea/src/nmea.h"

using nmealines::Fix;

namespace {

constexpr const char* kDevice = "/dev/ttymxc6";
// Longest a line may take to pass the port on a heavily loaded machine (the port
// reads a byte per wake-up of its thread).
constexpr int kLoadedLineMs = 5000;
const std::filesystem::path kCasic =
    shareddata::Dir() / "nmea/casic-at6558r_quectel-l76k_gn-gp-bd-gl_fix_1hz.nmea";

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
    const clockid_t clock =
        static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);  // per-thread, sched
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
        gps_count = bd_count = 0;  // the parser's satellite counters outlive every driver
    }
    void TearDown() override {
        Air530Z_ComExit();
        unlink(kDevice);
        feeder_.reset();
    }

    static size_t Frames() { return testlog::Find("received a frame").size(); }
    static size_t Publications() { return testlog::Find("已定位").size(); }
    // The receiving thread handles lines in order: once the frame record of a line
    // that no filter step takes shows, every line before it has been handled whole.
    void WriteBarrier() {
        const size_t before = testlog::Find("BARRIER").size();
        feeder_->Inject("GPTXT,01,01,02,BARRIER");
        ASSERT_TRUE(WaitUntil([&] { return testlog::Find("BARRIER").size() > before; }, kLoadedLineMs));
    }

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
    EXPECT_EQ(
        testlog::Find("[Air530Z] failed to open the \"/dev/ttymxc6:9600(none parity)\" device!!", "error")
            .size(),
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

    // Readers that take the position all along; stopped and joined however the test
    // ends.
    struct Readers {
        std::atomic<bool> done{false};
        std::atomic<int> reads{0};
        std::vector<std::thread> threads;
        void Stop() {
            done = true;
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
        ~Readers() { Stop(); }
    } readers;
    for (int r = 0; r < 3; ++r) {
        readers.threads.emplace_back([&readers] {
            while (!readers.done) {
                if (GetPos().rc == 0) ++readers.reads;
                std::this_thread::yield();  // the receiving thread needs the cores too
            }
        });
    }
    feeder_->Write(nmealines::Gsv(8));
    for (int i = 0; i < 3; ++i) feeder_->Write(nmealines::Gga({3000.0, 12000.0}));
    // The port takes a byte per wake-up: a loaded machine takes its time.
    ASSERT_TRUE(WaitUntil([] { return Frames() >= 4; }, kLoadedLineMs * 4));
    EXPECT_EQ(GetPos().rc, -1);  // three close lines publish nothing
    for (int i = 0; i < 20; ++i) feeder_->Write(nmealines::Gga({3000.0 + 0.0015 * (i % 2), 12000.0}));
    // The frame record comes before the line is parsed: wait for the publications
    // themselves, then for one more line so that a 21st would have shown by now.
    EXPECT_TRUE(WaitUntil([] { return Publications() >= 20; }, kLoadedLineMs * 20)) << Publications();
    WriteBarrier();
    // The readers too: a loaded machine may not have run them since the publication.
    EXPECT_TRUE(WaitUntil([&] { return readers.reads.load() > 0; }, 5000));
    readers.Stop();
    EXPECT_EQ(Publications(), 20u);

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
        if (std::sscanf(line.c_str() + 7, "%*[^,],%lf,%c,%lf,%c,%d", &la, &ns, &lo, &ew, &q) != 5 || q <= 0)
            continue;
        sumLat += nmealines::Degrees(la) * (ns == 'S' ? -1 : 1);
        sumLon += nmealines::Degrees(lo) * (ew == 'W' ? -1 : 1);
        ++count;
    }
    if (count == 0) return false;
    lat = sumLat / count;
    lon = sumLon / count;
    return true;
}

double MetresApart(double lat1, double lon1, double lat2, double lon2) {
    const double metresPerDegree = 6378000.0 * M_PI / 180.0;
    return std::hypot((lat2 - lat1) * metresPerDegree,
                      (lon2 - lon1) * metresPerDegree * std::cos(lat1 * M_PI / 180.0));
}

size_t LineCount(const std::string& stream) {
    return static_cast<size_t>(std::count(stream.begin(), stream.end(), '\n'));
}

class Air530zPortStream : public Air530zPort {
protected:
    // Opens the driver and replays `stream` as fast as the line takes it; the
    // published position, once every line has been handled.
    Pos ReplayWhole(const std::string& stream) {
        EXPECT_EQ(Air530Z_ComInit(), 0);
        feeder_->Replay(stream, 0);
        EXPECT_TRUE(WaitUntil([&] { return Frames() == LineCount(stream); }, 30000))
            << Frames() << " of " << LineCount(stream);
        WriteBarrier();
        return GetPos();
    }

    // The share of one core the port's receiving thread takes while `stream` arrives
    // at the receiver's 9600 baud, and on a quiet line before.
    void MeasureCpuAt9600(const std::string& stream) {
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
        const double idleShare = (ThreadCpuNs(tid) - cpu0) /
                                 std::chrono::duration<double, std::nano>(Clock::now() - wall0).count();
        // Load only makes the thread dearer (a thread that waited for a processor, a
        // virtual machine's stolen time charged to whoever ran): the cheapest of up to
        // three passes of the stream is held, the pace in each.
        const size_t lines = LineCount(stream);
        double cheapest = 1e9;
        for (int pass = 0; pass < 3 && cheapest >= 0.5; ++pass) {
            testlog::Clear();
            cpu0 = ThreadCpuNs(tid);
            wall0 = Clock::now();
            feeder_->Replay(stream, 9600);
            ASSERT_TRUE(WaitUntil([&] { return Frames() == lines; }, 5000));
            const long long cpu = ThreadCpuNs(tid) - cpu0;
            const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - wall0).count();
            const double share = cpu / wallNs;
            EXPECT_GE(wallNs, stream.size() * 10.0 / 9600 * 1e9 * 0.9);  // the pace held
            std::printf(
                "receiving thread: %.2f%% of one core over %.2f s (%zu bytes, %zu lines at 9600 baud), "
                "%.2f%% on a quiet line\n",
                share * 100, wallNs / 1e9, stream.size(), lines, idleShare * 100);
            cheapest = std::min(cheapest, share);
        }
        RecordProperty("cpu_share_percent", std::to_string(cheapest * 100));
        RecordProperty("idle_cpu_share_percent", std::to_string(idleShare * 100));
        EXPECT_LT(cheapest, 0.5);
    }

    // About `seconds` of the simulated board receiver as the driver configures it.
    static std::string SimulatedSeconds(int seconds) {
        fakes::GnssSim sim(fakes::GnssScenario::Board());
        for (const auto& s : fakes::GnssSim::ExpectedConfiguration()) sim.Receive(s);
        std::string stream;
        while (stream.size() < static_cast<size_t>(seconds) * 960) {
            for (const auto& l : sim.Next().lines) stream += l.text;
        }
        return stream;
    }
};

// The simulated receiver, configured by the driver over the line, through a whole
// pass: the position published at the end is where the receiver stands.
TEST_F(Air530zPortStream, SimulatedReceiverEndToEnd) {
    ASSERT_EQ(Air530Z_ComInit(), 0);
    size_t sent = 0;
    for (const auto& s : fakes::GnssSim::ExpectedConfiguration()) sent += s.size();
    ASSERT_TRUE(feeder_->WaitForReceived(sent, 5000));
    fakes::GnssSim sim(fakes::GnssScenario::Board());
    std::istringstream config(feeder_->Received());
    for (std::string line; std::getline(config, line);) sim.Receive(line);
    ASSERT_EQ(sim.CheckConfiguration(), "");
    std::string stream;
    fakes::GnssEpoch last;
    for (int i = 0; i < sim.Scenario().Epochs(); ++i) {
        last = sim.Next();
        for (const auto& l : last.lines) stream += l.text;
    }
    ASSERT_TRUE(last.fix);
    EXPECT_EQ(Air530Z_ComExit(), 0);

    const Pos p = ReplayWhole(stream);
    ASSERT_EQ(p.rc, 0);
    const double off = MetresApart(last.lat, last.lon, std::stod(p.lat), std::stod(p.lon));
    std::printf("published %s %s, %.2f m from the receiver's last fix, %zu publications\n", p.lat.c_str(),
                p.lon.c_str(), off, Publications());
    EXPECT_LT(off, 3.0);
}

TEST_F(Air530zPortStream, ReceivingThreadCpuAt9600Baud) { MeasureCpuAt9600(SimulatedSeconds(4)); }

// The same with the capture of the Air530Z's chip family, when the shared test data
// is there.
class Air530zPortCapture : public Air530zPortStream {};

TEST_F(Air530zPortCapture, CasicCaptureReplayedEndToEnd) {
    RTU_NEEDS_SHARED_DATA(kCasic);
    const std::string stream = fakes::NmeaFeeder::ReadFile(kCasic);
    double meanLat = 0;
    double meanLon = 0;
    int fixes = 0;
    ASSERT_TRUE(MeanFix(stream, meanLat, meanLon, fixes));
    ASSERT_GT(fixes, 100);
    const Pos p = ReplayWhole(stream);
    ASSERT_EQ(p.rc, 0);
    const double off = MetresApart(meanLat, meanLon, std::stod(p.lat), std::stod(p.lon));
    RecordProperty("offset_m", std::to_string(off));
    std::printf("published %s %s, mean of %d fixes %.6f %.6f, %.2f m apart, %zu publications\n",
                p.lat.c_str(), p.lon.c_str(), fixes, meanLat, meanLon, off, Publications());
    EXPECT_LT(off, 5.0);
}

TEST_F(Air530zPortCapture, ReceivingThreadCpuAt9600Baud) {
    RTU_NEEDS_SHARED_DATA(kCasic);
    // About four seconds of the capture at the receiver's line rate.
    std::string stream = fakes::NmeaFeeder::ReadFile(kCasic);
    stream.resize(stream.rfind('\n', 3840) + 1);
    MeasureCpuAt9600(stream);
}

}  // namespace
