// The driver on an in-memory port: configuration at open, open failures, and the
// position filter driven line by line through the port's callback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "air530z/air530z_driver.h"
#include "air530z/fake_serial.h"
#include "air530z/nmea_lines.h"
#include "air530z/seams.h"
#include "common/driver_log_capture.h"
#include "common/shared_data.h"
#include "fakes/gnss_sim.h"
#include "nmea/src/gmath.h"
#include "nmea/src/nmea.h"

using nmealines::Fix;
using nmealines::Gga;
using nmealines::Gsv;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

constexpr double kLat = 3000.0;   // 30 degrees north
constexpr double kLon = 12000.0;  // 120 degrees east
// 0.0015 minutes of latitude: about 2.8 m, a close line; 0.01 minutes: about 18.5 m, a far one.
constexpr double kCloseStep = 0.0015;
constexpr double kFarStep = 0.01;

struct Pos {
    int rc;
    std::string lat;
    std::string lon;
};

Pos GetPos() {
    char lat[192];
    char lon[192];
    std::memset(lat, 'x', sizeof lat);
    std::memset(lon, 'x', sizeof lon);
    lat[191] = lon[191] = '\0';
    Pos p;
    p.rc = Air530Z_GetPos2D(lat, lon);
    p.lat = lat;
    p.lon = lon;
    return p;
}

const std::string kUntouched(191, 'x');

// Four threads reading the position until stopped; `whole` tells a read that found a
// publication as it was made.
class Readers {
public:
    explicit Readers(std::function<bool(const Pos&)> whole) {
        for (int r = 0; r < 4; ++r) {
            threads_.emplace_back([this, whole] {
                while (!done_) {
                    const Pos p = GetPos();
                    if (p.rc != 0) continue;
                    ++reads;
                    if (!whole(p)) ++bad;
                }
            });
        }
    }
    ~Readers() { Stop(); }
    void Stop() {
        // A loaded machine may not have run the readers yet: wait for a read, not for time.
        for (int i = 0; i < 5000 && reads.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done_ = true;
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    std::atomic<int> reads{0};
    std::atomic<int> bad{0};

private:
    std::atomic<bool> done_{false};
    std::vector<std::thread> threads_;
};

class Air530zDriver : public testing::Test {
protected:
    void SetUp() override {
        fakeserial::Reset();
        seams::Reset();
        testlog::Clear();
        // The parser's satellite counters outlive every driver: each test starts
        // without satellites seen.
        gps_count = bd_count = 0;
    }
    void TearDown() override {
        Air530Z_ComExit();
        fakeserial::Reset();
        seams::Reset();
    }

    // Opens the driver and reports a strong sky (8 GPS satellites in view).
    void Open() {
        ASSERT_EQ(Air530Z_ComInit(), 0);
        fakeserial::Deliver(Gsv(8));
        testlog::Clear();
    }
    static void Line(const Fix& f) { fakeserial::Deliver(Gga(f)); }
    static size_t Publications() { return testlog::Find("已定位").size(); }
};

TEST_F(Air530zDriver, OpenConfiguresTheReceiver) {
    ASSERT_EQ(Air530Z_ComInit(), 0);
    auto opens = fakeserial::Opens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].device, "/dev/ttymxc6");
    EXPECT_EQ(opens[0].baud, 9600);
    EXPECT_EQ(opens[0].parity, "none");
    EXPECT_THAT(fakeserial::Sends(),
                ElementsAre("$PCAS02,1000*2E\r\n", "$PCAS03,1,0,0,1,1,0,0,0,0,0,,,0,0*03\r\n",
                            "$PCAS04,13,13,11*29\r\n", "$PCAS11,1*1C\r\n"));
    EXPECT_TRUE(testlog::Records().empty());
    EXPECT_EQ(GetPos().rc, -1);
}

// The receiving thread gets 3 s to stop; a closed driver closes nothing more.
TEST_F(Air530zDriver, ExitClosesThePortWithThreeSecondsToStop) {
    ASSERT_EQ(Air530Z_ComInit(), 0);
    EXPECT_TRUE(fakeserial::Closes().empty());
    EXPECT_EQ(Air530Z_ComExit(), 0);
    EXPECT_THAT(fakeserial::Closes(), ElementsAre(3000));
    EXPECT_EQ(Air530Z_ComExit(), 0);
    EXPECT_THAT(fakeserial::Closes(), ElementsAre(3000));
}

TEST_F(Air530zDriver, OpenFailuresLogAndLeaveTheDriverClosed) {
    struct Case {
        int failLocks;
        int failOpens;
        int rc;
        int line;
        const char* text;
        size_t opens;
    };
    const Case cases[] = {
        {1, 0, -1, 143, "[Air530Z] failed to create the \"outPos2d\" rwlock!!", 0},
        {0, 1, -2, 158, "[Air530Z] failed to open the \"/dev/ttymxc6:9600(none parity)\" device!!", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fakeserial::Reset();
        testlog::Clear();
        seams::FailLockCreations(c.failLocks);
        fakeserial::FailOpens(c.failOpens);
        EXPECT_EQ(Air530Z_ComInit(), c.rc);
        auto records = testlog::Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, "error");
        EXPECT_EQ(records[0].file, "air530z");
        EXPECT_EQ(records[0].line, c.line);
        EXPECT_EQ(records[0].message, c.text);
        EXPECT_EQ(fakeserial::Opens().size(), c.opens);
        EXPECT_FALSE(fakeserial::IsOpen());
        EXPECT_TRUE(fakeserial::Sends().empty());
        EXPECT_EQ(GetPos().rc, -1);
        // Cleared: a later open works.
        EXPECT_EQ(Air530Z_ComInit(), 0);
        EXPECT_EQ(Air530Z_ComExit(), 0);
    }
}

TEST_F(Air530zDriver, IncompleteLinesAndIdleCallsChangeNothing) {
    Open();
    EXPECT_EQ(fakeserial::Idle(), 1);
    fakeserial::Deliver("$GPGGA,123519.00,3000.00000,N");
    EXPECT_EQ(fakeserial::Idle(), 1);
    EXPECT_EQ(fakeserial::Buffer(), "$GPGGA,123519.00,3000.00000,N");
    EXPECT_TRUE(testlog::Records().empty());
}

TEST_F(Air530zDriver, EveryCompleteLineIsTracedAndCleared) {
    Open();
    const std::string txt = fakes::NmeaFeeder::Sentence("GPTXT,01,01,01,ANTENNA OK");
    fakeserial::Deliver(txt);
    EXPECT_EQ(fakeserial::Buffer(), "");
    auto records = testlog::Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "trace");
    EXPECT_EQ(records[0].line, 68);
    EXPECT_EQ(records[0].message, "[Air530Z] [/dev/ttymxc6:9600(no parity)] received a frame(" +
                                      std::to_string(txt.size()) + " bytes): " + txt);
    // Neither an unknown sentence nor fix lines without a fix move the filter.
    for (int i = 0; i < 6; ++i) Line({kLat, kLon, 0});
    for (int i = 0; i < 4; ++i) fakeserial::Deliver(txt);
    EXPECT_EQ(Publications(), 0u);
    EXPECT_EQ(GetPos().rc, -1);
}

TEST_F(Air530zDriver, FourthCloseStrongLinePublishesWithWeightsSixAndFour) {
    Open();
    const double moved = kLat + kCloseStep;
    Line({kLat, kLon});
    Line({kLat, kLon});
    Line({kLat, kLon});
    EXPECT_EQ(Publications(), 0u);
    EXPECT_EQ(GetPos().lat, kUntouched);
    Line({moved, kLon});
    auto p = GetPos();
    ASSERT_EQ(p.rc, 0);
    const double expected = 30.0 + 0.6 * (nmealines::Degrees(moved) - 30.0);
    EXPECT_EQ(p.lat, nmealines::Text(expected));
    EXPECT_EQ(p.lon, "120.000000");
    auto fixes = testlog::Find("已定位");
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].line, 120);
    EXPECT_EQ(fixes[0].level, "trace");
    EXPECT_THAT(fixes[0].message, StartsWith("[Air530Z] 已定位: lat=" + nmealines::Text(expected) +
                                             ", lon=120.000000, HDOP=0.9, Sats=8/"));
    EXPECT_THAT(fixes[0].message, HasSubstr(", DeltaMeters=2.8m, IsWeakPos=0"));
    // A steady fix goes on publishing on every line.
    Line({moved, kLon});
    EXPECT_EQ(Publications(), 2u);
}

TEST_F(Air530zDriver, WeakLinesAverageWithWeightsTwoAndEight) {
    Open();
    const double moved = kLat + kCloseStep;
    for (int i = 0; i < 3; ++i) Line({kLat, kLon, 1, 3.5});
    Line({moved, kLon, 1, 3.5});
    auto p = GetPos();
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.lat, nmealines::Text(30.0 + 0.2 * (nmealines::Degrees(moved) - 30.0)));
    EXPECT_THAT(testlog::Find("已定位").at(0).message, HasSubstr("HDOP=3.5, Sats=8/"));
    EXPECT_THAT(testlog::Find("已定位").at(0).message, HasSubstr("IsWeakPos=1"));
}

TEST_F(Air530zDriver, FewSatellitesInViewMakeAWeakLine) {
    ASSERT_EQ(Air530Z_ComInit(), 0);
    fakeserial::Deliver(Gsv(4));  // GPS only here: no BeiDou sentence in this program
    for (int i = 0; i < 4; ++i) Line({kLat, kLon});
    auto fixes = testlog::Find("已定位");
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_THAT(fixes[0].message, HasSubstr("Sats=8/4"));
    EXPECT_THAT(fixes[0].message, HasSubstr("IsWeakPos=1"));
}

// The step north of kLat, in the 5 decimals of minutes a GGA line carries, whose
// distance is the largest below 3.0 m (`below`) or the smallest at or above it.
double StepAroundThreeMetres(bool below) {
    auto parsed = [](double ndeg) {
        char text[32];
        std::snprintf(text, sizeof text, "%.5f", ndeg);
        return std::strtod(text, nullptr);
    };
    const NmeaPos from{nmea_ndeg2radian(parsed(kLat)), nmea_ndeg2radian(parsed(kLon))};
    for (int k = 1;; ++k) {
        const NmeaPos to{nmea_ndeg2radian(parsed(kLat + k * 0.00001)), from.lon};
        if (nmea_distance(&from, &to) >= 3.0) return (below ? k - 1 : k) * 0.00001;
    }
}

TEST_F(Air530zDriver, CloseMeansLessThanThreeMetres) {
    for (bool below : {true, false}) {
        SCOPED_TRACE(below ? "just below 3 m" : "at 3 m");
        Air530Z_ComExit();
        testlog::Clear();
        Open();
        for (int i = 0; i < 3; ++i) Line({kLat, kLon});
        Line({kLat + StepAroundThreeMetres(below), kLon});
        EXPECT_EQ(Publications(), below ? 1u : 0u);
    }
}

struct StrengthCase {
    const char* name;
    double hdop;
    int satsInView;
    bool weak;
};

TEST_F(Air530zDriver, StrongMeansHdopAtMostTwoAndMoreThanFourSatellites) {
    const StrengthCase cases[] = {
        {"HDOP 2.0", 2.0, 8, false},
        {"HDOP 2.1", 2.1, 8, true},
        {"HDOP not a number", std::numeric_limits<double>::quiet_NaN(), 8, true},
        {"5 satellites", 0.9, 5, false},
        {"4 satellites", 0.9, 4, true},
    };
    const double moved = kLat + kCloseStep;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Air530Z_ComExit();
        ASSERT_EQ(Air530Z_ComInit(), 0);
        fakeserial::Deliver(Gsv(c.satsInView));
        testlog::Clear();
        for (int i = 0; i < 3; ++i) Line({kLat, kLon, 1, c.hdop});
        Line({moved, kLon, 1, c.hdop});
        const auto fixes = testlog::Find("已定位");
        ASSERT_EQ(fixes.size(), 1u);
        EXPECT_THAT(fixes[0].message, HasSubstr(c.weak ? "IsWeakPos=1" : "IsWeakPos=0"));
        const double newWeight = c.weak ? 0.2 : 0.6;
        EXPECT_EQ(GetPos().lat, nmealines::Text(30.0 + newWeight * (nmealines::Degrees(moved) - 30.0)));
    }
}

TEST_F(Air530zDriver, PositionThatIsNotANumberIsFar) {
    Open();
    for (int i = 0; i < 3; ++i) Line({kLat, kLon});
    Line({std::numeric_limits<double>::quiet_NaN(), kLon});  // its distance is not a number
    EXPECT_EQ(Publications(), 0u);
    EXPECT_EQ(GetPos().rc, -1);
    // Tracking starts anew: four more close lines before a publication.
    for (int i = 0; i < 3; ++i) Line({kLat, kLon});
    EXPECT_EQ(Publications(), 0u);
    Line({kLat, kLon});
    EXPECT_EQ(Publications(), 1u);
    EXPECT_EQ(GetPos().lat, "30.000000");
}

TEST_F(Air530zDriver, LinesWithoutAParsedSentenceAreNoFilterLines) {
    Open();
    for (int i = 0; i < 3; ++i) Line({kLat, kLon});
    for (const char* body : {"GPTXT,01,01,01,ANTENNA OK", "GNVTG,,T,,M,0.0,N,0.0,K,A",
                             "GLGSV,1,1,02,65,40,083,46,66,17,308,41"}) {
        fakeserial::Deliver(fakes::NmeaFeeder::Sentence(body));
    }
    EXPECT_EQ(Publications(), 0u);
    Line({kLat, kLon});
    EXPECT_EQ(Publications(), 1u);
}

TEST_F(Air530zDriver, FarStrongLineRestartsTheSmoothingAtThatFix) {
    Open();
    for (int i = 0; i < 4; ++i) Line({kLat, kLon});
    ASSERT_EQ(Publications(), 1u);
    const std::string before = GetPos().lat;
    const double far = kLat + kFarStep;
    Line({far, kLon});  // far: tracking again from here
    Line({far, kLon});
    Line({far, kLon});
    Line({far, kLon});
    EXPECT_EQ(Publications(), 1u);
    EXPECT_EQ(GetPos().lat, before);  // the last publication stays
    Line({far, kLon});
    EXPECT_EQ(Publications(), 2u);
    EXPECT_EQ(GetPos().lat, nmealines::Text(nmealines::Degrees(far)));
}

TEST_F(Air530zDriver, FarWeakLineUnsetsTheSmoothing) {
    Open();
    for (int i = 0; i < 4; ++i) Line({kLat, kLon});
    const double far = kLat + kFarStep;
    Line({far, kLon, 1, 3.5});  // far and weak: unset
    // The next fix line starts anew at its own position: three more before a publication.
    const double other = kLat - kFarStep;
    for (int i = 0; i < 3; ++i) Line({other, kLon});
    EXPECT_EQ(Publications(), 1u);
    Line({other, kLon});
    EXPECT_EQ(Publications(), 2u);
    EXPECT_EQ(GetPos().lat, nmealines::Text(nmealines::Degrees(other)));
}

TEST_F(Air530zDriver, EighthWeakLineUnsetsEvenAfterPublishing) {
    Open();
    for (int i = 0; i < 8; ++i) Line({kLat, kLon, 1, 3.5});
    EXPECT_EQ(Publications(), 5u);  // lines 4 to 8
    // Unset on line 8: lines 9 to 11 track, 12 publishes again.
    for (int i = 0; i < 3; ++i) Line({kLat, kLon, 1, 3.5});
    EXPECT_EQ(Publications(), 5u);
    Line({kLat, kLon, 1, 3.5});
    EXPECT_EQ(Publications(), 6u);
    // A strong line starts the weak count again: seven weak lines after it go on
    // publishing, the eighth publishes and unsets.
    Line({kLat, kLon});
    for (int i = 0; i < 7; ++i) Line({kLat, kLon, 1, 3.5});
    EXPECT_EQ(Publications(), 6u + 8u);
    Line({kLat, kLon, 1, 3.5});
    EXPECT_EQ(Publications(), 15u);
    Line({kLat, kLon, 1, 3.5});
    EXPECT_EQ(Publications(), 15u);
}

TEST_F(Air530zDriver, OtherSentencesRepeatTheTestOnTheLastFix) {
    Open();
    Line({kLat, kLon});
    fakeserial::Deliver(Gsv(8));
    fakeserial::Deliver(Gsv(8));
    EXPECT_EQ(Publications(), 0u);
    fakeserial::Deliver(Gsv(8));
    EXPECT_EQ(Publications(), 1u);
}

TEST_F(Air530zDriver, AveragesAcrossAWholeDegreeInDegrees) {
    // 30 degrees 59.9999 minutes and 31 degrees 0.0001 minutes lie 0.4 m apart.
    Open();
    const double below = 3059.9999;
    const double above = 3100.0001;
    for (int i = 0; i < 3; ++i) Line({below, kLon});
    Line({above, kLon});
    auto p = GetPos();
    ASSERT_EQ(p.rc, 0);
    const double b = nmealines::Degrees(below);
    EXPECT_EQ(p.lat, nmealines::Text(b + 0.6 * (nmealines::Degrees(above) - b)));
    EXPECT_NEAR(std::stod(p.lat), 31.0, 1e-5);
    // The smoothing goes on from there: the next line still counts as close.
    Line({above, kLon});
    EXPECT_EQ(Publications(), 2u);
    EXPECT_NEAR(std::stod(GetPos().lat), 31.0, 1e-5);
}

TEST_F(Air530zDriver, AveragesAcrossTheAntimeridian) {
    Open();
    const double east = 17959.9999;
    const double west = -17959.9999;
    for (int i = 0; i < 3; ++i) Line({kLat, east});
    Line({kLat, west});
    auto p = GetPos();
    ASSERT_EQ(p.rc, 0);
    EXPECT_NEAR(std::fabs(std::stod(p.lon)), 180.0, 1e-5);
}

TEST_F(Air530zDriver, SouthAndWestArePublishedNegative) {
    Open();
    for (int i = 0; i < 4; ++i) Line({-3330.0, -7030.0});
    auto p = GetPos();
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.lat, "-33.500000");
    EXPECT_EQ(p.lon, "-70.500000");
}

TEST_F(Air530zDriver, PositionIsGoneAfterExitAndStartsUnsetAfterReopen) {
    Open();
    for (int i = 0; i < 4; ++i) Line({kLat, kLon});
    ASSERT_EQ(GetPos().rc, 0);
    EXPECT_EQ(Air530Z_ComExit(), 0);
    auto p = GetPos();
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.lat, kUntouched);
    EXPECT_EQ(p.lon, kUntouched);
    EXPECT_EQ(Air530Z_ComExit(), 0);  // twice is fine
    // Reopened: nothing published until four close lines again.
    Open();
    for (int i = 0; i < 3; ++i) Line({kLat, kLon});
    EXPECT_EQ(GetPos().rc, -1);
    Line({kLat, kLon});
    EXPECT_EQ(GetPos().rc, 0);
}

TEST_F(Air530zDriver, NullBuffersGetNothing) {
    Open();
    for (int i = 0; i < 4; ++i) Line({kLat, kLon});
    char lat[192];
    EXPECT_EQ(Air530Z_GetPos2D(lat, nullptr), -1);
    EXPECT_EQ(Air530Z_GetPos2D(nullptr, lat), -1);
}

TEST_F(Air530zDriver, ParserWithoutBufferDropsLinesUntilMemoryIsBack) {
    // The initialisation at open fails, and again at the first line.
    seams::FailParserInits(2);
    ASSERT_EQ(Air530Z_ComInit(), 0);
    Line({kLat, kLon});  // dropped: no parser buffer, and none to be had yet
    EXPECT_EQ(fakeserial::Buffer(), "");
    EXPECT_EQ(testlog::Find("received a frame").size(), 1u);
    for (int i = 0; i < 3; ++i) Line({kLat, kLon});  // parsed: a buffer was made at the first of them
    EXPECT_EQ(Publications(), 0u);
    Line({kLat, kLon});
    EXPECT_EQ(Publications(), 1u);
}

TEST_F(Air530zDriver, ConcurrentReadersSeeWholePublications) {
    Open();
    // The fix jumps between two places; a reader that saw a half-written pair would
    // find the latitude of one and the longitude of the other.
    const Fix a{kLat, kLon};
    const Fix b{kLat + kFarStep, kLon + kFarStep};
    const std::string aLat = nmealines::Text(nmealines::Degrees(a.lat));
    const std::string bLat = nmealines::Text(nmealines::Degrees(b.lat));
    const std::string aLon = nmealines::Text(nmealines::Degrees(a.lon));
    const std::string bLon = nmealines::Text(nmealines::Degrees(b.lon));
    Readers readers(
        [&](const Pos& p) { return (p.lat == aLat && p.lon == aLon) || (p.lat == bLat && p.lon == bLon); });
    const int cycles = 100;
    for (int c = 0; c < cycles; ++c) {
        for (int i = 0; i < 6; ++i) Line(c % 2 ? b : a);  // a far line, then five close ones
    }
    readers.Stop();
    EXPECT_EQ(Publications(), 3u + 2u * (cycles - 1));
    EXPECT_EQ(readers.bad.load(), 0);
    EXPECT_GT(readers.reads.load(), 0);
}

TEST_F(Air530zDriver, CloseWaitsForAReaderThatHoldsTheLockHandle) {
    Open();
    for (int i = 0; i < 4; ++i) Line({kLat, kLon});
    // The reader has taken the lock's handle and is about to lock it.
    seams::HoldNextReadLock();
    Pos got;
    std::thread reader([&] { got = GetPos(); });
    ASSERT_TRUE(seams::WaitReadLockHeld(5000));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        Air530Z_ComExit();
        closed = true;
    });
    // A close that does not wait for the reader is done in far less than this. (Timed by
    // the clock, not by counting sleeps: on a loaded machine 300 short sleeps can outlast
    // the seam's own 5 s hold.)
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!closed && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(closed);
    seams::ReleaseReadLock();
    reader.join();
    closer.join();
    EXPECT_EQ(seams::UsesAfterDestroy(), 0);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.lat, "30.000000");
    EXPECT_EQ(GetPos().rc, -1);
}

// Readers against open/close cycles (for the sanitizer builds above all): every read
// gets a whole publication or nothing, and no lock is used after its release.
TEST_F(Air530zDriver, ReadersDuringOpenAndCloseCycles) {
    const std::string lat = nmealines::Text(nmealines::Degrees(kLat));
    const std::string lon = nmealines::Text(nmealines::Degrees(kLon));
    Readers readers([&](const Pos& p) { return p.lat == lat && p.lon == lon; });
    for (int cycle = 0; cycle < 300; ++cycle) {
        ASSERT_EQ(Air530Z_ComInit(), 0);
        fakeserial::Deliver(Gsv(8));
        for (int i = 0; i < 5; ++i) Line({kLat, kLon});
        ASSERT_EQ(Air530Z_ComExit(), 0);
    }
    readers.Stop();
    EXPECT_EQ(seams::UsesAfterDestroy(), 0);
    EXPECT_EQ(readers.bad.load(), 0);
    EXPECT_GT(readers.reads.load(), 0);
}

// The simulated board's receiver, configured by the driver as on the board, through
// a whole pass of its scenario: every line is traced and cleared; no fix, no
// publication, and the last one stays; every publication classifies its line by the
// limits (HDOP 2.0, more than 4 satellites in view) and lies close to what the
// receiver reported.
struct Publication {
    double lat, lon, hdop, delta;
    int inUse, inView, weak;
};

Publication Parse(const std::string& record) {
    Publication p{};
    const size_t at = record.find("lat=");
    EXPECT_NE(at, std::string::npos) << record;
    EXPECT_EQ(std::sscanf(record.c_str() + at,
                          "lat=%lf, lon=%lf, HDOP=%lf, Sats=%d/%d, DeltaMeters=%lfm, IsWeakPos=%d", &p.lat,
                          &p.lon, &p.hdop, &p.inUse, &p.inView, &p.delta, &p.weak),
              7)
        << record;
    return p;
}

double MetresApart(double lat1, double lon1, double lat2, double lon2) {
    const double m = 6378000.0 * M_PI / 180.0;
    return std::hypot((lat2 - lat1) * m, (lon2 - lon1) * m * std::cos(lat1 * M_PI / 180.0));
}

TEST_F(Air530zDriver, SimulatedReceiverThroughAWholeScenario) {
    ASSERT_EQ(Air530Z_ComInit(), 0);
    fakes::GnssSim receiver(fakes::GnssScenario::Board());
    for (const auto& s : fakeserial::Sends()) receiver.Receive(s);
    ASSERT_EQ(receiver.CheckConfiguration(), "");
    std::set<std::string> publishingPhases;
    std::set<int> weakSeen;
    size_t lines = 0;
    int lastInView = -1;
    for (int i = 0; i < receiver.Scenario().Epochs(); ++i) {
        const fakes::GnssEpoch e = receiver.Next();
        SCOPED_TRACE(e.phase.name + ", epoch " + std::to_string(e.index));
        const Pos before = GetPos();
        testlog::Clear();
        for (const auto& l : e.lines) fakeserial::Deliver(l.text);
        lines += e.lines.size();
        EXPECT_EQ(testlog::Find("received a frame").size(), e.lines.size());
        const auto records = testlog::Find("已定位");
        if (!e.fix) {
            EXPECT_TRUE(records.empty());
            EXPECT_EQ(GetPos().lat, before.lat);
            EXPECT_EQ(GetPos().lon, before.lon);
            lastInView = e.gpsInView + e.beidouInView;
            continue;
        }
        if (!records.empty()) publishingPhases.insert(e.phase.name);
        const int inView = e.gpsInView + e.beidouInView;
        for (const auto& r : records) {
            const Publication p = Parse(r.message);
            EXPECT_EQ(p.weak, p.hdop > 2.0 || p.inView <= 4 ? 1 : 0) << r.message;
            EXPECT_DOUBLE_EQ(p.hdop, e.hdop);  // the epoch's GGA comes first
            // The satellites in view change line by line (GPS, then BeiDou) when a
            // phase begins; within a phase every line has the epoch's count.
            if (inView == lastInView) {
                EXPECT_EQ(p.inView, inView);
                EXPECT_EQ(p.weak, e.Strong() ? 0 : 1) << r.message;
            }
            EXPECT_LT(p.delta, 3.0);
            EXPECT_LT(MetresApart(e.lat, e.lon, p.lat, p.lon), 3.0) << r.message;
            weakSeen.insert(p.weak);
        }
        lastInView = inView;
    }
    EXPECT_EQ(fakeserial::Buffer(), "");
    EXPECT_GT(lines, 500u);
    EXPECT_EQ(weakSeen, (std::set<int>{0, 1}));
    for (const char* phase : {"standing", "walking", "driving", "fix regained",
                              "weak: at the limits, still strong", "standing again"})
        EXPECT_TRUE(publishingPhases.count(phase)) << phase;
    EXPECT_EQ(Air530Z_ComExit(), 0);
}

// Every capture of the shared test data, the broken ones included, goes through the
// driver byte by byte: each line is traced and cleared, and nothing else happens to
// the port's buffer.
class Air530zCaptures : public Air530zDriver {};

TEST_F(Air530zCaptures, EveryCaptureReplaysCleanly) {
    const std::filesystem::path dir = shareddata::Dir() / "nmea";
    RTU_NEEDS_SHARED_DATA(dir);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".nmea") continue;
        SCOPED_TRACE(e.path().filename().string());
        ++files;
        ASSERT_EQ(Air530Z_ComInit(), 0);
        testlog::Clear();
        const std::string stream = fakes::NmeaFeeder::ReadFile(e.path());
        fakeserial::Deliver(stream);
        const size_t lines = static_cast<size_t>(std::count(stream.begin(), stream.end(), '\n'));
        EXPECT_EQ(testlog::Find("received a frame").size(), lines);
        EXPECT_EQ(fakeserial::Buffer(), stream.substr(stream.rfind('\n') + 1));
        EXPECT_EQ(Air530Z_ComExit(), 0);
    }
    EXPECT_GT(files, 0);
}

}  // namespace
