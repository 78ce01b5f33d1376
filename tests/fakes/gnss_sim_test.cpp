// The simulated GNSS receiver: what it writes is what the product's parser takes
// (checksums, layouts, the values of each epoch), its faults are faults, its phases
// reach both sides of the position filter's limits, and it takes the driver's
// configuration as the receiver would. Then the nmea-feeder program on its terminal.
#include "fakes/gnss_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/child.h"
#include "nmea/src/nmea.h"

namespace {

using fakes::GnssEpoch;
using fakes::GnssLineKind;
using fakes::GnssScenario;
using fakes::GnssSim;

constexpr double kMetresPerDegree = 6378000.0 * M_PI / 180.0;

// XOR of the bytes between '$' and '*', computed here, not by the simulator.
bool ChecksumHolds(const std::string& line) {
    const size_t star = line.find('*');
    if (star == std::string::npos || star + 5 != line.size()) return false;
    unsigned x = 0;
    for (size_t i = 1; i < star; ++i) x ^= static_cast<unsigned char>(line[i]);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", x);
    return line.compare(star + 1, 2, hex) == 0;
}

std::string Header(const std::string& line) { return line.substr(1, 5); }

double MetresBetween(double lat1, double lon1, double lat2, double lon2) {
    return std::hypot((lat2 - lat1) * kMetresPerDegree,
                      (lon2 - lon1) * kMetresPerDegree * std::cos(lat1 * M_PI / 180.0));
}

std::vector<GnssEpoch> Pass(const GnssScenario& s) {
    GnssSim sim(s);
    std::vector<GnssEpoch> epochs;
    for (int i = 0; i < s.Epochs(); ++i) epochs.push_back(sim.Next());
    return epochs;
}

class GnssSimScenarios : public testing::TestWithParam<const char*> {};

TEST_P(GnssSimScenarios, LinesAreSentencesOrTheFaultTheyDeclare) {
    const auto scenario = GnssScenario::ByName(GetParam());
    ASSERT_TRUE(scenario);
    std::set<GnssLineKind> faults;
    for (const auto& e : Pass(*scenario)) {
        for (const auto& l : e.lines) {
            SCOPED_TRACE(l.text);
            ASSERT_GE(l.text.size(), 2u);
            EXPECT_EQ(l.text.substr(l.text.size() - 2), "\r\n");
            const std::string bare = l.text.substr(0, l.text.size() - 2);
            EXPECT_EQ(bare.find_first_of("\r\n"), std::string::npos);
            switch (l.kind) {
                case GnssLineKind::Sentence:
                case GnssLineKind::EmptyTime:
                    EXPECT_EQ(bare[0], '$');
                    EXPECT_EQ(bare.find('$', 1), std::string::npos);
                    EXPECT_TRUE(ChecksumHolds(l.text));
                    if (l.kind == GnssLineKind::EmptyTime) {
                        EXPECT_EQ(bare.substr(6, 2), ",,");
                    }
                    break;
                case GnssLineKind::BadChecksum:
                    EXPECT_EQ(bare[0], '$');
                    EXPECT_FALSE(ChecksumHolds(l.text));
                    break;
                case GnssLineKind::Truncated:
                    EXPECT_EQ(bare[0], '$');
                    EXPECT_EQ(bare.find('*'), std::string::npos);
                    break;
                case GnssLineKind::Garbage:
                    EXPECT_EQ(bare.find_first_of("$*"), std::string::npos);
                    break;
            }
            if (l.kind != GnssLineKind::Sentence) faults.insert(l.kind);
        }
    }
    if (scenario->malformedEvery > 0) {
        EXPECT_EQ(faults.size(), 4u) << "every kind of fault appears in a pass";
    }
}

// The product's parser, fed line by line as the driver feeds it: every sentence of a
// parsed kind is applied, no fault is, and after each epoch the record holds what
// the receiver reported.
TEST_P(GnssSimScenarios, ParserTakesTheEpochsAsTheReceiverReportedThem) {
    const auto scenario = GnssScenario::ByName(GetParam());
    ASSERT_TRUE(scenario);
    const bool gn = scenario->talker == fakes::GnssTalker::GpsBeidou;
    const std::set<std::string> parsed = {"GPGGA", "GNGGA", "GPGSA", "GNGSA", "GPGSV",
                                          "BDGSV", "GPRMC", "GNRMC", "GPVTG"};
    // The parser's satellite counters outlive parsers; a GPS-only receiver never
    // writes the BeiDou one.
    gps_count = 0;
    bd_count = 0;
    NmeaParserContext parser{};
    ASSERT_EQ(nmea_parser_init(&parser), 1);
    NmeaInfo info;
    nmea_zero_INFO(&info);
    std::set<std::string> applied;
    for (const auto& e : Pass(*scenario)) {
        SCOPED_TRACE(e.phase.name + ", epoch " + std::to_string(e.index));
        for (const auto& l : e.lines) {
            const int n = nmea_parse(&parser, l.text.data(), static_cast<int>(l.text.size()), &info);
            const bool expected = l.kind == GnssLineKind::Sentence && parsed.count(Header(l.text));
            EXPECT_EQ(n, expected ? 1 : 0) << l.text;
            if (n > 0) applied.insert(Header(l.text));
        }
        EXPECT_EQ(info.quality, e.fix ? 1 : 0);
        EXPECT_EQ(info.satellites.satsInView, e.gpsInView + e.beidouInView);
        if (!e.fix) continue;
        EXPECT_NEAR(info.lat, e.latNdeg, 1e-7);
        EXPECT_NEAR(info.lon, e.lonNdeg, 1e-7);
        EXPECT_NEAR(nmea_ndeg2degree(info.lat), e.lat, 1e-9);
        EXPECT_DOUBLE_EQ(info.HDOP, e.hdop);
        EXPECT_NEAR(info.speedKmh, e.speedKnots * 1.852, 0.01);
    }
    nmea_parser_destroy(&parser);
    const std::set<std::string> all = gn ? std::set<std::string>{"GNGGA", "GNGSA", "GPGSV", "BDGSV", "GNRMC"}
                                         : std::set<std::string>{"GPGGA", "GPGSA", "GPGSV", "GPRMC", "GPVTG"};
    EXPECT_EQ(applied, all);
}

INSTANTIATE_TEST_SUITE_P(Named, GnssSimScenarios, testing::Values("board", "gps", "steady"));

TEST(GnssSim, BoardScenarioReachesEverySideOfTheFilter) {
    const auto epochs = Pass(GnssScenario::Board());
    bool atLimitsStrong = false, hdopJustAbove = false, fourInView = false, farStep = false,
         closeStep = false;
    double lostAt[2] = {NAN, NAN};
    double regainedFrom = -1;
    for (size_t i = 0; i < epochs.size(); ++i) {
        const auto& e = epochs[i];
        if (!e.fix) {
            if (i > 0 && epochs[i - 1].fix) lostAt[0] = epochs[i - 1].lat, lostAt[1] = epochs[i - 1].lon;
            continue;
        }
        const int inView = e.gpsInView + e.beidouInView;
        atLimitsStrong |= e.hdop == 2.0 && inView == 5 && e.Strong();
        hdopJustAbove |= e.hdop == 2.1 && inView > 4 && !e.Strong();
        fourInView |= inView == 4 && e.hdop <= 2.0 && !e.Strong();
        if (i > 0 && epochs[i - 1].fix) {
            const double step = MetresBetween(epochs[i - 1].lat, epochs[i - 1].lon, e.lat, e.lon);
            farStep |= step > 10.0;
            closeStep |= step > 0.5 && step < 3.0;
            if (!std::isnan(lostAt[0]) && regainedFrom < 0) regainedFrom = 0;
        } else if (i > 0 && !std::isnan(lostAt[0])) {
            regainedFrom = MetresBetween(lostAt[0], lostAt[1], e.lat, e.lon);
        }
    }
    EXPECT_TRUE(atLimitsStrong) << "HDOP 2.0 with 5 satellites in view";
    EXPECT_TRUE(hdopJustAbove) << "HDOP 2.1";
    EXPECT_TRUE(fourInView) << "4 satellites in view";
    EXPECT_TRUE(farStep) << "moving 3 m or more between fixes";
    EXPECT_TRUE(closeStep) << "moving less than 3 m between fixes";
    EXPECT_GT(regainedFrom, 50.0) << "the fix comes back away from where it was lost";
    EXPECT_FALSE(epochs.front().fix) << "a cold start";
}

TEST(GnssSim, PassesStartAgainFromTheStart) {
    GnssSim sim(GnssScenario::Board());
    const GnssScenario& s = sim.Scenario();
    GnssEpoch first = sim.Next();
    for (int i = 1; i < s.Epochs(); ++i) sim.Next();
    GnssEpoch again = sim.Next();
    EXPECT_EQ(again.index, s.Epochs());
    EXPECT_EQ(again.phase.name, first.phase.name);
    EXPECT_LT(MetresBetween(s.startLat, s.startLon, again.lat, again.lon), 2.0);
}

// The four sentences the driver sends at open turn the receiver's output into GGA,
// GSV and RMC once a second; other lines are kept but change nothing.
TEST(GnssSim, TakesTheDriversConfigurationAsTheReceiverWould) {
    GnssSim sim(GnssScenario::Board());
    auto headers = [](const GnssEpoch& e) {
        std::set<std::string> h;
        for (const auto& l : e.lines)
            if (l.kind == GnssLineKind::Sentence) h.insert(l.text.substr(3, 3));
        return h;
    };
    EXPECT_EQ(headers(sim.Next()), (std::set<std::string>{"GGA", "GSA", "GSV", "RMC", "VTG", "TXT"}));
    EXPECT_NE(sim.CheckConfiguration(), "");

    EXPECT_FALSE(sim.Receive("$PCAS03,1,0,0,1,1,0,0,0,0,0,,,0,0*04\r\n"));  // wrong checksum
    EXPECT_FALSE(sim.Receive("hello\n"));
    EXPECT_EQ(headers(sim.Next()), (std::set<std::string>{"GGA", "GSA", "GSV", "RMC", "VTG"}));
    EXPECT_NE(sim.CheckConfiguration(), "");

    GnssSim configured(GnssScenario::Board());
    for (const auto& s : GnssSim::ExpectedConfiguration()) EXPECT_TRUE(configured.Receive(s)) << s;
    EXPECT_EQ(configured.CheckConfiguration(), "");
    EXPECT_EQ(configured.IntervalMs(), 1000);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(headers(configured.Next()), (std::set<std::string>{"GGA", "GSV", "RMC"}));

    EXPECT_TRUE(configured.Receive("$PCAS02,500*1A"));  // without an ending
    EXPECT_EQ(configured.IntervalMs(), 500);
    EXPECT_NE(configured.CheckConfiguration(), "") << "a fifth sentence is not the driver's configuration";
    const std::string gga = configured.Next().lines.front().text;
    EXPECT_EQ(gga.substr(0, 7), "$GNGGA,");
    EXPECT_EQ(gga.substr(13, 4), ".500") << "half-second epochs";
}

// ---- the program ----

// Reads the link into `out` until `enough(out)` or `ms` have passed; whether it came.
// The feeder's pace is its own: on a loaded machine (or under the emulator) it may send
// nothing for a while, so a test waits for what it needs, not for a fixed span.
template <typename Enough>
bool ReadUntil(int fd, std::string& out, int ms, Enough enough) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[512];
    while (!enough(out)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

// The epoch a GGA's "hhmmss" belongs to: one a second from 09:45:40.
int EpochOf(const std::string& hhmmss) {
    const int h = std::stoi(hhmmss.substr(0, 2)), m = std::stoi(hhmmss.substr(2, 2)),
              s = std::stoi(hhmmss.substr(4, 2));
    return h * 3600 + m * 60 + s - (9 * 3600 + 45 * 60 + 40);
}

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

int LineCount(const std::string& text) { return Count(text, "\n"); }

bool WaitForLines(const std::string& path, int lines) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        if (testutil::Exists(path) && LineCount(testutil::ReadFile(path)) >= lines) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testutil::Exists(path) && LineCount(testutil::ReadFile(path)) >= lines;
}

TEST(NmeaFeederProgram, SimulatedReceiverRecordsItsConfiguration) {
    testutil::TempDir dir;
    const std::string link = dir / "ttymxc6", record = dir / "record", truth = dir / "truth";
    // 60 epochs of the steady scenario, 20 a second.
    testutil::Child feeder({NMEA_FEEDER_BIN, "--link", link, "--baud", "0", "--scenario", "steady", "--speed",
                            "20", "--epochs", "60", "--record", record, "--truth", truth});
    ASSERT_TRUE(feeder.WaitForOutput("\n")) << feeder.OutSoFar();
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);

    // Before the configuration: a whole epoch, GSA included, up to the next epoch's GGA.
    std::string before;
    EXPECT_TRUE(ReadUntil(fd, before, 10000, [](const std::string& text) { return Count(text, "$GNGGA,") >= 2; }))
        << before;
    EXPECT_GT(Count(before, "$GNGSA,"), 0) << before;
    for (const auto& s : GnssSim::ExpectedConfiguration())
        ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size());
    // Epochs made after the configuration was taken (the record holds it; the truth
    // file has a line per epoch made so far) hold no GSA or VTG.
    ASSERT_TRUE(WaitForLines(record, 4));
    const int configuredFrom = LineCount(testutil::ReadFile(truth));
    // Four epochs made after it (each up to the next one's GGA).
    std::string after = before;
    const auto configuredEpochs = [&](const std::string& text) {
        int n = 0;
        for (size_t gga = text.find("$GNGGA,"); gga != std::string::npos; gga = text.find("$GNGGA,", gga + 1))
            if (gga + 13 <= text.size() && EpochOf(text.substr(gga + 7, 6)) >= configuredFrom) ++n;
        return n;
    };
    EXPECT_TRUE(ReadUntil(fd, after, 10000, [&](const std::string& text) { return configuredEpochs(text) >= 4; }))
        << after;
    int checked = 0;
    for (size_t gga = after.find("$GNGGA,"); gga != std::string::npos;) {
        const size_t next = after.find("$GNGGA,", gga + 1);
        if (EpochOf(after.substr(gga + 7, 6)) >= configuredFrom && next != std::string::npos) {
            const std::string epoch = after.substr(gga, next - gga);
            EXPECT_EQ(Count(epoch, "$GNGSA,") + Count(epoch, "$GNVTG,"), 0) << epoch;
            EXPECT_EQ(Count(epoch, "$GPGSV,"), 3) << epoch;
            ++checked;
        }
        gga = next;
    }
    EXPECT_GE(checked, 3) << after;

    std::string expected;
    for (const auto& s : GnssSim::ExpectedConfiguration()) expected += s.substr(0, s.size() - 2) + "\n";
    EXPECT_EQ(testutil::ReadFile(record), expected);
    // The rest of the run, read as a receiver's reader would (a link nobody reads holds
    // the feeder back once its buffer is full).
    std::string rest;
    ASSERT_TRUE(ReadUntil(fd, rest, 15000, [&](const std::string&) {
        return testutil::Exists(truth) && LineCount(testutil::ReadFile(truth)) >= 60;
    }));
    close(fd);
    std::istringstream lines(testutil::ReadFile(truth));
    std::string line;
    int epochs = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind(std::to_string(epochs) + "\tstanding\t1\t30.27", 0), 0u) << line;
        ++epochs;
    }
    EXPECT_EQ(epochs, 60);

    feeder.Signal(SIGTERM);
    const auto exit = feeder.Wait(std::chrono::seconds(5));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(access(link.c_str(), F_OK), -1) << "the link goes with the program";
}

}  // namespace
