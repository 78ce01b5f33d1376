/* Field scanner, field numbers, checksum and sentence formatter. */
#include "nmea/src/tok.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A number field of this many bytes or more reads as 0; the C library reads shorter ones
 * from a terminated copy of this size. */
enum { NMEA_CONVSTR_BUF = 256, NMEA_STRING_TARGET = 256 };

int nmea_calc_crc(const char *text, int length) {
    if (length < 1) return 0;
    /* Eight bytes a step: XOR does not care in which order the bytes of a word come. */
    uint64_t word = 0;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t next;
        memcpy(&next, text + i, sizeof next);
        word ^= next;
    }
    word ^= word >> 32;
    word ^= word >> 16;
    word ^= word >> 8;
    unsigned x = (unsigned)(word & 0xff);
    for (; i < length; ++i) x ^= (unsigned char)text[i];
    return (int)x;
}

/* Copies a field of 0 to 255 bytes, terminated, for the C library's converters. */
static void copy_field(char *out, const char *text, int length) {
    if (length > 0) memcpy(out, text, (size_t)length);
    out[length] = '\0';
}

/* Receivers write numbers as plain digits: those are read where they lie, exactly as
 * strtol and strtod read them, and anything else (blanks, a "0x", an exponent, a byte
 * after the number, many digits) goes to the C library on a terminated copy. The point
 * is '.' for both: the program never leaves the C locale. */

enum { NMEA_PLAIN_INT_DIGITS = 9 }; /* 16^9 fits a long long: no overflow to care for */

static int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99; /* no digit in any radix up to 16 */
}

/* A whole field of an optional sign and 1 to 9 digits of radix (2 to 16) into *out; 0
 * for any other field. */
static int read_plain_integer(const char *text, int length, int radix, long long *out) {
    if (radix < 2 || radix > 16 || length < 1) return 0;
    const int negative = text[0] == '-';
    const int first = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (length - first < 1 || length - first > NMEA_PLAIN_INT_DIGITS) return 0;
    long long value = 0;
    for (int i = first; i < length; ++i) {
        const int d = digit_value(text[i]);
        if (d >= radix) return 0;
        value = value * radix + d;
    }
    *out = negative ? -value : value;
    return 1;
}

/* 10^0 to 10^22, the powers of ten that a double holds exactly. */
static const double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
enum { NMEA_EXACT_POW10_MAX = 22 };
#define NMEA_EXACT_INT_MAX (1ULL << 53) /* integers a double holds exactly */

/* A whole field of an optional sign, digits and at most one '.', with at least one digit,
 * into *out; 0 for any other field. The value is read when the digits, taken as one
 * integer, are at most 2^53 and at most 22 of them follow the point: both numbers of
 * the quotient are then exact doubles, and one division, which IEEE arithmetic rounds
 * correctly, gives the correctly rounded value that strtod gives, in any rounding mode. */
static int read_plain_decimal(const char *text, int length, double *out) {
#if FLT_EVAL_METHOD != 0
    /* Division in a wider precision would round twice. */
    (void)text, (void)length, (void)out;
    return 0;
#else
    if (length < 1) return 0;
    const int negative = text[0] == '-';
    const int first = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    unsigned long long digits = 0;
    int seenDigit = 0, seenPoint = 0, fractionDigits = 0;
    for (int i = first; i < length; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            if (digits > NMEA_EXACT_INT_MAX) return 0; /* and stays so: not exact */
            digits = digits * 10 + (unsigned)(c - '0');
            seenDigit = 1;
            fractionDigits += seenPoint;
        } else if (c == '.' && !seenPoint) {
            seenPoint = 1;
        } else {
            return 0;
        }
    }
    if (!seenDigit || digits > NMEA_EXACT_INT_MAX || fractionDigits > NMEA_EXACT_POW10_MAX) return 0;
    double numerator = (double)digits;
    if (negative) numerator = -numerator; /* exact: the sign rounds with the value */
    *out = numerator / kExactPow10[fractionDigits];
    return 1;
#endif
}

int nmea_atoi(const char *text, int length, int radix) {
    if (length < 0 || length >= NMEA_CONVSTR_BUF) return 0;
    long long value;
    if (!read_plain_integer(text, length, radix, &value)) {
        char field[NMEA_CONVSTR_BUF];
        copy_field(field, text, length);
        value = strtol(field, NULL, radix);
    }
    /* The board's long is 32 bits, where strtol saturates at the int range; give the
     * same number on a 64-bit build instead of a truncated one. */
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int)value;
}

double nmea_atof(const char *text, int length) {
    if (length < 0 || length >= NMEA_CONVSTR_BUF) return 0.0;
    double value;
    if (read_plain_decimal(text, length, &value)) return value;
    char field[NMEA_CONVSTR_BUF];
    copy_field(field, text, length);
    return strtod(field, NULL);
}

int nmea_printf(char *buffer, int size, const char *format, ...) {
    if (size < 1) return 0;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, (size_t)size, format, args);
    va_end(args);
    if (n == 0) return 0;
    /* "*hh\r\n" and the NUL must fit behind the text. */
    if (n < 0 || n > size - 6) {
        memset(buffer, ' ', (size_t)size);
        return size;
    }
    int tail = snprintf(buffer + n, (size_t)(size - n), "*%02x\r\n", nmea_calc_crc(buffer + 1, n - 1));
    return n + tail;
}

/* Stores one converted field into the next target; 0 ends the scan. */
static int store_field(char letter, const char *field, int length, va_list *targets) {
    switch (letter) {
        case 'c':
        case 'C': {
            char *target = va_arg(*targets, char *);
            if (target && length > 0) *target = field[0];
            return 1;
        }
        case 's':
        case 'S': {
            char *target = va_arg(*targets, char *);
            if (length >= NMEA_STRING_TARGET) return 0;
            if (target && length > 0) {
                memcpy(target, field, (size_t)length);
                target[length] = '\0';
            }
            return 1;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            double *target = va_arg(*targets, double *);
            if (target && length > 0) *target = nmea_atof(field, length);
            return 1;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            int *target = va_arg(*targets, int *);
            int radix = (letter == 'x' || letter == 'X') ? 16 : (letter == 'o') ? 8 : 10;
            if (target && length > 0) *target = nmea_atoi(field, length, radix);
            return 1;
        }
        default:
            /* Such as the '*' of "%*X": counted, nothing stored, nothing more scanned. */
            return 0;
    }
}

int nmea_scanf(const char *text, int length, const char *format, ...) {
    if (!text || !format || length <= 0 || !*format) return 0;
    const char *pos = text;
    const char *const end = text + length;
    const char *fmt = format;
    int count = 0;
    va_list targets;
    va_start(targets, format);

    while (*fmt && pos < end) {
        if (*fmt != '%') {
            if (*fmt != *pos) break;
            ++fmt;
            ++pos;
            continue;
        }
        ++fmt;
        int width = 0;
        while (*fmt >= '0' && *fmt <= '9') {
            if (width < 100000) width = width * 10 + (*fmt - '0');
            ++fmt;
        }
        if (!*fmt) break;
        const char letter = *fmt++;
        const char stop = *fmt; /* NUL when the letter ends the format */

        const char *field_end;
        if (width > 0) {
            if (end - pos < width) break;
            field_end = pos + width;
        } else if (letter == 'c' || letter == 'C') {
            field_end = (stop && *pos == stop) ? pos : pos + 1;
        } else if (stop) {
            const char *hit = memchr(pos, stop, (size_t)(end - pos));
            field_end = hit ? hit : end;
        } else {
            field_end = end;
        }

        ++count;
        if (!store_field(letter, pos, (int)(field_end - pos), &targets)) break;
        pos = field_end;
    }

    va_end(targets);
    return count;
}
