// Framing, type recognition, sentence parsers and converters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "common/emulation.h"
#include "nmea_test_util.h"

namespace {

using nmea_test::HookRecorder;
using nmea_test::Sentence;

// Adapts a std::string to the pointer-and-length call, so every row and the random test call the
// parser's scan the same way; crc receives the checksum or -1.
int FindTail(const std::string& s, int* crc) {
    return nmea_find_tail(s.data(), static_cast<int>(s.size()), crc);
}

// One row of the framing table: the bytes to scan, the frame length nmea_find_tail must return (0
// means wait for more bytes), and whether a matching checksum is expected.
struct TailCase {
    const char* name;
    std::string data;
    int length;     // expected result
    bool checksum;  // expected checksum >= 0
};

// gtest calls PrintTo to show a parameter, so failure output and test names show the row name
// instead of the raw bytes with their CR, LF and NUL.
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class NmeaFindTail : public testing::TestWithParam<TailCase> {};

// crc starts at 1234, a value the scan never produces, so a path that forgets to write crc fails
// here. Every row without a valid checksum must write exactly -1, not just any negative value.
TEST_P(NmeaFindTail, FramesAndChecks) {
    const auto& p = GetParam();
    int crc = 1234;
    EXPECT_EQ(FindTail(p.data, &crc), p.length) << p.name;
    EXPECT_EQ(crc >= 0, p.checksum) << p.name;
    if (!p.checksum) {
        EXPECT_EQ(crc, -1) << p.name;
    }
}

// A GGA body without '$', checksum or line ending; Sentence wraps it, and the random test cuts
// prefixes from it.
const std::string kGga = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

// Returned lengths run through the CR of a CRLF ending or through a lone LF, so "crlf ends at the
// cr" expects one byte less than the whole sentence. A frame with a wrong checksum is still
// consumed (12 bytes for "$GPGGA,1*00\r\n") but reports -1.
INSTANTIATE_TEST_SUITE_P(
    Table, NmeaFindTail,
    testing::Values(
        TailCase{"crlf ends at the cr", Sentence(kGga), static_cast<int>(Sentence(kGga).size()) - 1, true},
        TailCase{"lf alone is consumed", Sentence(kGga, "\n"), static_cast<int>(Sentence(kGga, "\n").size()),
                 true},
        TailCase{"cr without its lf yet waits", Sentence(kGga, "\r"), 0, false},
        TailCase{"checksum without ending waits", Sentence(kGga, ""), 0, false},
        TailCase{"one checksum character waits", "$GPXYZ*4", 0, false},
        TailCase{"wrong checksum is consumed", "$GPGGA,1*00\r\n", 12, false},
        TailCase{"lowercase checksum", "$GPZZZ*4d\n", 10, true},
        TailCase{"garbage before a sentence", "xx\n" + Sentence(kGga), 3, false},
        TailCase{"sentence without a star ends at the next dollar", "$GPGGA,12\r\n$GPRMC", 11, false},
        TailCase{"empty", "", 0, false}, TailCase{"no star, no second dollar", "$GPGGA,1,2,3", 0, false},
        // Tails that can never complete are garbage up to the next '$' ...
        TailCase{"run-on sentence", "$GPGSA,A,1,,*1E$GPRMC,1*00\r\n", 15, false},
        TailCase{"cr then no lf", "$GPGSA,A,1*1E\rX$GP", 15, false},
        // ... or to the end of the data when no '$' follows yet.
        TailCase{"junk behind the checksum", "$GPGSA,A,1*1E0,*4E\r\n", 20, false},
        TailCase{"dollar right after the star", "$GPA*1$GPGGA,1*00\n", 6, false},
        // The first byte is never garbage mark nor checksum, also when it is a '*'.
        TailCase{"star first", "*00\n", 4, true}, TailCase{"star second", "x*00\n", 5, true},
        TailCase{"dollar then star", "$*00\r\n", 5, true}));

// The framing rule byte by byte, as written down: the parser's scan must agree with it.
int ReferenceFindTail(const std::string& s, int* crc) {
    *crc = -1;
    // A plain restatement of the framing rule, kept separate from the parser so the random test
    // can compare both on the same bytes.
    const int n = static_cast<int>(s.size());
    // Garbage ends at the next '$' at or after from, or at the end of the data when none follows;
    // the returned value is the number of bytes to drop.
    auto skip = [&](int from) {
        size_t next = s.find('$', static_cast<size_t>(from));
        return next == std::string::npos ? n : static_cast<int>(next);
    };
    // Running XOR of every byte after the first and before the star.
    unsigned x = 0;
    for (int i = 0; i < n; ++i) {
        // A '$' anywhere after the first byte and before a star starts a new sentence, so
        // everything before it is garbage: "xx\n$GP..." returns 3, and "$GPGGA,12\r\n$GPRMC"
        // returns 11, both with crc -1.
        if (s[i] == '$' && i > 0) return i;
        if (s[i] != '*') {
            // Byte 0 is left out of the XOR because it is normally the '$'; a star at byte 0 still
            // counts as the star, which is why "*00\n" frames 4 bytes with checksum 0.
            if (i > 0) x ^= static_cast<unsigned char>(s[i]);
            continue;
        }
        // The star needs two hex digits and at least one ending byte behind it. "$GPXYZ*4" has the
        // star at index 6 of 8, so only 2 bytes remain and the scan waits.
        if (n - i < 4) return 0;
        // A CR must be followed by its LF before the frame is complete; a CR as the last byte
        // waits, with a return of 0.
        if (s[i + 3] == '\r') {
            if (n - i < 5) return 0;
            // Anything other than LF after the CR means the tail can never complete. In
            // "$GPGSA,A,1*1E\rX$GP" the star is at 10, byte 14 is 'X', and the next '$' sits at
            // 15, so 15 bytes are garbage.
            if (s[i + 4] != '\n') return skip(i + 1);
        } else if (s[i + 3] != '\n') {
            // Neither CR nor LF three bytes after the star is likewise garbage, up to the next '$'
            // after the star or to the end: "$GPGSA,A,1*1E0,*4E\r\n" drops all 20 bytes.
            return skip(i + 1);
        }
        // strtol with base 16 reads upper- and lowercase digits alike, which the "lowercase
        // checksum" row relies on. A mismatch leaves crc at -1 while the frame is still consumed.
        if (std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16) == static_cast<long>(x))
            *crc = static_cast<int>(x);
        // i + 4 covers the star, both digits and the CR or the lone LF; the LF of a CRLF pair is
        // left outside the returned length.
        return i + 4;
    }
    // No star and no later '$' yet: nothing can be decided, so the caller waits for more bytes.
    return 0;
}

// Cross-checks the parser against ReferenceFindTail on 50000 random strings, comparing both the
// length and the crc written.
TEST(NmeaFindTail, AgreesWithTheRuleOnRandomBytes) {
    // Fixed seed, so a failing string is reproduced on every run.
    std::mt19937 rng(518);
    // '$' and '*' appear twice, so they are drawn twice as often as other characters, and the line
    // endings and hex digits make complete tails likely.
    const std::string alphabet = "$$**\r\n\n0123456789ABCDEFabcdef,GPZ+- ";
    for (int i = 0; i < 50000; ++i) {
        std::string s;
        // Lengths run from 0 to 39, so the empty string is among the inputs.
        const int n = static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k) s += alphabet[rng() % alphabet.size()];
        // Now and then a real sentence with its right checksum somewhere in the bytes.
        if (i % 5 == 0) s.insert(rng() % (s.size() + 1), Sentence(kGga.substr(0, rng() % kGga.size())));
        // Both checksums start at -7 so that a path writing crc in one scan but not in the other
        // shows up as a mismatch.
        int got = -7, want = -7;
        ASSERT_EQ(FindTail(s, &got), ReferenceFindTail(s, &want)) << s;
        ASSERT_EQ(got, want) << s;
    }
}

// Sentence computes its own XOR, so this checks that the parser covers the same bytes: everything
// after '$' and before '*'.
TEST(NmeaFindTail, ChecksumCoversTheBytesBetweenDollarAndStar) {
    std::string s = Sentence("GPTXT,01,01,01,ANTENNA OK", "\n");
    int crc = -5;
    ASSERT_EQ(FindTail(s, &crc), static_cast<int>(s.size()));
    EXPECT_EQ(crc, 0x35);  // the value the receiver itself wrote ("*35")
}

// Codes are compared as returned; every header outside the nine, including other talkers of the
// same types and a four-letter prefix, must give 0.
TEST(NmeaPackType, RecognisesTheNineHeaders) {
    struct {
        const char* text;
        int code;
    } cases[] = {
        {"GPGGA,", 1},  {"GPGSA,", 2},  {"GPGSV,", 4},  {"GPRMC,", 8},   {"GPVTG,", 16},
        {"GNGGA,", 17}, {"GNGSA,", 32}, {"BDGSV,", 68}, {"GNRMC,", 128}, {"GNVTG,", 0},
        {"GLGSV,", 0},  {"GBGSV,", 0},  {"GPTXT,", 0},  {"GPGG", 0},
    };
    for (const auto& c : cases) {
        // The length comes from strlen, so "GPGG" offers only four bytes to the matcher.
        EXPECT_EQ(nmea_pack_type(c.text, static_cast<int>(std::strlen(c.text))), c.code) << c.text;
    }
}

// Accepted forms are six digits, or six digits, a dot and one to three fraction digits; a dot with
// no digits, four fraction digits, an empty text or five digits return -1. Fields are checked only
// on success.
TEST(NmeaParseTime, LengthsAndFraction) {
    struct {
        const char* text;
        int result, hour, minute, second, fraction;
    } cases[] = {
        {"123519", 0, 12, 35, 19, 0},
        {"123519.2", 0, 12, 35, 19, 2},
        {"123519.25", 0, 12, 35, 19, 25},
        {"123519.250", 0, 12, 35, 19, 250},
        {"123519.", -1, 0, 0, 0, 0},
        {"123519.2500", -1, 0, 0, 0, 0},
        {"", -1, 0, 0, 0, 0},
        {"12345", -1, 0, 0, 0, 0},
        {"123519x25", -1, 12, 35, 19, 0},
    };
    for (const auto& c : cases) {
        NmeaTime t{};
        EXPECT_EQ(_nmea_parse_time(c.text, static_cast<int>(std::strlen(c.text)), &t), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(t.hour, c.hour) << c.text;
            EXPECT_EQ(t.minute, c.minute) << c.text;
            EXPECT_EQ(t.second, c.second) << c.text;
            EXPECT_EQ(t.fraction, c.fraction) << c.text;
        }
    }
}

// Random time texts against the scan of the time formats: the same result, the same
// fields written.
TEST(NmeaParseTime, ReadsLikeTheScanOfItsFormat) {
    // Random texts whose result and written fields must equal those of nmea_scanf with the
    // matching format.
    std::mt19937 rng(1235);
    // Digits are repeated so that most texts are mostly digits, with dots, spaces, signs and 'x'
    // mixed in.
    const std::string bytes = "0123456789012345678901234567890123456789.. +-x";
    for (int i = 0; i < 20000; ++i) {
        // Even iterations use the six-digit length, odd ones a length from 8 to 10, the lengths
        // that carry a fraction.
        const int n = i % 2 == 0 ? 6 : 8 + static_cast<int>(rng() % 3);
        std::string t;
        for (int k = 0; k < n; ++k) t += bytes[rng() % bytes.size()];
        // Every third text gets a '.' at index 6 when it is longer than six bytes; for six bytes 6
        // % n is 0, and t[0] is written back unchanged.
        if (i % 3 == 0) t[6 % n] = n > 6 ? '.' : t[6 % n];
        // Every field starts at -1, so the byte comparison below also proves that both sides leave
        // the same fields unwritten on failure.
        const NmeaTime blank{-1, -1, -1, -1, -1, -1, -1};
        NmeaTime got = blank, want = blank;
        const int wantResult =
            n == 6
                ? (nmea_scanf(t.data(), n, "%2d%2d%2d", &want.hour, &want.minute, &want.second) == 3 ? 0 : -1)
                : (nmea_scanf(t.data(), n, "%2d%2d%2d.%d", &want.hour, &want.minute, &want.second,
                              &want.fraction) == 4
                       ? 0
                       : -1);
        ASSERT_EQ(_nmea_parse_time(t.data(), n, &got), wantResult) << t;
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t;
    }
}

// Only a text length other than 6 or 8 to 10 produces the format-error text; a conversion that
// stops early fails silently.
TEST(NmeaParseTime, WrongLengthIsReported) {
    HookRecorder hooks;
    NmeaTime t{};
    EXPECT_EQ(_nmea_parse_time("1234567", 7, &t), -1);
    ASSERT_EQ(hooks.errors.size(), 1u);
    EXPECT_EQ(hooks.errors[0], "Parse of time error (format error)!");
    hooks.errors.clear();
    // Too few conversions: no text of its own.
    EXPECT_EQ(_nmea_parse_time("123519x25", 9, &t), -1);
    EXPECT_TRUE(hooks.errors.empty());
}

template <typename Record, typename Fn>
int ParseWith(Fn fn, const std::string& s, Record* r) {
    // Fn is any of the nmea_parse_* functions and Record its sentence record; the result is
    // returned unchanged, and the tests expect 1 on success and 0 on failure.
    return fn(s.data(), static_cast<int>(s.size()) - 1, r);  // framed text ends at the CR
}

// All fifteen GGA fields, including a two-digit fraction and a four-digit station read as 133.
TEST(NmeaParseGGA, FieldsInOrder) {
    HookRecorder hooks;
    NmeaGGA g;
    std::string s = Sentence("GPGGA,123519.25,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,2.5,0133");
    ASSERT_EQ(ParseWith(nmea_parse_GPGGA, s, &g), 1);
    EXPECT_EQ(g.time.hour, 12);
    EXPECT_EQ(g.time.minute, 35);
    EXPECT_EQ(g.time.second, 19);
    EXPECT_EQ(g.time.fraction, 25);
    EXPECT_DOUBLE_EQ(g.lat, 4807.038);
    EXPECT_EQ(g.ns, 'N');
    EXPECT_DOUBLE_EQ(g.lon, 1131.0);
    EXPECT_EQ(g.ew, 'E');
    EXPECT_EQ(g.quality, 1);
    EXPECT_EQ(g.satsInUse, 8);
    EXPECT_DOUBLE_EQ(g.HDOP, 0.9);
    EXPECT_DOUBLE_EQ(g.altitude, 545.4);
    EXPECT_EQ(g.altitudeUnit, 'M');
    EXPECT_DOUBLE_EQ(g.geoidSeparation, 46.9);
    EXPECT_EQ(g.geoidUnit, 'M');
    EXPECT_DOUBLE_EQ(g.dgpsAge, 2.5);
    EXPECT_EQ(g.dgpsStation, 133);
    // On success the only hook call is one trace of the text passed in, which ends at the CR
    // because ParseWith drops the LF.
    ASSERT_EQ(hooks.traces.size(), 1u);  // the sentence itself
    EXPECT_EQ(hooks.traces[0], s.substr(0, s.size() - 1));
    EXPECT_TRUE(hooks.errors.empty());
}

// The time is the text of the time field up to its first NUL byte, if it holds one.
TEST(NmeaParseGGA, TimeTextEndsAtANulByte) {
    HookRecorder hooks;
    NmeaGGA g;
    // The NUL's XOR contribution is 0, so Sentence's checksum is unaffected. The time text is
    // "123519", so the "25" behind the NUL is not a fraction.
    std::string s = Sentence("GPGGA,123519" + std::string(1, '\0') +
                             "25,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    ASSERT_EQ(ParseWith(nmea_parse_GPGGA, s, &g), 1);
    EXPECT_EQ(g.time.hour, 12);
    EXPECT_EQ(g.time.minute, 35);
    EXPECT_EQ(g.time.second, 19);
    EXPECT_EQ(g.time.fraction, 0);
    NmeaRMC r;
    s = Sentence("GPRMC,055234" + std::string(1, '\0') +
                 ".5,A,4739.71890,N,12219.58362,W,1.5,286.35,010126,,,A");
    ASSERT_EQ(ParseWith(nmea_parse_GPRMC, s, &r), 1);
    EXPECT_EQ(r.time.hour, 5);
    EXPECT_EQ(r.time.second, 34);
    EXPECT_EQ(r.time.fraction, 0);
    EXPECT_TRUE(hooks.errors.empty());
}

// Each row lists the full sequence of error texts, so both the time-parser message and the
// sentence-level message are checked in order.
TEST(NmeaParseGGA, Rejections) {
    struct {
        const char* name;
        std::string sentence;
        bool gn;
        std::vector<std::string> errors;
    } cases[] = {
        {"empty time",
         Sentence("GPGGA,,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
         false,
         {"Parse of time error (format error)!", "GPGGA time parse error!"}},
        {"missing station field",
         Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,"),
         false,
         {"GPGGA parse error!"}},
        {"time field too long to store",
         Sentence("GPGGA," + std::string(300, '1') + ",1,N,1,E,1,1,1,1,M,1,M,,"),
         false,
         {"GPGGA parse error!"}},
        {"time field of 256 bytes",
         Sentence("GPGGA," + std::string(256, '1') + ",1,N,1,E,1,1,1,1,M,1,M,,"),
         false,
         {"GPGGA parse error!"}},
        {"time field of 255 bytes, stored but no time",
         Sentence("GPGGA," + std::string(255, '1') + ",1,N,1,E,1,1,1,1,M,1,M,,"),
         false,
         {"Parse of time error (format error)!", "GPGGA time parse error!"}},
        {"time text ends at a NUL byte in its field",
         Sentence("GPGGA,1235" + std::string(1, '\0') +
                  "1925,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
         false,
         {"Parse of time error (format error)!", "GPGGA time parse error!"}},
        {"gn twin",
         Sentence("GNGGA,1235,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
         true,
         {"Parse of time error (format error)!", "GNGGA time parse error!"}},
        {"other header",
         Sentence("GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
         false,
         {"GPGGA parse error!"}},
    };
    for (const auto& c : cases) {
        // A fresh recorder per row keeps one row's errors out of the next.
        HookRecorder hooks;
        NmeaGGA g;
        int r =
            c.gn ? ParseWith(nmea_parse_GNGGA, c.sentence, &g) : ParseWith(nmea_parse_GPGGA, c.sentence, &g);
        EXPECT_EQ(r, 0) << c.name;
        EXPECT_EQ(hooks.errors, c.errors) << c.name;
    }
}

// Years are kept as years since 1900 and months from 0: "050826" gives month 7 and year 126, while
// "010190" gives 90 and "010189" gives 189, so the rows put the century change between 89 and 90.
TEST(NmeaParseRMC, DateAndTwoDigitYears) {
    struct {
        const char* date;
        int day, month, year;
    } cases[] = {{"010126", 1, 0, 126},
                 {"311299", 31, 11, 99},
                 {"050826", 5, 7, 126},
                 {"010190", 1, 0, 90},
                 {"010189", 1, 0, 189}};
    for (const auto& c : cases) {
        NmeaRMC r;
        std::string s = Sentence(std::string("GPRMC,055234.000,A,4739.71890,N,12219.58362,W,1.5,286.35,") +
                                 c.date + ",,,A");
        ASSERT_EQ(ParseWith(nmea_parse_GPRMC, s, &r), 1) << c.date;
        EXPECT_EQ(r.time.day, c.day) << c.date;
        EXPECT_EQ(r.time.month, c.month) << c.date;
        EXPECT_EQ(r.time.year, c.year) << c.date;
        EXPECT_EQ(r.time.hour, 5);
        EXPECT_EQ(r.time.fraction, 0);
        EXPECT_EQ(r.status, 'A');
        EXPECT_DOUBLE_EQ(r.speedKnots, 1.5);
        EXPECT_EQ(r.mode, 'A');
    }
}

// RMC is accepted with or without the mode letter and with a trailing navigation status, but an
// empty time or an empty date gives 0.
TEST(NmeaParseRMC, CountsAndForms) {
    struct {
        const char* name;
        std::string sentence;
        bool gn;
        int result;
    } cases[] = {
        {"version 2.3 with mode",
         Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A"), false, 1},
        {"version 2.0 without mode",
         Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), false, 1},
        {"version 4.1 navigation status",
         Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,0.0,84.4,230394,,,A,V"), false, 1},
        {"gn version 4.1", Sentence("GNRMC,055234.000,A,4739.71890,N,12219.58362,W,0.00,286.35,050826,,,A,V"),
         true, 1},
        {"no fix, empty date", Sentence("GPRMC,235955.00,V,,,,,,,,,N"), false, 0},
        {"empty time", Sentence("GPRMC,,V,,,,,,,010126,,,N"), false, 0},
    };
    for (const auto& c : cases) {
        NmeaRMC r;
        int got =
            c.gn ? ParseWith(nmea_parse_GNRMC, c.sentence, &r) : ParseWith(nmea_parse_GPRMC, c.sentence, &r);
        EXPECT_EQ(got, c.result) << c.name;
    }
}

// The GN parser needs one field after VDOP, while the GP parser accepts it present or absent but
// rejects fewer satellite fields. Empty satellite fields are stored as 0.
TEST(NmeaParseGSA, SystemIdFieldDecidesGnButNotGp) {
    struct {
        const char* name;
        std::string sentence;
        bool gn;
        int result;
    } cases[] = {
        {"gn without field after vdop", Sentence("GNGSA,A,3,02,07,,,,,,,,,,,1.5,0.9,1.2"), true, 0},
        {"gn with field after vdop", Sentence("GNGSA,A,3,02,07,,,,,,,,,,,1.5,0.9,1.2,1"), true, 1},
        {"gp plain", Sentence("GPGSA,A,3,02,07,,,,,,,,,,,1.5,0.9,1.2"), false, 1},
        {"gp with extra field", Sentence("GPGSA,A,3,02,07,,,,,,,,,,,1.5,0.9,1.2,1"), false, 1},
        {"gp too short", Sentence("GPGSA,A,3,02,07,,,,,,,,,1.5,0.9,1.2"), false, 0},
    };
    for (const auto& c : cases) {
        HookRecorder hooks;
        NmeaGSA g;
        int got =
            c.gn ? ParseWith(nmea_parse_GNGSA, c.sentence, &g) : ParseWith(nmea_parse_GPGSA, c.sentence, &g);
        EXPECT_EQ(got, c.result) << c.name;
        if (got) {
            EXPECT_EQ(g.fixMode, 'A');
            EXPECT_EQ(g.fixType, 3);
            EXPECT_EQ(g.satPrn[0], 2);
            EXPECT_EQ(g.satPrn[1], 7);
            EXPECT_EQ(g.satPrn[2], 0);
            EXPECT_DOUBLE_EQ(g.PDOP, 1.5);
            EXPECT_DOUBLE_EQ(g.HDOP, 0.9);
            EXPECT_DOUBLE_EQ(g.VDOP, 1.2);
        } else {
            // Both parsers report the same GP text on failure.
            EXPECT_EQ(hooks.errors, std::vector<std::string>{"GPGSA parse error!"}) << c.name;
        }
    }
}

// The number of satellite groups needed comes from the index and the count in view: sentence 3 of
// 3 with 11 in view must hold 11 - 2 * 4 = 3, so a last sentence with only two is rejected. A
// non-last sentence needs all four complete groups.
TEST(NmeaParseGSV, ExpectedCountFromIndexAndSatellitesInView) {
    struct {
        const char* name;
        std::string sentence;
        int result;
    } cases[] = {
        {"3 of 3 with 11: three satellites", Sentence("GPGSV,3,3,11,20,47,263,20,22,78,280,15,24,07,305,"),
         1},
        {"3 of 3 with 11: only two", Sentence("GPGSV,3,3,11,20,47,263,20,22,78,280,15"), 0},
        {"full sentence", Sentence("GPGSV,3,1,12,01,17,083,03,02,20,056,27,07,18,123,25,08,,,15"), 1},
        {"full sentence missing a field",
         Sentence("GPGSV,3,1,12,01,17,083,03,02,20,056,27,07,18,123,25,08,,"), 0},
        {"trailing signal id", Sentence("GPGSV,3,3,12,20,47,263,20,22,78,280,15,24,07,305,,30,57,127,31,0"),
         1},
        {"no satellites", Sentence("GPGSV,1,1,00"), 1},
    };
    // The table is parsed with the GP parser; the BDGSV parser is checked separately below with a
    // trailing signal id.
    for (const auto& c : cases) {
        NmeaGSV g;
        EXPECT_EQ(ParseWith(nmea_parse_GPGSV, c.sentence, &g), c.result) << c.name;
    }
    NmeaGSV g;
    ASSERT_EQ(
        ParseWith(nmea_parse_BDGSV, Sentence("BDGSV,1,1,03,13,19,043,17,27,38,127,33,37,36,091,24,0"), &g),
        1);
    EXPECT_EQ(g.packCount, 1);
    EXPECT_EQ(g.packIndex, 1);
    EXPECT_EQ(g.satsInView, 3);
    EXPECT_EQ(g.sats[2].prn, 37);
    EXPECT_EQ(g.sats[2].elevation, 36);
    EXPECT_EQ(g.sats[2].azimuth, 91);
    EXPECT_EQ(g.sats[2].snr, 24);
    EXPECT_EQ(g.sats[3].prn, 0);  // the signal id is not a satellite that the converter copies
}

// The unit letter after the km/h speed must be 'K'; a wrong or empty letter gives the format-error
// text, and missing fields give the plain parse-error text.
TEST(NmeaParseVTG, UnitLetters) {
    struct {
        std::string sentence;
        int result;
        const char* error;
    } cases[] = {
        {Sentence("GPVTG,122.7,T,3.0,M,001.5,N,002.8,K,D"), 1, nullptr},
        {Sentence("GPVTG,122.7,T,,M,000.0,N,000.0,K"), 1, nullptr},
        {Sentence("GPVTG,122.7,T,,M,000.0,N,000.0,X"), 0, "GPVTG parse error (format error)!"},
        {Sentence("GPVTG,122.7,T,,M,000.0,N,000.0,"), 0, "GPVTG parse error (format error)!"},
        {Sentence("GPVTG,122.7,T,,M,000.0,N"), 0, "GPVTG parse error!"},
    };
    for (const auto& c : cases) {
        HookRecorder hooks;
        NmeaVTG v;
        EXPECT_EQ(ParseWith(nmea_parse_GPVTG, c.sentence, &v), c.result) << c.sentence;
        if (c.error) {
            EXPECT_EQ(hooks.errors, std::vector<std::string>{c.error}) << c.sentence;
        } else {
            EXPECT_DOUBLE_EQ(v.track, 122.7);
        }
    }
}

// ---- converters -------------------------------------------------------------------

class NmeaConvert : public testing::Test {
protected:
    // gps_count and bd_count are globals read and written by the GSV converters. They are saved,
    // zeroed and restored so each test starts from zero and leaves the rest of the program as it
    // was.
    void SetUp() override {
        nmea_zero_INFO(&info);
        savedGps = gps_count;
        savedBd = bd_count;
        gps_count = 0;
        bd_count = 0;
    }
    void TearDown() override {
        gps_count = savedGps;
        bd_count = savedBd;
    }
    // Builds a GSV record holding four satellites whose PRNs run from firstPrn to firstPrn + 3 and
    // whose SNRs run from 30 to 33, so a test can tell which slot came from which sentence.
    NmeaGSV Gsv(int count, int index, int inView, int firstPrn) {
        NmeaGSV g{};
        g.packCount = count;
        g.packIndex = index;
        g.satsInView = inView;
        for (int i = 0; i < 4; ++i) g.sats[i] = NmeaSatellite{firstPrn + i, 0, 10 + i, 100 + i, 30 + i};
        return g;
    }
    NmeaInfo info{};
    int savedGps = 0, savedBd = 0;
};

// nmea_zero_INFO takes the year and month from the current UTC time, in the same since-1900 and
// zero-based form as struct tm.
TEST_F(NmeaConvert, ZeroInfo) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    EXPECT_EQ(info.sentenceMask, 0);
    EXPECT_EQ(info.quality, 0);
    EXPECT_EQ(info.fixType, 1);
    EXPECT_EQ(info.utcTime.year, tm.tm_year);
    EXPECT_EQ(info.utcTime.month, tm.tm_mon);
    EXPECT_EQ(info.utcTime.fraction, 0);
    EXPECT_EQ(info.satellites.reserved[8], 0);
}

// The expected mask values in these converter tests equal the codes nmea_pack_type returned for
// the same sentences.
TEST_F(NmeaConvert, GgaSignsAndKeptFields) {
    info.utcTime.year = 126;
    info.fixType = 3;
    info.speedKmh = 7;
    struct {
        char ns, ew;
        double lat, lon;
    } cases[] = {{'N', 'E', 4807.038, 1131.0}, {'S', 'W', -4807.038, -1131.0}, {0, 0, -4807.038, -1131.0}};
    // Latitude is negative unless the letter is 'N', and longitude negative unless 'E'; even a
    // zero letter flips the sign.
    for (const auto& c : cases) {
        NmeaGGA g{};
        g.lat = 4807.038;
        g.lon = 1131.0;
        g.ns = c.ns;
        g.ew = c.ew;
        g.quality = 2;
        g.satsInUse = 9;
        g.time.hour = 1;
        nmea_GPGGA2info(&g, &info);
        EXPECT_DOUBLE_EQ(info.lat, c.lat);
        EXPECT_DOUBLE_EQ(info.lon, c.lon);
    }
    // Fields GGA does not carry keep the values set before: year, fix type and speed.
    EXPECT_EQ(info.quality, 2);
    EXPECT_EQ(info.satellites.satsInUse, 9);
    EXPECT_EQ(info.utcTime.hour, 1);
    EXPECT_EQ(info.utcTime.year, 126);
    EXPECT_EQ(info.fixType, 3);
    EXPECT_DOUBLE_EQ(info.speedKmh, 7);
    EXPECT_EQ(info.sentenceMask, 1);

    NmeaGGA empty{};
    nmea_GPGGA2info(&empty, &info);
    EXPECT_TRUE(std::signbit(info.lat));  // an empty letter field negates even zero
    nmea_GNGGA2info(&empty, &info);
    EXPECT_EQ(info.sentenceMask, 17);
}

// Status 'A' raises quality 0 to 2 and fix type 1 to 2 but keeps higher values; 'V' resets both to
// 0 and 1, and any other letter leaves them as they were.
TEST_F(NmeaConvert, RmcStatusRules) {
    struct {
        int quality, fixType;
        char status;
        int wantQuality, wantFixType;
    } cases[] = {
        {0, 1, 'A', 2, 2}, {1, 1, 'A', 1, 2}, {1, 3, 'A', 1, 3}, {2, 3, 'V', 0, 1}, {1, 3, 'X', 1, 3},
    };
    for (const auto& c : cases) {
        info.quality = c.quality;
        info.fixType = c.fixType;
        NmeaRMC r{};
        r.status = c.status;
        r.speedKnots = 10;
        r.time = NmeaTime{126, 0, 1, 2, 3, 4, 5};
        r.ns = 'S';
        r.lat = 100;
        r.ew = 'E';
        r.lon = 200;
        nmea_GPRMC2info(&r, &info);
        EXPECT_EQ(info.quality, c.wantQuality) << c.status << c.quality;
        EXPECT_EQ(info.fixType, c.wantFixType) << c.status << c.fixType;
        // Knots are converted at 1.852 km/h per knot: 10 knots gives 18.52.
        EXPECT_DOUBLE_EQ(info.speedKmh, 18.52);
        EXPECT_EQ(info.utcTime.year, 126);
        EXPECT_EQ(info.utcTime.fraction, 5);
        EXPECT_DOUBLE_EQ(info.lat, -100);
        EXPECT_DOUBLE_EQ(info.lon, 200);
    }
    EXPECT_EQ(info.sentenceMask, 8);
}

// Slots start at (index - 1) * 4 and hold at most 12 entries. For 3 of 3 with 11, slot 8 gets 11 -
// 8 = 3 satellites; for 4 of 4 the first slot would be 12, so nothing is applied.
TEST_F(NmeaConvert, GsvIndexChecks) {
    struct {
        const char* name;
        int count, index, inView;
        bool applied;
        int firstSlot, copied;
    } cases[] = {
        {"3 of 3 with 11", 3, 3, 11, true, 8, 3},
        {"4 of 4 with 13: beyond the 12 slots", 4, 4, 13, false, 0, 0},
        {"index above count", 2, 3, 11, false, 0, 0},
        {"index 0 taken as 1", 1, 0, 2, true, 0, 2},
        {"fewer in view than the index implies", 3, 3, 6, true, 8, 0},
    };
    for (const auto& c : cases) {
        nmea_zero_INFO(&info);
        // -1 marks gps_count as untouched, so a rejected sentence must leave it alone, while an
        // applied one sets it to the count in view.
        gps_count = -1;
        NmeaGSV g = Gsv(c.count, c.index, c.inView, 50);
        nmea_GPGSV2info(&g, &info);
        EXPECT_EQ(info.sentenceMask == NMEA_MASK_GSV, c.applied) << c.name;
        EXPECT_EQ(gps_count, c.applied ? c.inView : -1) << c.name;
        int stored = 0;
        // info is zeroed for every row, so the entries with a nonzero PRN are exactly the ones
        // this sentence copied.
        for (const auto& e : info.satellites.entries) stored += e.prn != 0;
        EXPECT_EQ(stored, c.copied) << c.name;
        if (c.copied) {
            EXPECT_EQ(info.satellites.entries[c.firstSlot].prn, 50) << c.name;
            EXPECT_EQ(info.satellites.entries[c.firstSlot].snr, 30) << c.name;
        }
        // Index 0 is rewritten to 1 in the caller's record, not only in a local copy.
        if (c.index == 0) {
            EXPECT_EQ(g.packIndex, 1);
        }
    }
}

// GPS fills slots 0 to 9 (PRNs 10 to 13, 20 to 23, 30 and 31). BeiDou with 8 in view then writes
// slots 0 to 7 with PRNs 210 to 213 and 220 to 223, and satellites in view becomes 10 + 8.
TEST_F(NmeaConvert, GpsAndBeidouCountedTogetherBeidouOverwritesSlots) {
    for (int idx = 1; idx <= 3; ++idx) {
        NmeaGSV g = Gsv(3, idx, 10, idx * 10);
        nmea_GPGSV2info(&g, &info);
    }
    EXPECT_EQ(info.satellites.satsInView, 10);
    EXPECT_EQ(info.satellites.entries[8].prn, 30);
    for (int idx = 1; idx <= 2; ++idx) {
        NmeaGSV g = Gsv(2, idx, 8, 200 + idx * 10);
        nmea_BDGSV2info(&g, &info);
    }
    EXPECT_EQ(bd_count, 8);
    EXPECT_EQ(gps_count, 10);
    EXPECT_EQ(info.satellites.satsInView, 18);
    EXPECT_EQ(info.satellites.entries[0].prn, 210);
    EXPECT_EQ(info.satellites.entries[7].prn, 223);
    EXPECT_EQ(info.satellites.entries[8].prn, 30);  // GPS entries behind the BeiDou ones stay
    EXPECT_EQ(info.satellites.reserved[8], 'B');

    // GSA marking looks at the 12 stored entries only, even with 18 in view.
    NmeaGSA a{};
    a.fixType = 3;
    a.satPrn[0] = 210;  // BeiDou, slot 0
    a.satPrn[1] = 31;   // GPS, slot 9
    // Slot 2 now holds 212, so 12 is not found; the count in use is only the PRNs that matched,
    // 210 and 31.
    a.satPrn[2] = 12;   // GPS, overwritten by BeiDou: not found
    a.satPrn[3] = 999;  // not in view
    nmea_GPGSA2info(&a, &info);
    EXPECT_EQ(info.satellites.satsInUse, 2);
    EXPECT_EQ(info.satellites.entries[0].used, 1);
    EXPECT_EQ(info.satellites.entries[9].used, 1);
    EXPECT_EQ(info.fixType, 3);
    // A later GSA without them keeps the marks.
    NmeaGSA b{};
    b.fixType = 2;
    nmea_GPGSA2info(&b, &info);
    // The count in use is recomputed from the new GSA alone, but used flags already set are not
    // cleared.
    EXPECT_EQ(info.satellites.satsInUse, 0);
    EXPECT_EQ(info.satellites.entries[0].used, 1);
    nmea_GNGSA2info(&b, &info);
    EXPECT_EQ(info.sentenceMask & 32, 32);
}

// The search covers only the first satsInView entries, so PRN 50 matches and the left-over 12 and
// 31 do not, giving a count in use of 1.
TEST_F(NmeaConvert, GsaMarksOnlyAmongTheSatellitesInView) {
    // Twelve satellites in view fill the table; then only two are: the entries behind
    // them are left over from before and are not searched.
    for (int idx = 1; idx <= 3; ++idx) {
        NmeaGSV g = Gsv(3, idx, 12, idx * 10);
        nmea_GPGSV2info(&g, &info);
    }
    NmeaGSV two = Gsv(1, 1, 2, 50);
    nmea_GPGSV2info(&two, &info);
    ASSERT_EQ(info.satellites.satsInView, 2);
    ASSERT_EQ(info.satellites.entries[2].prn, 12);  // left over
    NmeaGSA a{};
    a.satPrn[0] = 50;  // in view, entry 0
    a.satPrn[1] = 12;  // left over in entry 2
    a.satPrn[2] = 31;  // left over in entry 9
    nmea_GPGSA2info(&a, &info);
    EXPECT_EQ(info.satellites.satsInUse, 1);
    EXPECT_EQ(info.satellites.entries[0].used, 1);
    EXPECT_EQ(info.satellites.entries[2].used, 0);
    EXPECT_EQ(info.satellites.entries[9].used, 0);
}

// bd_count is taken before the index check, so a rejected sentence still changes the count in view
// to 5 + 7 while copying no satellites and setting no mask.
TEST_F(NmeaConvert, BeidouCountTakenEvenWhenIndexFails) {
    gps_count = 5;
    NmeaGSV g = Gsv(1, 2, 7, 300);
    nmea_BDGSV2info(&g, &info);
    EXPECT_EQ(bd_count, 7);
    EXPECT_EQ(info.satellites.satsInView, 12);
    EXPECT_EQ(info.satellites.entries[4].prn, 0);
    EXPECT_EQ(info.sentenceMask, 0);
    EXPECT_EQ(info.satellites.reserved[8], 0);
}

// The GPS count plus INT_MAX in bd_count would exceed int; the first call must still copy its four
// satellites into slots 0 to 3.
TEST_F(NmeaConvert, HugeCountsDoNotOverflow) {
    bd_count = 2147483647;
    NmeaGSV g = Gsv(1, 1, 2147483647, 1);
    nmea_GPGSV2info(&g, &info);  // wraps like the board's int, no undefined behaviour
    EXPECT_EQ(info.satellites.entries[3].prn, 4);
    // An INT_MIN index is rewritten to 1, like index 0 earlier.
    NmeaGSV h = Gsv(2147483647, -2147483647 - 1, -2147483647 - 1, 1);
    nmea_BDGSV2info(&h, &info);
    EXPECT_EQ(h.packIndex, 1);
}

// Track, magnetic track and km/h speed are copied as they are; the knots value 99 is not used for
// speedKmh.
TEST_F(NmeaConvert, Vtg) {
    NmeaVTG v{};
    v.track = 12;
    v.magneticTrack = 14;
    v.speedKmh = 3.5;
    v.speedKnots = 99;
    nmea_GPVTG2info(&v, &info);
    EXPECT_DOUBLE_EQ(info.track, 12);
    EXPECT_DOUBLE_EQ(info.magneticTrack, 14);
    EXPECT_DOUBLE_EQ(info.speedKmh, 3.5);
    EXPECT_EQ(info.sentenceMask, 16);
}

// ---- programming errors -------------------------------------------------------------

using NmeaDeathTest = testing::Test;

// Each null argument must end the process with a message naming the source path and the failed
// condition; the regex allows any text between them.
TEST(NmeaDeathTest, NullArgumentsStopTheProcessNamingFileAndCondition) {
    // Each case runs this program anew; an emulated test cannot start a board
    // program itself (no binfmt handler), so there each case only forks.
    GTEST_FLAG_SET(death_test_style, testutil::Emulated() ? "fast" : "threadsafe");
    NmeaInfo info{};
    NmeaGGA g{};
    EXPECT_DEATH(nmea_parse_GPGGA(nullptr, 3, &g), "nmea/src/parse.*buff && pack");
    EXPECT_DEATH(nmea_GPGGA2info(nullptr, &info), "nmea/src/parse.*pack && info");
    int crc;
    EXPECT_DEATH(nmea_find_tail("$", 1, nullptr), "nmea/src/parse.*buff && res_crc");
    (void)crc;
    EXPECT_DEATH(nmea_pack_type(nullptr, 5), "nmea/src/parse.*buff");
    NmeaParserContext p{};
    // A zeroed context that never went through nmea_parser_init has no buffer, which trips the
    // same check as a null context would.
    EXPECT_DEATH(nmea_parse(&p, "x", 1, &info), "nmea/src/parser.*parser && parser->buffer");
    EXPECT_DEATH(nmea_parser_queue_clear(nullptr), "nmea/src/parser.*parser");
    NmeaPos a{};
    EXPECT_DEATH(nmea_distance_ellipsoid(nullptr, &a, nullptr, nullptr), "nmea/src/gmath.*from_pos != 0");
    EXPECT_DEATH(nmea_distance_ellipsoid(&a, nullptr, nullptr, nullptr), "nmea/src/gmath.*to_pos != 0");
    EXPECT_DEATH(nmea_move_horz_ellipsoid(nullptr, &a, 0, 1, nullptr), "nmea/src/gmath.*start_pos != 0");
    EXPECT_DEATH(nmea_move_horz_ellipsoid(&a, nullptr, 0, 1, nullptr), "nmea/src/gmath.*end_pos != 0");
}

}  // namespace
