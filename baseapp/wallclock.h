// The wall clock, read through the C library in the caller's own code, which is built
// with a 64-bit time_t. Use it instead of std::chrono::system_clock::now(): the
// board's libstdc++ reads that into a 32-bit timespec and gets nothing usable after
// January 2038.
#pragma once

#include <time.h>

#include <chrono>

namespace baseapp {

inline std::chrono::system_clock::time_point WallNow() {
    using namespace std::chrono;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

}  // namespace baseapp
