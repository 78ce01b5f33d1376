// Text, hex and time helpers. Everything here is reentrant: callers run on serial
// receiving threads and driver threads at the same time, so local-time conversions
// use the _r forms and nothing keeps a buffer between calls.
#include "swapi/xutil.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

namespace {

// The POSIX locale's upper-case table, independent of whatever locale is set.
inline unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline int HexValue(unsigned char c)
{
    if (IsDigit(c))
        return c - '0';
    const unsigned char u = Fold(c);
    return (u >= 'A' && u <= 'F') ? u - 'A' + 10 : -1;
}

// Compares at most n bytes of two non-NULL texts in folded form; the terminator is byte 0.
int CompareFolded(const char* a, const char* b, long n)
{
    for (long i = 0; i < n; ++i) {
        const unsigned char x = Fold(static_cast<unsigned char>(a[i]));
        const unsigned char y = Fold(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            break;
    }
    return 0;
}

struct Style {
    const char* name;
    const char* print;
    const char* scan;
    int fields;        // fields read and written, milliseconds included
    bool hasDate;
    bool hasMs;
    size_t length;     // text length for a four-digit year
};

// Tried in this order; "%4d" etc. are the scanf widths of the printf forms.
constexpr Style kStyles[] = {
    {"datetime", "%04d-%02d-%02d %02d:%02d:%02d", "%4d-%2d-%2d %2d:%2d:%2d", 6, true, false, 19},
    {"datetime(h)", "%04d-%02d-%02d %02d:%02d:%02d.%03hd", "%4d-%2d-%2d %2d:%2d:%2d.%3hd", 7, true, true, 23},
    {"date", "%04d-%02d-%02d", "%4d-%2d-%2d", 3, true, false, 10},
    {"time", "%02d:%02d:%02d", "%2d:%2d:%2d", 3, false, false, 8},
    {"time(h)", "%02d:%02d:%02d.%03hd", "%2d:%2d:%2d.%3hd", 4, false, true, 12},
};

const Style* FindStyle(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const Style& s : kStyles)
        if (xstrcasecmp(name, s.name) == 0)
            return &s;
    return nullptr;
}

// Reads text into a zeroed time and converts it; false when it cannot be read.
bool TextToSeconds(const char* text, const char* style, time_t* seconds, int16_t* ms)
{
    tm t{};
    *ms = 0;
    if (xstrtotm(text, &t, ms, style) == nullptr)
        return false;
    t.tm_isdst = 0;
    *seconds = mktime(&t);
    return *seconds >= 0;
}

}  // namespace

extern "C" {

char* xstrtolower(char* text)
{
    if (text == nullptr)
        return nullptr;
    for (char* p = text; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

char* xstrtoupper(char* text)
{
    if (text == nullptr)
        return nullptr;
    for (char* p = text; *p != '\0'; ++p)
        *p = static_cast<char>(Fold(static_cast<unsigned char>(*p)));
    return text;
}

int xstrcharcnt(const char* text, int c)
{
    if (text == nullptr)
        return -1;
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        n += (*p == c);
    return n;
}

int xstrcharreplace(char* text, int from, int to)
{
    if (text == nullptr)
        return -1;
    int n = 0;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p)
        if (*p == from) {
            *p = static_cast<unsigned char>(to);
            ++n;
        }
    return n;
}

int xstrisint(const char* text)
{
    if (text == nullptr)
        return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        if (!IsDigit(*p))
            return 0;
    return 1;
}

int xstrishex(const char* text)
{
    if (text == nullptr)
        return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        if (HexValue(*p) < 0)
            return 0;
    return 1;
}

int xstrisfloat(const char* text)
{
    if (xstrcharcnt(text, '.') != 1)
        return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        if (!IsDigit(*p) && *p != '.')
            return 0;
    return 1;
}

int xstrcasecmp(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return (a == b) ? 0 : (a == nullptr ? -1 : 1);
    return CompareFolded(a, b, LONG_MAX);
}

int xstrncasecmp(const char* a, const char* b, int n)
{
    if (a == nullptr || b == nullptr)
        return (a == b) ? 0 : (a == nullptr ? -1 : 1);
    return n <= 0 ? 0 : CompareFolded(a, b, n);
}

char* xstrcasestr(const char* text, const char* direction, const char* sub)
{
    if (text == nullptr || direction == nullptr || sub == nullptr)
        return nullptr;
    const size_t subLen = strlen(sub);
    if (xstrcasecmp(direction, "left") == 0) {
        for (const char* p = text; *p != '\0'; ++p)
            if (CompareFolded(p, sub, static_cast<long>(subLen)) == 0)
                return const_cast<char*>(p);
        return nullptr;
    }
    if (xstrcasecmp(direction, "right") == 0) {
        const size_t textLen = strlen(text);
        if (subLen > textLen)
            return nullptr;
        for (size_t i = textLen - subLen + 1; i-- > 0;)
            if (CompareFolded(text + i, sub, static_cast<long>(subLen)) == 0)
                return const_cast<char*>(text + i);
        return nullptr;
    }
    return nullptr;
}

char* xstrcasechr(const char* text, const char* direction, int c)
{
    const char one[2] = {static_cast<char>(c), '\0'};
    return xstrcasestr(text, direction, one);
}

char* xstrfromtm(char* buffer, const struct tm* t, int16_t ms, const char* style)
{
    const Style* s = FindStyle(style);
    if (buffer == nullptr || t == nullptr || s == nullptr || ms < 0)
        return nullptr;
    // Formatted apart first: a year beyond four digits or an out-of-range field would
    // otherwise write past the caller's buffer, which is sized for the style.
    char scratch[128];
    int n;
    const int year = t->tm_year + 1900, month = t->tm_mon + 1;
    if (s->hasDate && s->hasMs)
        n = snprintf(scratch, sizeof scratch, s->print, year, month, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, ms);
    else if (s->hasDate && s->fields == 6)
        n = snprintf(scratch, sizeof scratch, s->print, year, month, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    else if (s->hasDate)
        n = snprintf(scratch, sizeof scratch, s->print, year, month, t->tm_mday);
    else if (s->hasMs)
        n = snprintf(scratch, sizeof scratch, s->print, t->tm_hour, t->tm_min, t->tm_sec, ms);
    else
        n = snprintf(scratch, sizeof scratch, s->print, t->tm_hour, t->tm_min, t->tm_sec);
    if (n < 0 || static_cast<size_t>(n) > s->length)
        return nullptr;
    memcpy(buffer, scratch, static_cast<size_t>(n) + 1);
    return buffer;
}

struct tm* xstrtotm(const char* text, struct tm* t, int16_t* ms, const char* style)
{
    const Style* s = FindStyle(style);
    if (text == nullptr || t == nullptr || ms == nullptr || s == nullptr)
        return nullptr;
    if (s->hasDate) {
        if (s->hasMs)
            sscanf(text, s->scan, &t->tm_year, &t->tm_mon, &t->tm_mday, &t->tm_hour, &t->tm_min, &t->tm_sec, ms);
        else if (s->fields == 6)
            sscanf(text, s->scan, &t->tm_year, &t->tm_mon, &t->tm_mday, &t->tm_hour, &t->tm_min, &t->tm_sec);
        else
            sscanf(text, s->scan, &t->tm_year, &t->tm_mon, &t->tm_mday);
        t->tm_year -= 1900;
        t->tm_mon -= 1;
        return t;
    }
    // A clock reading alone lies on today's local date.
    const time_t now = time(nullptr);
    tm today{};
    localtime_r(&now, &today);
    t->tm_year = today.tm_year;
    t->tm_mon = today.tm_mon;
    t->tm_mday = today.tm_mday;
    if (s->hasMs)
        sscanf(text, s->scan, &t->tm_hour, &t->tm_min, &t->tm_sec, ms);
    else
        sscanf(text, s->scan, &t->tm_hour, &t->tm_min, &t->tm_sec);
    return t;
}

char* xstrgettime(char* buffer, const char* style)
{
    if (buffer == nullptr || FindStyle(style) == nullptr)
        return nullptr;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    if (localtime_r(&ts.tv_sec, &t) == nullptr)
        return nullptr;
    return xstrfromtm(buffer, &t, static_cast<int16_t>(ts.tv_nsec / 1000000), style);
}

char* xstrtimegrow(char* text, const char* style, int64_t delta)
{
    time_t seconds = 0;
    int16_t ms = 0;
    if (text == nullptr || !TextToSeconds(text, style, &seconds, &ms))
        return nullptr;
    int64_t total = 0;
    if (__builtin_add_overflow(delta, static_cast<int64_t>(ms), &total))
        return nullptr;
    int64_t secs = static_cast<int64_t>(seconds) + total / 1000;
    int64_t rest = total % 1000;
    if (rest < 0) {
        rest += 1000;
        secs -= 1;
    }
    const time_t result = static_cast<time_t>(secs);
    tm t{};
    if (localtime_r(&result, &t) == nullptr)
        return nullptr;
    return xstrfromtm(text, &t, static_cast<int16_t>(rest), style);
}

int xstrtimecmp(const char* a, const char* b, const char* style, int64_t* diff)
{
    time_t sa = 0, sb = 0;
    int16_t ma = 0, mb = 0;
    if (FindStyle(style) == nullptr)
        return 0;
    if (a != nullptr && !TextToSeconds(a, style, &sa, &ma))
        return 0;
    if (b != nullptr && !TextToSeconds(b, style, &sb, &mb))
        return 0;
    // In 64 bits: a 32-bit seconds difference turns negative for times past 2038.
    if (diff != nullptr)
        *diff = (static_cast<int64_t>(sa) - static_cast<int64_t>(sb)) * 1000 + (ma - mb);
    return 1;
}

int xsetlocaltime(const char* text)
{
    if (text == nullptr)
        return -1;
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0)
        return -1;
    // No digits would read as 0 and set the clock to 1970; a value before the epoch or
    // beyond a signed 32-bit count is no time this clock should take either.
    if (end == text || *end != '\0' || value < 0 || value > 2147483647LL) {
        errno = (value > 2147483647LL) ? ERANGE : EINVAL;
        return -1;
    }
    const timeval tv{static_cast<time_t>(value), 0};
    return settimeofday(&tv, nullptr);
}

int xgettickcount(uint32_t* tick)
{
    if (tick == nullptr)
        return -1;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Unsigned 32-bit on purpose: the tick wraps, differences stay right across it.
    *tick = static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
    return 0;
}

int xstrtohex(const char* text, unsigned char* out)
{
    if (text == nullptr || out == nullptr)
        return -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int count = 0;
    // The count is a signed 16-bit quantity for callers; nothing is written beyond it.
    while (*p != 0 && count < INT16_MAX) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
            continue;
        }
        const int hi = HexValue(p[0]);
        if (hi < 0) {
            ++p;
            continue;
        }
        const int lo = HexValue(p[1]);
        if (lo >= 0) {
            out[count++] = static_cast<unsigned char>(hi << 4 | lo);
            p += 2;
        } else {
            out[count++] = static_cast<unsigned char>(hi);
            p += 1;
        }
    }
    return count;
}

int xstrfromhex(const unsigned char* data, int count, char* text, const char* prefix, const char* separator)
{
    if (data == nullptr || text == nullptr || count <= 0)
        return -1;
    const size_t prefixLen = prefix ? strlen(prefix) : 0;
    if (prefixLen > 2)
        return -1;
    const size_t sepLen = separator ? strlen(separator) : 0;
    static const char kDigits[] = "0123456789abcdef";
    // Written straight into the text, so a separator of any length fits whatever room
    // the caller gave; no fixed scratch to overflow.
    char* w = text + strlen(text);
    for (int i = 0; i < count; ++i) {
        memcpy(w, prefix ? prefix : "", prefixLen);
        w += prefixLen;
        *w++ = kDigits[data[i] >> 4];
        *w++ = kDigits[data[i] & 0x0f];
        if (sepLen > 0 && i + 1 < count) {
            memcpy(w, separator, sepLen);
            w += sepLen;
        }
    }
    *w = '\0';
    return count;
}

}  // extern "C"
