// Field scanner, field numbers, checksum, formatter, hooks.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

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

// The number readers against the C library's converters on a terminated copy of the
// field, bit for bit: the numbers they read in place and the ones they leave to the C
// library.
double ReferenceAtof(const std::string& field) { return std::strtod(field.c_str(), nullptr); }
int ReferenceAtoi(const std::string& field, int radix) {
    long v = std::strtol(field.c_str(), nullptr, radix);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

void ExpectLikeTheCLibrary(const std::string& field) {
    // The field alone in memory of its own size: nothing after it may be read.
    auto copy = std::make_unique<char[]>(field.size() + 1);
    std::memcpy(copy.get(), field.data(), field.size());
    const int n = static_cast<int>(field.size());
    const double got = nmea_atof(copy.get(), n), want = ReferenceAtof(field);
    EXPECT_TRUE(std::memcmp(&got, &want, sizeof got) == 0 || (std::isnan(got) && std::isnan(want)))
        << "nmea_atof(\"" << field << "\") = " << got << ", strtod: " << want;
    for (int radix : {10, 16, 8, 2, 36, 0}) {
        EXPECT_EQ(nmea_atoi(copy.get(), n, radix), ReferenceAtoi(field, radix))
            << "nmea_atoi(\"" << field << "\", " << radix << ")";
    }
}

TEST(NmeaNumbers, ReadLikeTheCLibrary) {
    const char* const fields[] = {
        "0",
        "-0",
        "+0",
        "-0.0",
        "0.",
        ".5",
        "-.5",
        "+.5",
        ".",
        "-",
        "+",
        "+-1",
        "1..2",
        "1.2.3",
        "4739.71890",
        "12219.58362",
        "-21.6",
        "0.9",
        "076.5",
        "0000000000000000000000001.25",
        // Around 2^53 as one integer of all the digits, and 22 / 23 digits after the point.
        "9007199254740992",
        "9007199254740993",
        "900719925474099.2",
        "900719925474099.3",
        "18014398509481984",
        "1.0000000000000000000000",
        "1.00000000000000000000000",
        "0.0000000000000000000001",
        "0.00000000000000000000001",
        "123456789012345678901234567890",
        // Halfway and near-halfway cases of the double grid.
        "9007199254740991.5",
        "0.1",
        "0.3",
        "2.2250738585072014",
        "4503599627370496.5",
        "4503599627370497.5",
        // What the C library reads another way: blanks, exponents, hex, words, trailing bytes.
        " 1.5",
        "\t7",
        "1.5 ",
        "1e5",
        "1E-3",
        "0x1A",
        "0X1p3",
        "inf",
        "-INF",
        "nan",
        "nan(1)",
        "12.5M",
        "1,5",
        "1*5",
        "7F",
        "7f",
        "-7f",
        "ff",
        "777",
        "8",
        "019",
        "-2147483648",
        "2147483647",
        "2147483648",
        "-2147483649",
        "999999999",
        "1000000000",
        "-999999999",
        "fffffffff",
        "zz",
        "Zz9",
    };
    // The C library rounds in the current rounding mode: so must the readers.
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const char* f : fields) ExpectLikeTheCLibrary(f);
        ExpectLikeTheCLibrary(
            std::string("12\0"
                        "34",
                        5));
        ExpectLikeTheCLibrary(
            std::string("\0"
                        "5",
                        2));
        ExpectLikeTheCLibrary("-4739.71890");
    }
    std::fesetround(FE_TONEAREST);
}

// Random fields: plain numbers of up to 20 digits with the point anywhere, and short
// texts of the bytes that matter to the converters.
TEST(NmeaNumbers, RandomFieldsReadLikeTheCLibrary) {
    std::mt19937 rng(20260518);
    const std::string digits = "0123456789";
    const std::string bytes = std::string("0123456789.+-eExXpPabcdefABCDEFinfty ,*\0", 41);
    for (int i = 0; i < 20000; ++i) {
        std::string f;
        if (i % 2 == 0) {
            if (rng() % 4 == 0) f += "-";
            const int n = 1 + static_cast<int>(rng() % 20);
            const int point = static_cast<int>(rng() % (n + 2));
            for (int k = 0; k < n; ++k) {
                if (k == point) f += '.';
                f += digits[rng() % 10];
            }
        } else {
            const int n = static_cast<int>(rng() % 12);
            for (int k = 0; k < n; ++k) f += bytes[rng() % bytes.size()];
        }
        ExpectLikeTheCLibrary(f);
        if (HasFailure()) break;
    }
}

TEST(NmeaCrc, XorOfBytes) {
    EXPECT_EQ(nmea_calc_crc("abc", 3), 0x60);
    EXPECT_EQ(nmea_calc_crc("abc", 0), 0);
    EXPECT_EQ(nmea_calc_crc("abc", -1), 0);
    EXPECT_EQ(nmea_calc_crc("\xff\x01", 2), 0xfe);
    // Every length around the word steps, at every alignment.
    std::string bytes;
    for (int i = 0; i < 64; ++i) bytes += static_cast<char>(i * 37 + 11);
    for (int start = 0; start < 8; ++start) {
        for (int n = 0; start + n <= static_cast<int>(bytes.size()); ++n) {
            unsigned x = 0;
            for (int k = 0; k < n; ++k) x ^= static_cast<unsigned char>(bytes[start + k]);
            ASSERT_EQ(nmea_calc_crc(bytes.data() + start, n), static_cast<int>(x)) << start << " " << n;
        }
    }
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
