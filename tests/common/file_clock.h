// When a file was written, by the writer's own clock: the kernel sets a file's
// modification time inside the writing system call. A test that watches for a write
// sees it late when it waits for a processor, and a gap between two moments it stamped
// comes out shorter than the real one when the first stamp was the late one; the files'
// own times do not.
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

// How coarse the file times are: the step of the coarse real-time clock they are read
// from. A gap between two of them is short of the real one by less than this.
inline std::chrono::nanoseconds FileClockTick() {
    timespec res{};
    clock_getres(CLOCK_REALTIME_COARSE, &res);
    return std::chrono::seconds(res.tv_sec) + std::chrono::nanoseconds(res.tv_nsec);
}

// The real-time clock now, on the scale of ModifiedAt.
inline std::chrono::nanoseconds RealNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace testutil
