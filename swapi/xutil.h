/* Plain text, hex and time helpers of the driver layer: case-insensitive compare and
 * search, byte predicates, time texts in five styles, a monotonic millisecond tick.
 * No state, no locks, no logging, no allocation. */
#ifndef SWAPI_XUTIL_H
#define SWAPI_XUTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Monotonic milliseconds as an unsigned 32-bit count that wraps every 2^32 ms; take
 * elapsed times as unsigned 32-bit differences. 0, or -1 for a NULL tick. */
int xgettickcount(uint32_t* tick);

#ifdef __cplusplus
}
#endif

#endif
