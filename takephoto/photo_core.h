// The steps the Huaray and Hikrobot photo modules share, written once: the lock file
// beside the executable, the camera search and count, the settle rule for automatic
// exposure, the file name with its extension, the photo thread's start and pauses,
// and the one result of a photo that the frame path and the waiting caller hand over.
// What tells the twins apart for these steps is a small table (Model).
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "swapi/swlog.h"
#include "swapi/swsync.h"
#include "swapi/swthrd.h"

namespace takephoto {

// Source name that the photo modules' driver log records carry.
inline constexpr const char* kLogSource = "takephoto";

// The photo thread of either module.
inline constexpr const char* kThreadName = "PhotoProc";
inline constexpr int32_t kThreadPriority = 50;
inline constexpr int32_t kThreadStackBytes = 65536;
inline constexpr int32_t kThreadStopTimeoutMs = 3000;

inline constexpr int kJpegQuality = 90;

// Results both modules give with the same meaning.
inline constexpr int kLockFileUnavailable = -1;
inline constexpr int kLockHeld = -2;
inline constexpr int kNoCamera = -3;
inline constexpr int kNoCameraInfo = -4;
inline constexpr int kUnknownCameraType = -5;
inline constexpr int kMakerCameraNotFound = -6;
inline constexpr int kNoHandleOrPath = -15;
inline constexpr int kUnknownFormat = -16;

// Lines both modules log with their tag.
inline constexpr const char* kSemaphoreFailedLog = "[%s] SIG信号量创建失败!!";
inline constexpr const char* kWaitTimedOutLog = "[%s] 拍照过程-等待超时!!";

// What tells the twins apart in the shared steps.
struct Model {
    const char* tag;                 // begins every log line: "HrTakePhoto", "HkTakePhoto"
    const char* lockFileName;        // in status/ beside the executable
    const char* const* vendorNames;  // the maker's cameras report one of these (any case)
    size_t vendorCount;
    const char* vendorShown;  // the name the "not found" line shows
};

// Durations of the photo threads. The product runs with the defaults; tests shorten
// them so that a photo of many frames does not take seconds per frame.
struct Timings {
    int32_t triggerPeriodMs = 1000;  // Huaray: between triggers; Hikrobot: trigger to fetch
    int32_t pauseStepMs = 100;       // those waits look for a stop this often
    uint32_t fetchTimeoutMs = 1000;  // Hikrobot: wait for a frame
};
Timings CurrentTimings();
void SetTimingsForTest(const Timings& timings);

// The monotonic clock of the settle rule, replaceable by a test (nullptr: the real one).
using ClockFn = timespec (*)();
timespec MonotonicNow();
void SetClockForTest(ClockFn clock);
// Whole milliseconds from `from` to `to`, truncated.
int64_t ElapsedMs(const timespec& from, const timespec& to);

// The module's lock file "status/<name>" beside the executable, held by one photo at a
// time across threads and processes (an exclusive flock on its own open file).
class PhotoLock final {
public:
    PhotoLock() = default;
    ~PhotoLock() { Release(); }
    PhotoLock(const PhotoLock&) = delete;
    PhotoLock& operator=(const PhotoLock&) = delete;

    // 0 when held; kLockFileUnavailable when the file cannot be opened or created;
    // kLockHeld when another photo holds it.
    int Acquire(const char* fileName);
    // Removes the file and lets it go. Nothing when not held.
    void Release();

private:
    int fd_ = -1;
    char path_[320] = {};
};

// Fills `dir` (at least 320 bytes) with the lock directory: the executable's directory
// and "status/"; "/status/" when the executable cannot be named.
void LockDirectory(char* dir, size_t size);

// A text field of an SDK record: a fixed number of bytes, terminated only when the
// text is shorter than its field (a 16-character serial number fills its 16 bytes).
struct Text {
    const char* chars = "";
    size_t bytes = 1;
    Text() = default;
    template <size_t N>
    explicit Text(const char (&field)[N]) : chars(field), bytes(N) {}
    template <size_t N>
    explicit Text(const unsigned char (&field)[N]) : chars(reinterpret_cast<const char*>(field)), bytes(N) {}
};

// One entry of an SDK's camera list, as the search sees it.
struct CameraEntry {
    bool present = false;    // false: the SDK gave no information for it
    bool knownType = false;  // one of the two transports the module handles
    uint32_t type = 0;
    Text vendor;
    Text model;
    Text serial;
};
using EntryReader = CameraEntry (*)(const void* list, uint32_t index);

// Where the search copies the texts of each entry it looks at.
struct SearchOutput {
    char* vendor;  // the context's scratch
    size_t vendorBytes;
    char* model;  // the information record's fields
    char* serial;
    size_t nameBytes;
};

// The index of the first entry of the maker's, or kNoCamera .. kMakerCameraNotFound
// with its log line. An entry without information or of an unknown type ends the
// search even ahead of the maker's camera.
int FindCamera(const Model& model, uint32_t count, EntryReader read, const void* list,
               const SearchOutput& out);
// Entries of a known type whose vendor is the maker's.
int CountCameras(const Model& model, uint32_t count, EntryReader read, const void* list);

// Exposure history of a photo with automatic exposure.
struct SettleState {
    float lastExposure = 0.0f;  // µs, of the frame before
    int32_t stableCount = 0;    // frames in a row within the threshold of the one before
};
inline constexpr float kSettleThresholdUs = 50.0f;
inline constexpr int32_t kSettledRunAbove = 3;
inline constexpr int64_t kSettleLimitMs = 179999;
// Logs the frame's exposure and elapsed time and answers whether this frame is the one
// to save: the fourth of a run of frames each within 50 µs of the one before, or any
// frame once more than 179999 ms have passed.
bool SettleSaysSave(const Model& model, SettleState& state, double exposureUs, int64_t elapsedMs);

// ".bmp", ".jpg", or nullptr for another format code.
const char* ExtensionFor(int32_t format);

// The file a photo is written to: the path itself when it holds the extension
// anywhere (any case), else the path with the extension in a buffer of its own.
class FileName final {
public:
    FileName() = default;
    ~FileName();
    FileName(const FileName&) = delete;
    FileName& operator=(const FileName&) = delete;
    // False when the buffer could not be had.
    bool Build(const char* path, const char* extension);
    const char* Get() const { return name_; }

private:
    const char* name_ = nullptr;
    char* owned_ = nullptr;
};

// Buffers of the photo modules that follow the driver layer's allocation convention.
void* AllocBuffer(size_t size, int line);
void FreeBuffer(void* buffer, int line);

// Such a buffer for the length of a scope; it also goes when the photo thread is
// cancelled in the middle of a save (the cancellation unwinds the thread's stack).
class PhotoBuffer final {
public:
    PhotoBuffer(size_t size, int line) : data_(static_cast<uint8_t*>(AllocBuffer(size, line))) {}
    ~PhotoBuffer() { FreeBuffer(data_, __LINE__); }
    PhotoBuffer(const PhotoBuffer&) = delete;
    PhotoBuffer& operator=(const PhotoBuffer&) = delete;
    // nullptr when there was no memory.
    uint8_t* Get() const { return data_; }

private:
    uint8_t* data_;
};

// The one result of a photo. Whoever claims it first decides it: the frame path when
// it starts to save a frame or meets a failure, or the caller when its wait ran out.
// Frames that arrive after the claim are ignored.
class ResultSlot final {
public:
    bool Claim() { return !claimed_.exchange(true); }
    bool Claimed() const { return claimed_.load(); }
    // After a successful Claim: stores the result and wakes the caller.
    void Deliver(int32_t result, SemaphoreHandle done);
    int32_t Result() const { return result_.load(); }

private:
    std::atomic<bool> claimed_{false};
    std::atomic<int32_t> result_{0};
};

// What a photo's wait gave: the result, and whether a save that began in time still
// runs (its thread still uses the photo's context, camera handle and semaphore).
struct Awaited {
    int32_t result;
    bool saveRunning;
};
// Waits for the photo's result for `timeoutSeconds` (below 0: for ever). When the time
// runs out, logs the time-out line and gives `timedOut`; a save that began in time is
// waited for kThreadStopTimeoutMs more and its result given when it ends by then. A save
// still running after that is no longer waited for: a save stuck on a USB or network
// file system must not hold the caller, who gets `timedOut` with saveRunning set.
Awaited AwaitResult(const Model& model, ResultSlot& slot, SemaphoreHandle done, int timeoutSeconds,
                    int32_t timedOut);
// The wait in milliseconds: seconds x 1000, kept within 32 bits (negative stays negative).
int32_t TimeoutMs(int timeoutSeconds);

// Runs `finish(photo)` on a thread of its own that nobody waits for: the rest of a
// photo whose save still runs, which waits for the save, cleans up and releases the
// photo (its lock last), so that `photo` belongs to `finish` from now on. Where no
// thread can be had, `finish` runs on the calling thread.
void FinishLater(void (*finish)(void*), void* photo);
// Photos whose rest FinishLater is still doing. Once it reads 0, all that those threads
// did is seen by the reader (the count is released after the last step).
int FinishesUnderWay();

// The caller's path, kept by the photo itself: a save that hangs outlives the call
// that named the path. Plain memory, like the context that holds it.
class KeptPath final {
public:
    KeptPath() = default;
    ~KeptPath();
    KeptPath(const KeptPath&) = delete;
    KeptPath& operator=(const KeptPath&) = delete;
    // False when there was no memory; a null path is kept as null.
    bool Keep(const char* path);
    const char* Get() const { return copy_; }

private:
    char* copy_ = nullptr;
};

// Creates the paused photo thread "PhotoProc" (priority 50, 64 KiB of stack).
ThreadControlBlock* CreatePhotoThread(ThreadProc proc, void* context);
// Sleeps `totalMs` in steps, returning early once `stop(context)` answers true.
void PauseUnless(int32_t totalMs, bool (*stop)(void*), void* context);

// Copies `src` into `dst` of `size` bytes, cut and always terminated.
void CopyText(char* dst, size_t size, Text src);

}  // namespace takephoto

// A driver log record of a photo module, with its source name and line.
#define TAKEPHOTO_LOG(level, ...) sw_log_writeWithLevel((level), takephoto::kLogSource, __LINE__, __VA_ARGS__)
