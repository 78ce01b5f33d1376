/* Driver log writer: the one logging call of the driver layer. Every record goes
 * to the frame's process-wide logger through LogFromDriver; the driver layer has
 * no level filter, formatter or file of its own. */
#ifndef RTU_SWAPI_SWLOG_H
#define RTU_SWAPI_SWLOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Driver log levels; any other value is dropped. */
#define SW_LOG_TRACE 0
#define SW_LOG_DEBUG 1
#define SW_LOG_INFO 2
#define SW_LOG_WARN 3
#define SW_LOG_ERROR 4
#define SW_LOG_FATAL 5 /* the frame ends the process: the call does not come back */

/* Formats into an 8192-byte buffer on the caller's stack (cut at 8191 characters)
 * and hands the record to LogFromDriver with the level's name, `file` and `line`
 * unchanged. `line` -1 marks a record without position. A record below fatal that the
 * frame says it would drop (LogFromDriverEnabled) is neither formatted nor passed on. */
void sw_log_writeWithLevel(int32_t level, const char* file, int32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/* 1 when a record at `level` would be passed on to the frame, 0 when it would be dropped:
 * for callers that build a costly text before they log it (a hex dump). */
int sw_log_isEnabled(int32_t level);

#ifdef __cplusplus
}
#endif

#endif
