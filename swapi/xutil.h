/* Plain text, hex and time helpers of the driver layer: case-insensitive compare and
 * search, byte predicates, time texts in five styles, a monotonic millisecond tick.
 * No state, no locks, no logging, no allocation.
 *
 * Case-insensitive means the POSIX upper-case fold: 'a'-'z' onto 'A'-'Z', every other
 * byte unchanged, so '_' sorts after the letters.
 *
 * Time styles (names compared case-insensitively), with the text length for a
 * four-digit year; a receiving buffer holds that many bytes plus the terminator:
 *   "datetime"     YYYY-MM-DD hh:mm:ss       19
 *   "datetime(h)"  YYYY-MM-DD hh:mm:ss.mmm   23
 *   "date"         YYYY-MM-DD                10
 *   "time"         hh:mm:ss                   8
 *   "time(h)"      hh:mm:ss.mmm              12
 * Times are local (TZ). */
#ifndef SWAPI_XUTIL_H
#define SWAPI_XUTIL_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 'A'-'Z' to 'a'-'z' in place; the text, or NULL for NULL. */
char* xstrtolower(char* text);
/* 'a'-'z' to 'A'-'Z' in place; the text, or NULL for NULL. */
char* xstrtoupper(char* text);
/* Bytes equal to c; -1 for NULL. */
int xstrcharcnt(const char* text, int c);
/* Turns every byte equal to from into to; the count replaced, -1 for NULL. */
int xstrcharreplace(char* text, int from, int to);
/* 1 when every byte is a decimal digit (empty text: 1), else 0; NULL: 0. */
int xstrisint(const char* text);
/* 1 when every byte is a hex digit, no "0x" (empty text: 1), else 0; NULL: 0. */
int xstrishex(const char* text);
/* 1 when the text is digits with exactly one '.', no sign or exponent, else 0. */
int xstrisfloat(const char* text);

/* -1, 0 or 1 on the folded bytes; NULL sorts before any text, two NULLs are equal. */
int xstrcasecmp(const char* a, const char* b);
/* As xstrcasecmp for at most n bytes; after the NULL rules, n <= 0 gives 0. */
int xstrncasecmp(const char* a, const char* b, int n);
/* First ("left") or last ("right") case-insensitive occurrence of sub in text, or NULL
 * (also for any other direction word or a NULL argument). */
char* xstrcasestr(const char* text, const char* direction, const char* sub);
/* xstrcasestr with the one-byte text c. */
char* xstrcasechr(const char* text, const char* direction, int c);

/* Writes t (years since 1900, month 0-11) and ms in style into buffer; buffer, or NULL
 * leaving it untouched (NULL argument, ms < 0, unknown style, or a field too wide for
 * the style's length). */
char* xstrfromtm(char* buffer, const struct tm* t, int16_t ms, const char* style);
/* Reads text in style into t and ms (fields not present keep their value; the time
 * styles take today's local date); t, or NULL for a NULL argument or unknown style. */
struct tm* xstrtotm(const char* text, struct tm* t, int16_t* ms, const char* style);
/* Current local time in style into buffer; buffer, or NULL. */
char* xstrgettime(char* buffer, const char* style);
/* Adds delta milliseconds to the time written in text, in place; text, or NULL. */
char* xstrtimegrow(char* text, const char* style, int64_t delta);
/* 1 and *diff = time(a) - time(b) in ms (NULL text: the epoch; NULL diff: not stored);
 * 0 when a text cannot be read. */
int xstrtimecmp(const char* a, const char* b, const char* style, int64_t* diff);
/* Sets the system clock to text read as decimal seconds since the epoch; 0 or -1.
 * Refuses (EINVAL/ERANGE) texts without digits, trailing characters, negative values
 * and values above 2147483647 before anything reaches the clock. */
int xsetlocaltime(const char* text);
/* Monotonic milliseconds as an unsigned 32-bit count that wraps every 2^32 ms; take
 * elapsed times as unsigned 32-bit differences. 0, or -1 for a NULL tick. */
int xgettickcount(uint32_t* tick);

/* Reads hex text into bytes at out ("0x" prefixes and non-hex bytes skipped, a lone
 * digit is one byte); the count written (at most 32767, the rest ignored), -1 for NULL. */
int xstrtohex(const char* text, unsigned char* out);
/* Appends count bytes of data as "%02x", each after prefix (at most 2 characters) and
 * before separator (not after the last), to the text already in text; count, or -1. */
int xstrfromhex(const unsigned char* data, int count, char* text, const char* prefix, const char* separator);

#ifdef __cplusplus
}
#endif

#endif
