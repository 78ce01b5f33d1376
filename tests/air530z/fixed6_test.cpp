// The published texts against the C library's "%.6f", byte for byte.
#include "air530z/fixed6.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// The text and result of FormatFixed6 equal those of snprintf "%.6f" with a buffer of `size`.
void ExpectLikePrintf(double value, std::size_t size = 192) {
    char got[192], want[192];
    std::memset(got, 'x', sizeof got);
    std::memset(want, 'x', sizeof want);
    const int gotLength = air530z::FormatFixed6(got, size, value);
    const int wantLength = std::snprintf(want, size, "%.6f", value);
    EXPECT_EQ(gotLength, wantLength) << value;
    EXPECT_EQ(std::memcmp(got, want, size), 0) << std::hexfloat << value << ": " << got << " / " << want;
}

double FromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

TEST(Fixed6, EdgeValues) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {0.0, -0.0, 1.0, -1.0, 30.0, 120.0, -33.8688, 151.2093, 90.0, -180.0, 179.9999995,
                     // Ties of the sixth decimal (multiples of 2^-7 and beyond): even digit wins.
                     0.0078125, 0.0234375, 0.0390625, -0.0078125, 1.0000005, 2.0000005, 0.0000005, 0.0000015,
                     0.0000025, 1e-9, -1e-9, 4.9999999999999998e-07, 5e-7, -5e-7, 4294967295.9999995,
                     4294967295.9999999, 4294967296.0, -4294967296.0, 1e10, 1e300, -1e300, inf, -inf,
                     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min(),
                     -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                     std::numeric_limits<double>::max()}) {
        ExpectLikePrintf(v);
    }
    // Buffers too small for the text are cut as printf cuts them.
    for (std::size_t size : {1u, 2u, 8u, 10u, 11u, 12u, 18u, 19u, 20u}) ExpectLikePrintf(-123.4567891, size);
}

TEST(Fixed6, RandomValuesWriteAsPrintf) {
    std::mt19937_64 rng(202605);
    for (int i = 0; i < 300000; ++i) {
        double v;
        switch (i % 4) {
            case 0:  // degrees as the filter publishes them
                v = std::uniform_real_distribution<double>(-180.0, 180.0)(rng);
                break;
            case 1:  // near the rounding point of the sixth decimal
                v = (static_cast<double>(rng() % 400000000) - 200000000.0 + 0.5) / 1e6 +
                    std::ldexp(static_cast<double>(static_cast<int>(rng() % 9) - 4), -40);
                break;
            case 2:  // any bit pattern whose magnitude is below 2^33
                v = FromBits((rng() & ~(uint64_t{0x7ff} << 52)) | (uint64_t{rng() % 1058} << 52));
                break;
            default:  // exact ties: odd multiples of 2^-k
                v = std::ldexp(static_cast<double>(rng() % 100000 * 2 + 1), -static_cast<int>(rng() % 30));
                break;
        }
        ExpectLikePrintf(v);
        if (HasFailure()) break;
    }
}

// printf rounds in the current rounding mode; so does the text then.
TEST(Fixed6, OtherRoundingModes) {
    for (int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (double v : {0.0078125, -0.0078125, 30.1234565, -30.1234565, 1e-9}) ExpectLikePrintf(v);
    }
    std::fesetround(FE_TONEAREST);
}

}  // namespace
