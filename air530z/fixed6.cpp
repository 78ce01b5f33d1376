#include "air530z/fixed6.h"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace air530z {
namespace {

constexpr double kLargest = 4294967296.0;  // 2^32: beyond that, printf writes the text
constexpr uint64_t kMicros = 1000000;
constexpr uint64_t kFiveToTheSixth = 15625;  // 10^6 = 2^6 * 5^6
constexpr int kMantissaBits = 52;
constexpr int kExponentBias = 1075;                   // value = mantissa * 2^(biased exponent - 1075)
constexpr std::size_t kLongestText = 1 + 10 + 1 + 6;  // sign, 2^32 in digits, point, fraction

// A 128-bit number as two words.
struct Wide {
    uint64_t hi;
    uint64_t lo;
};

// |value| * 10^6 rounded to the nearest integer, ties to even, as printf rounds it:
// computed exactly from the value's binary mantissa and exponent. false for values
// this does not cover (not finite, 2^32 or more, another rounding mode).
bool ScaledToMicros(double value, uint64_t* out) {
    if (!std::isfinite(value) || std::fabs(value) >= kLargest || std::fegetround() != FE_TONEAREST)
        return false;
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> kMantissaBits) & 0x7ff);
    uint64_t mantissa = bits & ((uint64_t{1} << kMantissaBits) - 1);
    if (biased != 0) mantissa |= uint64_t{1} << kMantissaBits;
    const int exponent = (biased != 0 ? biased : 1) - kExponentBias;
    // |value| * 10^6 = mantissa * 5^6 * 2^(exponent + 6) = product / 2^shift, where the
    // product is below 2^67 and, for |value| below 2^32, shift is at least 15.
    const int shift = -(exponent + 6);
    const uint64_t low = (mantissa & 0xffffffff) * kFiveToTheSixth;
    const uint64_t high = (mantissa >> 32) * kFiveToTheSixth;
    Wide product{high >> 32, low + (high << 32)};
    if (product.lo < low) ++product.hi;
    if (shift > 67) {  // below one half
        *out = 0;
        return true;
    }
    // Quotient, remainder and one half of the divisor 2^shift.
    uint64_t quotient;
    Wide rest, half;
    if (shift < 64) {
        quotient = (product.lo >> shift) | (product.hi << (64 - shift));
        rest = {0, product.lo & ((uint64_t{1} << shift) - 1)};
        half = {0, uint64_t{1} << (shift - 1)};
    } else if (shift == 64) {
        quotient = product.hi;
        rest = {0, product.lo};
        half = {0, uint64_t{1} << 63};
    } else {
        quotient = product.hi >> (shift - 64);
        rest = {product.hi & ((uint64_t{1} << (shift - 64)) - 1), product.lo};
        half = {uint64_t{1} << (shift - 65), 0};
    }
    const bool above = rest.hi > half.hi || (rest.hi == half.hi && rest.lo > half.lo);
    const bool tie = rest.hi == half.hi && rest.lo == half.lo;
    if (above || (tie && (quotient & 1) != 0)) ++quotient;
    *out = quotient;
    return true;
}

}  // namespace

int FormatFixed6(char* out, std::size_t size, double value) {
    uint64_t micros;
    if (size <= kLongestText || !ScaledToMicros(value, &micros))
        return std::snprintf(out, size, "%.6f", value);
    char text[kLongestText + 1];
    char* end = text + sizeof text;
    char* p = end;
    uint64_t fraction = micros % kMicros;
    for (int i = 0; i < 6; ++i, fraction /= 10) *--p = static_cast<char>('0' + fraction % 10);
    *--p = '.';
    uint64_t whole = micros / kMicros;
    do {
        *--p = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (std::signbit(value)) *--p = '-';  // also for -0 and what rounds to 0: "-0.000000"
    const std::size_t length = static_cast<std::size_t>(end - p);
    std::memcpy(out, p, length);
    out[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace air530z
