// When a file was written, by the writer's side: the kernel sets a file's modification
// time inside the writing system call, from its coarse real-time clock. That clock
// steps in ticks and, on a loaded virtual machine, is updated late (21 ms behind the
// real clock seen with a 4 ms tick), so a file time is never after the write but may be
// well before it. A gap with a lower bound therefore starts at a file time and ends at
// a moment taken after the later event was seen (never before it): both errors only
// lengthen it, whatever the load. Two file times would shorten it by the clock's lag.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <string>

namespace testutil {

// The last write of `path` on the real-time clock, since 1970; zero when it cannot be read.
inline std::chrono::nanoseconds ModifiedAt(const std::string& path) {
    struct stat s {};
    if (stat(path.c_str(), &s) != 0) return {};
    return std::chrono::seconds(s.st_mtim.tv_sec) + std::chrono::nanoseconds(s.st_mtim.tv_nsec);
}

// The real-time clock now, on the scale of ModifiedAt.
inline std::chrono::nanoseconds RealNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace testutil
