// The kernel's limit on USB file-system memory (usbcore's usbfs_memory_mb), shared by
// the twin photo modules: the driver side reads and writes the parameter file, the
// service side makes sure the limit is high enough for USB cameras.
#pragma once

#include <chrono>
#include <functional>

namespace usbfs {

// The usbcore parameter, in megabytes.
inline constexpr const char* kParamFile = "/sys/module/usbcore/parameters/usbfs_memory_mb";
// What USB cameras need at least, in megabytes.
inline constexpr int kMinimumMb = 200;
// Attempts of a start step before it gives up.
inline constexpr int kAttempts = 5;
// Pause after a write that failed; a write that went through is checked at once.
inline constexpr std::chrono::milliseconds kPauseAfterFailedWrite{1000};
// The longest first line any twin reads.
inline constexpr int kMaxLineChars = 255;

// Driver side. The number at the start of the file's first line (at most
// `lineChars` characters of it are read, leading blanks skipped), or -1 when the
// file cannot be opened or the line does not begin with a number.
int ReadLimitMb(const char* path, int lineChars);
// Writes "mb\n"; 0 when the whole text was written, -1 otherwise. A negative mb
// gives -1 without opening the file.
int WriteLimitMb(const char* path, int mb);

// Service side: what tells the two photo modules' start steps apart.
struct PhotoModule {
    const char* tag;           // begins the module's log line
    int (*currentSizeMb)();    // its bridge to the driver's read (-1: unreadable)
    int (*setSizeMb)(int mb);  // its bridge to the driver's write (-1: failed)
};

// How a start step learns of an exit and waits; the product's unless a test
// replaces them.
struct Waits {
    std::function<bool()> isExit;
    std::function<void(std::chrono::milliseconds)> pause;
};
Waits ProductWaits();

// Up to kAttempts attempts to see the limit at kMinimumMb or more, writing
// kMinimumMb when it is lower. False, without a log line, once the exit flag is
// seen; false with the module's error line after the last attempt.
bool EnsureMinimum(const PhotoModule& module, const Waits& waits = ProductWaits());

}  // namespace usbfs
