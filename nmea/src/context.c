/* Settings record, trace and error hooks. */
#include "nmea/src/context.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "nmea/src/check.h"

/* vsnprintf below gets NMEA_TEXT_LIMIT as its size, so a text keeps at most 1022 characters plus
   its NUL inside the 1024-byte buffer. */
enum { NMEA_DEF_PARSEBUFF = 1024, NMEA_TEXT_LIMIT = 1023 };

static NmeaProperty g_property = {NULL, NULL, NMEA_DEF_PARSEBUFF};

NmeaProperty *nmea_property(void) { return &g_property; }

/* Formats at most NMEA_TEXT_LIMIT - 1 characters and hands them to the hook. */
static void call_hook(void (*hook)(const char *, int), const char *format, va_list args) {
    char text[NMEA_TEXT_LIMIT + 1];
    /* vsnprintf returns the length the whole text would have had: a 1500-character result gives n
       = 1500, clamped to the 1022 actually written. Zero or a negative result (empty text, format
       error) calls no hook. */
    int n = vsnprintf(text, NMEA_TEXT_LIMIT, format, args);
    if (n <= 0) return;
    if (n > NMEA_TEXT_LIMIT - 1) n = NMEA_TEXT_LIMIT - 1;
    hook(text, n);
}

void nmea_trace(const char *format, ...) {
    NmeaTraceFunc hook = g_property.traceHook;
    if (!hook) return;
    va_list args;
    va_start(args, format);
    call_hook(hook, format, args);
    va_end(args);
}

void nmea_trace_buff(const char *text, int length) {
    NmeaTraceFunc hook = g_property.traceHook;
    if (hook && length != 0) hook(text, length);
}

void nmea_error(const char *format, ...) {
    NmeaErrorFunc hook = g_property.errorHook;
    if (!hook) return;
    va_list args;
    va_start(args, format);
    call_hook(hook, format, args);
    va_end(args);
}

void nmea_check_failed(const char *file, int line, const char *function, const char *condition) {
    /* The standard assert message shape, flushed before abort so the text is not lost with the
       process. */
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
    fflush(stderr);
    abort();
}
