// Field scanner, field numbers, checksum, formatter, hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "nmea_test_util.h"

namespace {

using nmea_test::HookRecorder;

TEST(NmeaScanf, EmptyMiddleFieldIsCountedButNotStored) {
    char letter = 0;
    int a = -7, b = -7;
    EXPECT_EQ(nmea_scanf("A,,3", 4, "%C,%d,%d", &letter, &a, &b), 3);
    EXPECT_EQ(letter, 'A');
    EXPECT_EQ(a, -7);
    EXPECT_EQ(b, 3);
}

struct IntScanCase {
    const char* text;
    const char* format;
    int count;
    int a, b, c;  // -1: untouched
};

void PrintTo(const IntScanCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" by \"" << c.format << '"';
}

class NmeaScanfInts : public testing::TestWithParam<IntScanCase> {};

TEST_P(NmeaScanfInts, CountsAndStores) {
    const auto& p = GetParam();
    int a = -1, b = -1, c = -1;
    EXPECT_EQ(nmea_scanf(p.text, static_cast<int>(std::strlen(p.text)), p.format, &a, &b, &c), p.count);
    EXPECT_EQ(a, p.a);
    EXPECT_EQ(b, p.b);
    EXPECT_EQ(c, p.c);
}

INSTANTIATE_TEST_SUITE_P(Table, NmeaScanfInts,
                         testing::Values(
                             // Widths take exactly that many bytes, delimiters or not.
                             IntScanCase{"010126", "%2d%2d%2d", 3, 1, 1, 26},
                             // Too few bytes left for a width: the conversion is not counted.
                             IntScanCase{"01012", "%2d%2d%2d", 2, 1, 1, -1},
                             // A field runs to the next occurrence of the character after the letter.
                             IntScanCase{"12,34*5", "%d,%d*", 2, 12, 34, -1},
                             // ... or to the end of the text when it does not occur.
                             IntScanCase{"12,34", "%d,%d*%d", 2, 12, 34, -1},
                             // A literal mismatch stops the scan with the count so far.
                             IntScanCase{"12;34", "%d,%d", 1, 12, -1, -1},
                             // Width 0 is no width.
                             IntScanCase{"7,8", "%0d,%d", 2, 7, 8, -1},
                             // Radixes.
                             IntScanCase{"ff,17,-9", "%x,%o,%i", 3, 255, 15, -9},
                             // A format that ends inside a conversion stops the scan.
                             IntScanCase{"5,6", "%d,%", 1, 5, -1, -1},
                             // An unknown letter is counted, takes no target and ends the scan.
                             IntScanCase{"5*4A", "%d*%*X", 2, 5, -1, -1},
                             // Leading blanks and signs follow strtol; junk after the number is ignored.
                             IntScanCase{" +4x,-0", "%d,%d", 2, 4, 0, -1}));

TEST(NmeaScanf, EmptyTextOrFormatGivesZero) {
    int a = -1;
    EXPECT_EQ(nmea_scanf("", 0, "%d", &a), 0);
    EXPECT_EQ(nmea_scanf("12", 2, "", &a), 0);
    EXPECT_EQ(a, -1);
}

TEST(NmeaScanf, CharFieldIsEmptyWhenTheDelimiterComesFirst) {
    char x = '?', y = '?';
    EXPECT_EQ(nmea_scanf(",B", 2, "%c,%c", &x, &y), 2);
    EXPECT_EQ(x, '?');
    EXPECT_EQ(y, 'B');
    // Without a following format character the byte is always taken.
    EXPECT_EQ(nmea_scanf("*", 1, "%C", &x), 1);
    EXPECT_EQ(x, '*');
}

TEST(NmeaScanf, StringsUpTo255BytesAreStoredLongerOnesEndTheScan) {
    char out[256];
    std::string field(255, 'z');
    std::string text = field + ",1";
    int n = -1;
    EXPECT_EQ(nmea_scanf(text.data(), static_cast<int>(text.size()), "%s,%d", out, &n), 2);
    EXPECT_EQ(std::string(out), field);
    EXPECT_EQ(n, 1);

    std::strcpy(out, "old");
    n = -1;
    text = std::string(256, 'z') + ",1";
    EXPECT_EQ(nmea_scanf(text.data(), static_cast<int>(text.size()), "%s,%d", out, &n), 1);
    EXPECT_STREQ(out, "old");
    EXPECT_EQ(n, -1);
}

TEST(NmeaScanf, NullTargetsAreSkipped) {
    double d = 0;
    EXPECT_EQ(nmea_scanf("1.5,2.5", 7, "%f,%f", nullptr, &d), 2);
    EXPECT_DOUBLE_EQ(d, 2.5);
}

TEST(NmeaScanf, LengthBoundsTheScanNotTheNul) {
    int a = -1, b = -1;
    EXPECT_EQ(nmea_scanf("12,34", 3, "%d,%d", &a, &b), 1);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -1);
}

TEST(NmeaNumbers, AtoiAtof) {
    EXPECT_EQ(nmea_atoi("123abc", 6, 10), 123);
    EXPECT_EQ(nmea_atoi("123", 2, 10), 12);
    EXPECT_EQ(nmea_atoi("7F", 2, 16), 127);
    EXPECT_EQ(nmea_atoi("", 0, 10), 0);
    // Saturates like the board's 32-bit strtol instead of truncating.
    EXPECT_EQ(nmea_atoi("99999999999", 11, 10), 2147483647);
    EXPECT_EQ(nmea_atoi("-99999999999", 12, 10), -2147483647 - 1);
    std::string big(255, '1');
    EXPECT_NE(nmea_atoi(big.data(), 255, 2), 0);
    big += '1';
    EXPECT_EQ(nmea_atoi(big.data(), 256, 10), 0);
    EXPECT_DOUBLE_EQ(nmea_atof("4739.71890", 10), 4739.7189);
    EXPECT_DOUBLE_EQ(nmea_atof("-21.6M", 6), -21.6);
    EXPECT_DOUBLE_EQ(nmea_atof(big.data(), 256), 0.0);
}

TEST(NmeaCrc, XorOfBytes) {
    EXPECT_EQ(nmea_calc_crc("abc", 3), 0x60);
    EXPECT_EQ(nmea_calc_crc("abc", 0), 0);
    EXPECT_EQ(nmea_calc_crc("abc", -1), 0);
    EXPECT_EQ(nmea_calc_crc("\xff\x01", 2), 0xfe);
}

TEST(NmeaPrintf, AppendsLowercaseChecksumTail) {
    char buf[64];
    int n = nmea_printf(buf, sizeof buf, "$PCAS%02d,%d", 1, 5);
    EXPECT_EQ(std::string(buf), "$PCAS01,5*19\r\n");
    EXPECT_EQ(n, 14);
    // Lowercase hexadecimal: XOR of "GPZZZ" is 0x4d.
    nmea_printf(buf, sizeof buf, "$%s", "GPZZZ");
    EXPECT_EQ(std::string(buf), "$GPZZZ*4d\r\n");
}

TEST(NmeaPrintf, ExactFitAndOverflow) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    // "$ABCDEFGHI" (10) + "*hh\r\n" (5) + NUL = 16.
    EXPECT_EQ(nmea_printf(buf, 16, "$ABCDEFGHI"), 15);
    EXPECT_EQ(buf[15], '\0');
    // One more character does not fit: spaces throughout, size returned.
    EXPECT_EQ(nmea_printf(buf, 16, "$ABCDEFGHIJ"), 16);
    EXPECT_EQ(std::string(buf, 16), std::string(16, ' '));
    EXPECT_EQ(nmea_printf(buf, 0, "$A"), 0);
    EXPECT_EQ(nmea_printf(buf, 16, "%s", ""), 0);
}

TEST(NmeaHooks, TraceAndErrorReachTheirHooksOnlyWhenSet) {
    {
        HookRecorder hooks;
        nmea_trace("n=%d", 5);
        nmea_error("bad %s", "thing");
        nmea_trace_buff("raw", 3);
        nmea_trace_buff("raw", 0);
        nmea_trace("%s", "");  // empty texts are not passed on
        ASSERT_EQ(hooks.traces.size(), 2u);
        EXPECT_EQ(hooks.traces[0], "n=5");
        EXPECT_EQ(hooks.traces[1], "raw");
        ASSERT_EQ(hooks.errors.size(), 1u);
        EXPECT_EQ(hooks.errors[0], "bad thing");

        std::string longText(2000, 'q');
        nmea_error("%s", longText.c_str());
        EXPECT_EQ(hooks.errors.back().size(), 1022u);
    }
    // Unset again: nothing to call, nothing crashes.
    EXPECT_EQ(nmea_property()->traceHook, nullptr);
    nmea_trace("x");
    nmea_error("x");
}

TEST(NmeaHooks, DefaultSettings) {
    EXPECT_EQ(nmea_property()->parseBufferSize, 1024);
    EXPECT_EQ(nmea_property()->traceHook, nullptr);
    EXPECT_EQ(nmea_property()->errorHook, nullptr);
}

}  // namespace
