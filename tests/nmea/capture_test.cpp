// Captures of real receivers, parsed line by line. Every line that holds exactly one
// sentence is checked against values read from its text here, independently of the
// parser: positions in ddmm.mmmm with their signs, fix quality, time and date,
// satellites in view (GPS and BeiDou together), checksums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/shared_data.h"
#include "fakes/gnss_sim.h"
#include "nmea_test_util.h"

namespace {

namespace fs = std::filesystem;
using nmea_test::Parser;

// Directory of the receiver captures, under the shared data directory.
const fs::path kDir = shareddata::Dir() / "nmea";
const char kCasic[] = "casic-at6558r_quectel-l76k_gn-gp-bd-gl_fix_1hz.nmea";

// Reads the whole file in binary mode, so CR LF endings reach the parser unchanged; a missing file
// reads as empty.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each piece keeps its '\n'; a final piece with no newline is kept without one, and Analyse then
// treats it as not a single sentence. "a\nb" gives "a\n" and "b".
std::vector<std::string> Lines(const std::string& data) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < data.size()) {
        size_t nl = data.find('\n', start);
        size_t end = nl == std::string::npos ? data.size() : nl + 1;
        lines.push_back(data.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Empty fields are kept: "a,,b" gives {"a", "", "b"}, a trailing separator gives a trailing "",
// and "" gives {""}.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Empty fields read as 0, as the expectations below assume; text that is not a number reads as 0
// too.
double Num(const std::string& f) { return f.empty() ? 0.0 : std::strtod(f.c_str(), nullptr); }
int Int(const std::string& f) {
    return f.empty() ? 0 : static_cast<int>(std::strtol(f.c_str(), nullptr, 10));
}

// ddmm.mmmm read as text: degrees are the digits before the last two before the point.
double TextDegrees(const std::string& f) {
    // "4739.7189" has its point at 4, so 47 + 39.7189 / 60; with no point the whole text counts as
    // digits before it.
    size_t point = f.find('.');
    if (point == std::string::npos) point = f.size();
    // With fewer than two digits before the point, all of it is minutes: "5.5" gives 5.5 / 60.
    if (point < 2) return Num(f) / 60;
    return Num(f.substr(0, point - 2)) + Num(f.substr(point - 2)) / 60;
}

// hhmmss, or hhmmss. followed by one to three digits.
bool TimeOk(const std::string& t) {
    // "123519" and "123519.25" pass. Only the length and the point are checked, not the digits.
    return t.size() == 6 || (t.size() >= 8 && t.size() <= 10 && t[6] == '.');
}

// One sentence alone on its line: header, fields and whether its checksum holds.
struct Line {
    bool single = false;
    std::string header;
    std::vector<std::string> fields;
    // Meaningful only when single is true.
    bool goodChecksum = false;
};

// A line counts as single only when it ends in '\n' (one '\r' before it is allowed) and starts
// with '$'. It must have no second '$', no other '\r' and no NUL, and end in '*' plus exactly two
// characters.
Line Analyse(const std::string& raw) {
    Line l;
    std::string s = raw;
    if (s.empty() || s.back() != '\n') return l;
    s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
    size_t star = s.find('*');
    if (s.empty() || s[0] != '$' || s.find('$', 1) != std::string::npos || star == std::string::npos ||
        star + 3 != s.size() || s.find('\r') != std::string::npos || s.find('\0') != std::string::npos)
        return l;
    l.single = true;
    std::string body = s.substr(1, star - 1);
    unsigned x = 0;
    // XOR of every character between '$' and '*': "$A*41" holds, since 'A' is 0x41.
    for (unsigned char c : body) x ^= c;
    std::string hex = s.substr(star + 1);
    // Both characters are tested as hex digits first, so stoul never sees text it cannot read.
    l.goodChecksum = std::isxdigit(static_cast<unsigned char>(hex[0])) &&
                     std::isxdigit(static_cast<unsigned char>(hex[1])) && std::stoul(hex, nullptr, 16) == x;
    auto parts = Split(body, ',');
    // The header is the text before the first comma, for example "GPGGA"; fields are the rest in
    // order.
    l.header = parts[0];
    l.fields.assign(parts.begin() + 1, parts.end());
    return l;
}

struct Tally {
    std::map<std::string, int> applied;   // by header, sentences the line check expected and saw applied
    std::map<std::string, int> rejected;  // single sentences expected and seen rejected
    int checked = 0;
};

class CaptureChecker {
public:
    // Keeps its own copy of the global gps_count and bd_count, so CheckGsv can predict the
    // combined satellites-in-view count. Callers reset the globals when a fresh start is needed.
    explicit CaptureChecker(const std::string& name) : name_(name) {
        EXPECT_TRUE(parser_.ok());
        nmea_zero_INFO(&info_);
        gps_ = gps_count;
        bd_ = bd_count;
    }

    void Feed(const std::string& raw, int lineNo) {
        // Bytes the parser still holds from earlier calls; if they contain '*', this line may
        // complete an older fragment, so the line is not checked (see the return below).
        const std::string held(reinterpret_cast<char*>(parser_->buffer), parser_->bufferUsed);
        // Snapshot for the unchanged-on-reject comparison and for the GSA and GSV expectations.
        const NmeaInfo before = info_;
        const int applied = parser_.Parse(raw, &info_);
        // After every call nothing may stay queued and the buffer fill must stay inside its size.
        EXPECT_EQ(parser_->firstNode, nullptr);
        ASSERT_GE(parser_->bufferUsed, 0);
        ASSERT_LT(parser_->bufferUsed, parser_->bufferSize);

        Line l = Analyse(raw);
        if (!l.single || held.find('*') != std::string::npos) return;
        ctx_ = name_ + ":" + std::to_string(lineNo) + " " + raw;
        ++tally.checked;
        // Applied is expected only with a good checksum and a type and shape Check accepts; Check
        // also runs the value expectations for that case.
        bool expectApplied = l.goodChecksum && Check(l, before);
        if (expectApplied) {
            EXPECT_EQ(applied, 1) << ctx_;
            ++tally.applied[l.header];
        } else {
            EXPECT_EQ(applied, 0) << ctx_;
            // A rejected line must leave every byte of the info as it was.
            EXPECT_EQ(std::memcmp(&before, &info_, sizeof info_), 0)
                << "changed by a rejected line: " << ctx_;
            ++tally.rejected[l.header];
        }
    }

    const NmeaInfo& info() const { return info_; }
    Tally tally;

private:
    // Whether the parser must apply this sentence; when it must, its values are checked.
    bool Check(const Line& l, const NmeaInfo& before) {
        const auto& f = l.fields;
        if (l.header == "GPGGA" || l.header == "GNGGA") {
            // Fields after the header: 0 time, 1 to 4 position and hemispheres, 5 quality, 6
            // satellites used, 7 HDOP, 8 altitude.
            if (f.size() < 14 || !TimeOk(f[0])) return false;
            CheckTime(f[0]);
            CheckPosition(f[1], f[2], f[3], f[4]);
            EXPECT_EQ(info_.quality, Int(f[5])) << ctx_;
            EXPECT_EQ(info_.satellites.satsInUse, Int(f[6])) << ctx_;
            EXPECT_EQ(info_.HDOP, Num(f[7])) << ctx_;
            EXPECT_EQ(info_.altitude, Num(f[8])) << ctx_;
            EXPECT_EQ(info_.sentenceMask & NMEA_MASK_GGA, NMEA_MASK_GGA) << ctx_;
            return true;
        }
        if (l.header == "GPRMC" || l.header == "GNRMC") {
            if (f.size() < 11 || !TimeOk(f[0]) || f[8].size() != 6) return false;
            CheckTime(f[0]);
            // The date is ddmmyy; the month is kept from 0 and the year from 1900. yy 89 reads as
            // 2089 and yy 90 as 1990.
            const int yy = Int(f[8].substr(4, 2));
            EXPECT_EQ(info_.utcTime.day, Int(f[8].substr(0, 2))) << ctx_;
            EXPECT_EQ(info_.utcTime.month, Int(f[8].substr(2, 2)) - 1) << ctx_;
            EXPECT_EQ(info_.utcTime.year + 1900, yy < 90 ? 2000 + yy : 1900 + yy) << ctx_;
            CheckPosition(f[2], f[3], f[4], f[5]);
            // Knots to km/h: 10 knots gives 18.52.
            EXPECT_DOUBLE_EQ(info_.speedKmh, Num(f[6]) * 1.852) << ctx_;
            EXPECT_EQ(info_.track, Num(f[7])) << ctx_;
            // Status A needs a nonzero quality and a fix type other than 1, V needs quality 0 and
            // fix type 1; any other status letter is not checked.
            if (f[1] == "A") {
                EXPECT_NE(info_.quality, 0) << ctx_;
                EXPECT_NE(info_.fixType, 1) << ctx_;
            } else if (f[1] == "V") {
                EXPECT_EQ(info_.quality, 0) << ctx_;
                EXPECT_EQ(info_.fixType, 1) << ctx_;
            }
            return true;
        }
        if (l.header == "GPGSA" || l.header == "GNGSA") {
            // GNGSA needs one field more than GPGSA.
            if (f.size() < (l.header == "GNGSA" ? 18u : 17u)) return false;
            EXPECT_EQ(info_.fixType, Int(f[1])) << ctx_;
            EXPECT_EQ(info_.PDOP, Num(f[14])) << ctx_;
            EXPECT_EQ(info_.HDOP, Num(f[15])) << ctx_;
            EXPECT_EQ(info_.VDOP, Num(f[16])) << ctx_;
            // Expected satellites in use: the nonzero PRNs in slots 2 to 13 that match one of the
            // first min(in view, 12) entries known before this line. Each match counts, duplicates
            // included.
            int stored = std::min(before.satellites.satsInView, 12), inUse = 0;
            for (int i = 2; i < 14; ++i) {
                for (int j = 0; j < stored && Int(f[i]) != 0; ++j)
                    inUse += before.satellites.entries[j].prn == Int(f[i]);
            }
            EXPECT_EQ(info_.satellites.satsInUse, inUse) << ctx_;
            return true;
        }
        if (l.header == "GPGSV" || l.header == "BDGSV") return CheckGsv(l.header == "BDGSV", f, before);
        if (l.header == "GPVTG") {
            // Needs the unit letters T, M, N and K in fields 1, 3, 5 and 7; the speed taken is the
            // km/h field 6, not the knots.
            if (f.size() < 8 || f[1].empty() || f[1][0] != 'T' || f[3].empty() || f[3][0] != 'M' ||
                f[5].empty() || f[5][0] != 'N' || f[7].empty() || f[7][0] != 'K')
                return false;
            EXPECT_EQ(info_.track, Num(f[0])) << ctx_;
            EXPECT_EQ(info_.speedKmh, Num(f[6])) << ctx_;
            return true;
        }
        // Every other header, GLGSV for example, must be rejected.
        return false;  // a type the parser does not take
    }

    bool CheckGsv(bool beidou, const std::vector<std::string>& f, const NmeaInfo& before) {
        // A message holds at most 19 fields: three counts and four satellites of four fields each.
        const long long count = std::min<size_t>(f.size(), 19);
        const int total = Int(f[0]), index = f.size() > 1 ? Int(f[1]) : 0,
                  inView = f.size() > 2 ? Int(f[2]) : 0;
        const long long start = (index - 1LL) * 4;
        // A full message is needed while at least four satellites remain from its start, else 3 +
        // 4 per remaining one. With 10 in view, message 1 needs 19 fields and message 3 (start 8)
        // needs (10 - 8) * 4 + 3 = 11.
        const long long expected = start + 3 < inView ? 19 : (inView - start) * 4 + 3;
        if (count < expected) return false;
        // Only messages 1 to 3, which cover the first 12 satellites, and none numbered above the
        // total, are stored.
        const bool fits = index <= total && index * 4LL <= 12;
        // The BeiDou count is always taken, the GPS count only from a message that fits;
        // satellites in view must then equal their sum, or stay as before when neither applies.
        if (beidou) bd_ = inView;
        if (!beidou && fits) gps_ = inView;
        if (beidou || fits) {
            EXPECT_EQ(info_.satellites.satsInView, gps_ + bd_) << ctx_;
        } else {
            EXPECT_EQ(info_.satellites.satsInView, before.satellites.satsInView) << ctx_;
        }
        if (fits) {
            // Message 2 fills entries 4 to 7; the last message may hold fewer than four, and none
            // when in view is below first.
            const int first = (std::max(index, 1) - 1) * 4;
            for (int i = 0; i < std::min(4, inView - first); ++i) {
                EXPECT_EQ(info_.satellites.entries[first + i].prn, Int(f[3 + 4 * i])) << ctx_;
                EXPECT_EQ(info_.satellites.entries[first + i].elevation, Int(f[4 + 4 * i])) << ctx_;
            }
        }
        return true;
    }

    void CheckTime(const std::string& t) {
        EXPECT_EQ(info_.utcTime.hour, Int(t.substr(0, 2))) << ctx_;
        EXPECT_EQ(info_.utcTime.minute, Int(t.substr(2, 2))) << ctx_;
        EXPECT_EQ(info_.utcTime.second, Int(t.substr(4, 2))) << ctx_;
        // The fraction is the digits after the point read as an integer, so ".5" gives 5 and ".50"
        // gives 50.
        EXPECT_EQ(info_.utcTime.fraction, t.size() > 7 ? Int(t.substr(7)) : 0) << ctx_;
    }

    void CheckPosition(const std::string& lat, const std::string& ns, const std::string& lon,
                       const std::string& ew) {
        // Any letter other than N (or E), an empty field included, counts as negative.
        const double latSign = ns == "N" ? 1 : -1, lonSign = ew == "E" ? 1 : -1;
        // Kept in ddmm.mmmm form with its sign, equal to the field's own value exactly.
        EXPECT_EQ(info_.lat, latSign * Num(lat)) << ctx_;
        EXPECT_EQ(info_.lon, lonSign * Num(lon)) << ctx_;
        EXPECT_NEAR(nmea_ndeg2degree(info_.lat), latSign * TextDegrees(lat), 1e-9) << ctx_;
        EXPECT_NEAR(nmea_ndeg2degree(info_.lon), lonSign * TextDegrees(lon), 1e-9) << ctx_;
        // signbit also catches a southern latitude of zero, which must be stored as -0.0.
        EXPECT_EQ(std::signbit(info_.lat), ns != "N") << ctx_;
    }

    std::string name_;
    std::string ctx_;
    Parser parser_;
    NmeaInfo info_{};
    // This checker's model of the GPS and BeiDou satellites in view.
    int gps_ = 0, bd_ = 0;
};

// The simulated receiver's streams, checked line by line like the captures: all of
// its sentences applied, none of its faults.
TEST(NmeaSimulated, EveryScenarioAsTheLinesSayIt) {
    for (const char* name : {"board", "gps"}) {
        SCOPED_TRACE(name);
        // The checker copies these globals, so each scenario starts from zero.
        gps_count = bd_count = 0;
        CaptureChecker checker(name);
        const auto lines = Lines(fakes::GnssSim::Stream(*fakes::GnssScenario::ByName(name)));
        for (size_t i = 0; i < lines.size(); ++i) checker.Feed(lines[i], static_cast<int>(i + 1));
        Tally t = checker.tally;
        const int epochs = fakes::GnssScenario::ByName(name)->Epochs();
        const std::string talker = name == std::string("gps") ? "GP" : "GN";
        EXPECT_EQ(t.applied.at(talker + "GGA"), epochs);
        EXPECT_EQ(t.applied.at(talker + "RMC"), epochs);
        // Two GNGSA per epoch in the combined stream, one GPGSA in the GPS stream.
        EXPECT_EQ(t.applied.at(talker + "GSA"), talker == "GN" ? 2 * epochs : epochs);
        EXPECT_GE(t.applied.at("GPGSV"), epochs);
        if (talker == "GN") {
            EXPECT_GE(t.applied.at("BDGSV"), epochs);
        } else {
            EXPECT_EQ(t.applied.at("GPVTG"), epochs);
        }
        // The malformed GGA lines of the stream: a wrong checksum and an empty time.
        EXPECT_EQ(t.rejected[talker + "GGA"], (epochs / 3 + 3) / 4 + (epochs / 3) / 4);
    }
}

class NmeaCaptures : public testing::Test {
protected:
    void SetUp() override { RTU_NEEDS_SHARED_DATA(kDir); }
    // Feeds a capture line by line, numbering lines from 1 for the failure messages.
    static Tally Run(const std::string& name) {
        CaptureChecker checker(name);
        auto lines = Lines(ReadFile(kDir / name));
        for (size_t i = 0; i < lines.size(); ++i) checker.Feed(lines[i], static_cast<int>(i + 1));
        return checker.tally;
    }
};

TEST_F(NmeaCaptures, CasicReceiverOfTheAir530zFamily) {
    Tally t = Run(kCasic);
    // Every line is one sentence with a good checksum; each epoch's GGA, RMC, three
    // GNGSA and the GPS and BeiDou GSV must all be applied.
    EXPECT_EQ(t.checked, 2280);
    EXPECT_EQ(t.applied["GNGGA"], 150);
    EXPECT_EQ(t.applied["GNRMC"], 150);
    EXPECT_EQ(t.applied["GNGSA"], 450);
    EXPECT_GT(t.applied["GPGSV"], 300);
    EXPECT_GT(t.applied["BDGSV"], 100);
    // No sentence of an accepted kind may be rejected in this capture.
    EXPECT_EQ(t.rejected["GNGGA"] + t.rejected["GNRMC"] + t.rejected["GNGSA"] + t.rejected["GPGSV"] +
                  t.rejected["BDGSV"],
              0);
    EXPECT_GT(t.rejected["GLGSV"], 0);  // other systems are not taken
}

TEST_F(NmeaCaptures, GgaWithWrongChecksumsIsDropped) {
    Tally t = Run("badcs_ublox-neo5q_firefly-iia_gga-checksums-wrong.nmea");
    EXPECT_EQ(t.applied["GPGGA"], 0);
    // All 23 GGA lines rejected, while the 23 RMC lines are still applied.
    EXPECT_EQ(t.rejected["GPGGA"], 23);
    EXPECT_EQ(t.applied["GPRMC"], 23);
}

TEST_F(NmeaCaptures, OtherReceivers) {
    struct {
        const char* file;
        const char* header;  // one kind that must be applied
        int atLeast;
    } cases[] = {
        {"edge_trimble-rtk_gp-gn_gga-rmc-rounding-cases.nmea", "GPGGA", 5},
        {"skytraq-s2525f8-bd_gp-bd-talkers_dgps-fix.nmea", "BDGSV", 10},
        {"skytraq-s2525f8-bd_gp-bd-talkers_dgps-fix.nmea", "GPVTG", 10},
        {"ublox-neo-m9n_gn-gp-gl-ga-gb_nmea411.nmea", "GNGGA", 50},
        {"ublox-neo-m8n_bn880_gn-gp-gl_fix.nmea", "GNRMC", 20},
        {"sirf-trig_atlasvi_gb-talker-beidou_nofix-to-fix.nmea", "GPGGA", 5},
        {"garbage_gps320fw_coldboot_bad-checksums-truncated-merged.nmea", "GPRMC", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Tally t = Run(c.file);
        // A lower bound only: these captures also hold faults that are rejected.
        EXPECT_GE(t.applied[c.header], c.atLeast);
    }
}

TEST_F(NmeaCaptures, GarbageLogLosesNoSentenceBehindARunOn) {
    // "$GPGSA,...*1E$GPRMC,..." lines: the RMC behind the run-on GSA must be applied.
    std::string data = ReadFile(kDir / "garbage_gps320fw_coldboot_bad-checksums-truncated-merged.nmea");
    Parser p;
    NmeaInfo info;
    nmea_zero_INFO(&info);
    int rmcAfterRunOn = 0;
    for (const auto& line : Lines(data)) {
        // The accumulated mask is set aside and cleared, so after Parse it shows only this line's
        // sentences; it is merged back below.
        int mask = info.sentenceMask;
        info.sentenceMask = 0;
        int n = p.Parse(line, &info);
        // rfind at position 0 is a prefix test.
        if (line.rfind("$GPGSA,A,1,,,,,,,,,,,,,,,*1E$GPRMC,", 0) == 0) {
            EXPECT_EQ(n, 1) << line;
            EXPECT_EQ(info.sentenceMask, NMEA_MASK_RMC) << line;
            ++rmcAfterRunOn;
        }
        info.sentenceMask |= mask;
    }
    EXPECT_EQ(rmcAfterRunOn, 2);
}

TEST_F(NmeaCaptures, ChunkingDoesNotChangeTheResult) {
    std::mt19937 rng(12345);
    for (const auto& entry : fs::directory_iterator(kDir)) {
        if (entry.path().extension() != ".nmea") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::string data = ReadFile(entry.path());
        // Both passes must start from the same global satellite counts, so they are saved here and
        // restored before the chunked pass.
        const int gps0 = gps_count, bd0 = bd_count;

        NmeaInfo byLine, byChunk;
        nmea_zero_INFO(&byLine);
        byChunk = byLine;
        Parser a, b;
        int nLine = 0, nChunk = 0;
        for (const auto& line : Lines(data)) nLine += a.Parse(line, &byLine);

        gps_count = gps0;
        bd_count = bd0;
        // Chunk sizes from 0 to 97, empty chunks included; the fixed seed keeps the splits the
        // same on every run.
        std::uniform_int_distribution<size_t> size(0, 97);
        for (size_t pos = 0; pos < data.size();) {
            size_t n = std::min(size(rng), data.size() - pos);
            nChunk += b.Parse(data.substr(pos, n), &byChunk);
            pos += n;
        }
        EXPECT_EQ(nChunk, nLine);
        EXPECT_GT(nLine, 0);
        // Byte comparison of the whole struct: both copies start from the same zeroed value.
        EXPECT_EQ(std::memcmp(&byLine, &byChunk, sizeof byLine), 0);
    }
}

}  // namespace
