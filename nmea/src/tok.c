/* Field scanner, field numbers, checksum and sentence formatter. */
#include "nmea/src/tok.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A field is converted from a NUL-terminated copy of at most this many bytes. */
enum { NMEA_CONVSTR_BUF = 256, NMEA_STRING_TARGET = 256 };

int nmea_calc_crc(const char *text, int length) {
    unsigned x = 0;
    for (int i = 0; i < length; ++i) x ^= (unsigned char)text[i];
    return (int)x;
}

/* Copies a field for the C library's converters; 0 when it is too long. */
static int copy_field(char *out, const char *text, int length) {
    if (length < 0 || length >= NMEA_CONVSTR_BUF) return 0;
    if (length > 0) memcpy(out, text, (size_t)length);
    out[length] = '\0';
    return 1;
}

int nmea_atoi(const char *text, int length, int radix) {
    char field[NMEA_CONVSTR_BUF];
    if (!copy_field(field, text, length)) return 0;
    long value = strtol(field, NULL, radix);
    /* The board's long is 32 bits, where strtol saturates at the int range; give the
     * same number on a 64-bit build instead of a truncated one. */
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int)value;
}

double nmea_atof(const char *text, int length) {
    char field[NMEA_CONVSTR_BUF];
    if (!copy_field(field, text, length)) return 0.0;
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
