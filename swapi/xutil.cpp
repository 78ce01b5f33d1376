// Text, hex and time helpers. Everything here is reentrant: callers run on serial
// receiving threads and driver threads at the same time.
#include "swapi/xutil.h"

#include <ctime>

extern "C" {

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

}  // extern "C"
