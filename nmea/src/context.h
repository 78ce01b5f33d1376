/* NMEA parser settings: the hooks that hear trace and error texts and the size of
 * a parser's sentence buffer. One global record; nothing changes it at run time. */
#ifndef RTU_NMEA_CONTEXT_H
#define RTU_NMEA_CONTEXT_H

#include <assert.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives a text and its length (no NUL needed). */
typedef void (*NmeaTraceFunc)(const char *text, int length);
typedef void (*NmeaErrorFunc)(const char *text, int length);

typedef struct NmeaProperty {
    NmeaTraceFunc traceHook; /* unset: trace texts are dropped */
    NmeaErrorFunc errorHook; /* unset: error texts are dropped */
    int parseBufferSize;     /* bytes of a parser's sentence buffer (1024) */
} NmeaProperty;

/* Two hook pointers, then the size, on every target (4-byte pointers on the board). */
static_assert(offsetof(NmeaProperty, errorHook) == sizeof(void *) &&
                  offsetof(NmeaProperty, parseBufferSize) == 2 * sizeof(void *) &&
                  sizeof(NmeaProperty) == 3 * sizeof(void *),
              "NmeaProperty layout");

/* The global settings record. */
NmeaProperty *nmea_property(void);

/* printf-style text to the trace hook, at most 1022 characters; nothing when unset. */
void nmea_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Raw text to the trace hook; nothing when unset or length is 0. */
void nmea_trace_buff(const char *text, int length);
/* printf-style text to the error hook, at most 1022 characters; nothing when unset. */
void nmea_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
