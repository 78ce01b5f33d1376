// What the photo tests share: short timings, a scripted clock for the settle rule,
// the photo files decoded and compared with the simulated cameras' test pattern, the
// lock files beside the test program, and the driver log records.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera_sdk/sim/sim_camera.h"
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

// The first quantisation table of a JPEG file as stored (zig-zag order), or nothing.
std::optional<std::vector<int>> FirstQuantTable(const std::string& path);
// The baseline luminance table scaled for `quality` (the IJG rule), in zig-zag order.
std::vector<int> LuminanceTable(int quality);

// A file that takes a save and then hangs it, as a stuck USB or network file system
// would: a FIFO whose reader takes nothing until released, so that a writer blocks once
// the pipe is full (images above about 64 KiB). Released, the reader drains what comes
// until the writers close or a second passes without data, then lets go. It releases
// itself `rescueAfter` after its making at the latest, so that a fault cannot hang the
// suite. SIGPIPE is ignored from then on: a writer left after the reader gets EPIPE.
class StuckFile final {
public:
    using Clock = std::chrono::steady_clock;
    StuckFile(std::string path, std::chrono::milliseconds rescueAfter);
    ~StuckFile();
    StuckFile(const StuckFile&) = delete;
    StuckFile& operator=(const StuckFile&) = delete;

    // Asks for the release without waiting for it (from any thread, a log hook too).
    void RequestRelease();
    // Releases and waits until the reader has let go; the bytes it read.
    size_t Release();
    // When the release began; nothing before.
    std::optional<Clock::time_point> ReleasedAt();

private:
    void run(Clock::time_point rescueAt);

    std::string path_;
    int fd_ = -1;
    std::mutex mu_;
    std::condition_variable cv_;
    bool requested_ = false;
    std::optional<Clock::time_point> releasedAt_;
    size_t drained_ = 0;
    std::thread reader_;
};

// The lock file `name` in status/ beside the running test program.
std::string LockFilePath(const char* name);

// Messages of the driver log records at `level` ("error", "debug") so far.
std::vector<std::string> Messages(const std::string& level);
// Messages that contain `needle`.
int CountMessages(const std::string& needle);

// What the process holds: open descriptors, threads, heap bytes in use (the C
// library's count; 0 where a sanitizer keeps the heap), and its resident memory (which
// also counts the stacks the C library keeps for later threads: for information).
struct Footprint {
    int descriptors = 0;
    int threads = 0;
    size_t heapBytes = 0;
    size_t residentKiB = 0;
};
Footprint TakeFootprint();
// Waits up to `timeout` until the descriptors and threads are back to `before` (a
// thread that ended a moment ago may still be listed); the footprint then.
Footprint SettledFootprint(const Footprint& before, std::chrono::milliseconds timeout);

// What a few photos may leave in the heap without a leak (the C library's own
// bookkeeping); the smallest buffer of a photo whose save hangs is larger.
inline constexpr size_t kHeapNoiseBytes = 16 * 1024;
// Photos whose save hangs that a leak test takes: PHOTO_HANG_ROUNDS, else 3.
int HangRounds();

// Descriptors of this process open for writing on `path`: for each, whether it is
// closed on exec.
std::vector<bool> WritersOn(const std::string& path);

// Waits up to `timeout` until `done` answers true; its last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// When each call `text` came, in order, from a stand-in's call log.
std::vector<std::chrono::steady_clock::time_point> TimesOf(const std::vector<camsim::LoggedCall>& calls,
                                                           const std::string& text);

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Names of the files in `dir`.
std::vector<std::string> Files(const std::string& dir);

}  // namespace phototest
