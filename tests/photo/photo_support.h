// What the photo tests share: short timings, a scripted clock for the settle rule,
// the photo files decoded and compared with the simulated cameras' test pattern, the
// lock files beside the test program, and the driver log records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "takephoto/photo_core.h"

namespace phototest {

// Trigger every 40 ms, fetch within 60 ms: a photo of many frames takes a fraction of a second.
inline constexpr takephoto::Timings kFastTimings{
    .triggerPeriodMs = 40, .pauseStepMs = 10, .fetchTimeoutMs = 60};

// Each read of the photo modules' monotonic clock gives the next of these offsets (ms)
// from an arbitrary start; the last one repeats. RealClock() puts the real clock back.
void ScriptClock(std::vector<int64_t> offsetsMs);
void RealClock();
// Reads of the scripted clock so far.
int ClockReads();

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // packed, top line first
};
// The BMP or JPEG file decoded to 8-bit RGB, or nothing when it cannot be read.
std::optional<Image> Decode(const std::string& path);
// Largest and mean difference of any channel from frame `frameNumber` of the test
// pattern in `pixelType`, converted to RGB.
int MaxDifference(const Image& image, uint32_t pixelType, uint64_t frameNumber);
double MeanDifference(const Image& image, uint32_t pixelType, uint64_t frameNumber);
// The frame number whose mark the picture carries (1..8), 0 when none fits.
uint64_t MarkedFrame(const Image& image);

// The lock file `name` in status/ beside the running test program.
std::string LockFilePath(const char* name);

// Messages of the driver log records at `level` ("error", "debug") so far.
std::vector<std::string> Messages(const std::string& level);
// Messages that contain `needle`.
int CountMessages(const std::string& needle);

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Names of the files in `dir`.
std::vector<std::string> Files(const std::string& dir);

}  // namespace phototest
