/*
 * Carries out the steps both photo modules share, and a Model table supplies what differs between
 * them. A camera search and count read an SDK's camera list through a callback, and the settle
 * rule picks which auto-exposure frame to save. Other steps build the output file name and run the
 * photo thread and its pauses. Timings and the clock sit in process-wide atomics: a test writes
 * them before a photo starts, and the photo's threads read them. A photo's single result passes
 * through a ResultSlot that the frame path and the waiting caller race to claim, and AwaitResult
 * waits on the semaphore that Deliver signals. When a save outlives that wait, FinishLater hands
 * the rest of the photo to a detached thread, and FinishesUnderWay counts how many of those are
 * still running.
 */
#include "takephoto/photo_core.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "swapi/swalloc.h"
#include "swapi/xutil.h"
#include "takephoto/takephoto.h"

namespace takephoto {

namespace {

// Null means MonotonicNow reads CLOCK_MONOTONIC; a test stores its own function here instead.
std::atomic<ClockFn> g_clock{nullptr};

// Room for a vendor text while counting: the longest field either SDK has (Huaray's
// 256 bytes); a longer text is no maker's name either way.
constexpr size_t kLongestText = 256;

// Written by a test before a photo starts, read by the photo's threads.
std::atomic<int32_t> g_triggerPeriodMs{Timings{}.triggerPeriodMs};
std::atomic<int32_t> g_pauseStepMs{Timings{}.pauseStepMs};
std::atomic<uint32_t> g_fetchTimeoutMs{Timings{}.fetchTimeoutMs};

// True when the terminated vendor text matches one of the model's vendorCount names; with a count
// of 0, nothing matches.
bool isMakerVendor(const Model& model, const char* vendor) {
    for (size_t i = 0; i < model.vendorCount; ++i) {
        if (xstrcasecmp(vendor, model.vendorNames[i]) == 0) return true;
    }
    return false;
}

}  // namespace

Timings CurrentTimings() {
    Timings t;
    t.triggerPeriodMs = g_triggerPeriodMs.load();
    t.pauseStepMs = g_pauseStepMs.load();
    t.fetchTimeoutMs = g_fetchTimeoutMs.load();
    return t;
}

void SetTimingsForTest(const Timings& timings) {
    g_triggerPeriodMs = timings.triggerPeriodMs;
    g_pauseStepMs = timings.pauseStepMs;
    g_fetchTimeoutMs = timings.fetchTimeoutMs;
}

timespec MonotonicNow() {
    if (ClockFn clock = g_clock.load()) return clock();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

void SetClockForTest(ClockFn clock) { g_clock = clock; }

// Seconds and nanoseconds are subtracted separately, so a negative nanosecond part still comes out
// right: from {1 s, 900000000 ns} to {2 s, 100000000 ns} gives 1000 - 800 = 200 ms.
int64_t ElapsedMs(const timespec& from, const timespec& to) {
    return (static_cast<int64_t>(to.tv_sec) - from.tv_sec) * 1000 +
           (static_cast<int64_t>(to.tv_nsec) - from.tv_nsec) / 1000000;
}

void CopyText(char* dst, size_t size, Text src) {
    if (size == 0) return;
    // The field is read no further than its own size or the room left before the terminator. A
    // 16-byte serial with no terminator, copied into 32 bytes, gives min(31, 16) = 16 characters
    // plus the terminator. A null source gives the empty text.
    const size_t n = src.chars != nullptr ? strnlen(src.chars, std::min(size - 1, src.bytes)) : 0;
    if (n > 0) std::memcpy(dst, src.chars, n);
    dst[n] = '\0';
}

int FindCamera(const Model& model, uint32_t count, EntryReader read, const void* list,
               const SearchOutput& out) {
    if (count == 0) {
        TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 没有相机,数量=%u!!", model.tag, count);
        return kNoCamera;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const CameraEntry e = read(list, i);
        if (!e.present) {
            TAKEPHOTO_LOG(SW_LOG_ERROR,
                          "[%s] unexpected internal error, failed to obtain camera information!!", model.tag);
            return kNoCameraInfo;
        }
        if (!e.knownType) {
            TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] unexpected internal error, unknown camera type(%u)!!",
                          model.tag, e.type);
            return kUnknownCameraType;
        }
        // The texts are copied before the vendor test, so the output always holds the entry looked
        // at last. The vendor test reads the terminated copy, not the SDK field.
        CopyText(out.vendor, out.vendorBytes, e.vendor);
        CopyText(out.model, out.nameBytes, e.model);
        CopyText(out.serial, out.nameBytes, e.serial);
        if (isMakerVendor(model, out.vendor)) return static_cast<int>(i);
    }
    TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 没有找到 \"%s\" 的相机!!", model.tag, model.vendorShown);
    return kMakerCameraNotFound;
}

int CountCameras(const Model& model, uint32_t count, EntryReader read, const void* list) {
    int found = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const CameraEntry e = read(list, i);
        // An unusable entry is skipped and not counted, whereas FindCamera stops the search at it.
        if (!e.present || !e.knownType) continue;
        // There is room for the longest vendor field plus its terminator. A longer text is cut,
        // and then it cannot equal a maker's name.
        char vendor[kLongestText + 1];
        CopyText(vendor, sizeof vendor, e.vendor);
        if (isMakerVendor(model, vendor)) ++found;
    }
    return found;
}

bool SettleSaysSave(const Model& model, SettleState& state, double exposureUs, int64_t elapsedMs) {
    TAKEPHOTO_LOG(SW_LOG_DEBUG,
                  "[%s] +++GetOneFrame+++, 等待曝光完成, ExposureTime = %.2fus, ElapsedTime = %ldms",
                  model.tag, exposureUs, static_cast<long>(elapsedMs));
    // Trace with a threshold of 50: exposures 1000, 1020, 1030 and 1035 give counts 1, 2, 3 and 4.
    // Only the fourth exceeds kSettledRunAbove, so that frame is saved. The first frame is
    // compared against 0, the starting lastExposure.
    const float difference =
        static_cast<float>(std::fabs(exposureUs - static_cast<double>(state.lastExposure)));
    const bool limitPassed = elapsedMs > kSettleLimitMs;
    if (difference <= kSettleThresholdUs) {  // false for NaN
        ++state.stableCount;
        if (limitPassed || state.stableCount > kSettledRunAbove) return true;
    } else {
        state.stableCount = 0;
        if (limitPassed) return true;
        // The run restarts at 1, counting the present frame as its first.
        state.stableCount = 1;
    }
    // Only a frame that is not saved updates the history.
    state.lastExposure = static_cast<float>(exposureUs);
    return false;
}

const char* ExtensionFor(int32_t format) {
    switch (format) {
        case PhotoFormatBmp:
            return ".bmp";
        case PhotoFormatJpg:
            return ".jpg";
        default:
            return nullptr;
    }
}

void* AllocBuffer(size_t size, int line) { return sw_alloc_object(size, kLogSource, line); }

void FreeBuffer(void* buffer, int line) { sw_free_object(buffer, kLogSource, line); }

FileName::~FileName() { FreeBuffer(owned_, __LINE__); }

bool FileName::Build(const char* path, const char* extension) {
    if (xstrcasestr(path, "left", extension) != nullptr) {
        name_ = path;
        return true;
    }
    // The extension's four characters and the terminator.
    const size_t length = std::strlen(path);
    owned_ = static_cast<char*>(AllocBuffer(length + 5, __LINE__));
    if (owned_ == nullptr) return false;
    std::memcpy(owned_, path, length);
    std::memcpy(owned_ + length, extension, std::strlen(extension) + 1);
    name_ = owned_;
    return true;
}

void ResultSlot::Deliver(int32_t result, SemaphoreHandle done) {
    // The result is stored before the signal, so the caller it wakes reads this value.
    result_.store(result);
    sw_signal_give(done);
}

int32_t TimeoutMs(int timeoutSeconds) {
    // The product is widened to 64 bits so it cannot overflow. For example, 3000000 s gives
    // 3000000000 ms, which is clamped to INT32_MAX. A negative input stays negative.
    const int64_t ms = static_cast<int64_t>(timeoutSeconds) * 1000;
    if (ms > INT32_MAX) return INT32_MAX;
    if (ms < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(ms);
}

Awaited AwaitResult(const Model& model, ResultSlot& slot, SemaphoreHandle done, int timeoutSeconds,
                    int32_t timedOut) {
    // A zero return from the wait is taken to mean the result came in time.
    if (sw_signal_wait(done, TimeoutMs(timeoutSeconds)) == 0) return {slot.Result(), false};
    // A save that began in time gets as long as a thread gets to stop, no longer: one
    // stuck on a USB or network file system must not hold the caller for ever.
    const bool saving = !slot.Claim();
    if (saving && sw_signal_wait(done, kThreadStopTimeoutMs) == 0) return {slot.Result(), false};
    TAKEPHOTO_LOG(SW_LOG_ERROR, kWaitTimedOutLog, model.tag);
    return {timedOut, saving};
}

namespace {

// This counts photos whose rest is queued or running in FinishLater.
std::atomic<int> g_finishing{0};

struct Finish {
    void (*finish)(void*);
    void* photo;
};

void* runFinish(void* arg) {
    // The heap record is copied and freed before finish runs, so it is gone whatever finish does
    // with the photo.
    const Finish f = *static_cast<Finish*>(arg);
    delete static_cast<Finish*>(arg);
    f.finish(f.photo);
    g_finishing.fetch_sub(1, std::memory_order_release);
    return nullptr;
}

}  // namespace

void FinishLater(void (*finish)(void*), void* photo) {
    // The count rises before the thread exists, so FinishesUnderWay cannot read 0 while a finish
    // is still pending.
    g_finishing.fetch_add(1);
    auto* f = new (std::nothrow) Finish{finish, photo};
    pthread_attr_t attr;
    bool started = false;
    if (f != nullptr && pthread_attr_init(&attr) == 0) {
        pthread_t thread;
        started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                  pthread_create(&thread, &attr, runFinish, f) == 0;
        pthread_attr_destroy(&attr);
    }
    // If the record, the attributes or the thread cannot be had, finish runs here synchronously.
    if (started) return;
    delete f;
    finish(photo);  // the caller waits for the save after all: nothing is left behind
    g_finishing.fetch_sub(1, std::memory_order_release);
}

int FinishesUnderWay() { return g_finishing.load(std::memory_order_acquire); }

KeptPath::~KeptPath() { std::free(copy_); }

bool KeptPath::Keep(const char* path) {
    // The earlier copy is freed first, so calling Keep again does not leak it. After a failed
    // strdup, Get gives null.
    std::free(copy_);
    copy_ = nullptr;
    if (path == nullptr) return true;
    copy_ = strdup(path);
    return copy_ != nullptr;
}

ThreadControlBlock* CreatePhotoThread(ThreadProc proc, void* context) {
    return sw_thrd_create(kThreadName, kThreadPriority, kThreadStackBytes, proc, context, nullptr);
}

void PauseUnless(int32_t totalMs, bool (*stop)(void*), void* context) {
    const Timings t = CurrentTimings();
    // A step of 0 or below becomes 1 ms, so the loop always advances.
    const int32_t step = t.pauseStepMs > 0 ? t.pauseStepMs : 1;
    // With totalMs 250 and a step of 100, the sleeps are 100, 100 and 50. Stop is checked before
    // each sleep but not after the last one. A totalMs of 0 or below does not sleep at all.
    for (int32_t waited = 0; waited < totalMs; waited += step) {
        if (stop(context)) return;
        sw_thrd_delay(totalMs - waited < step ? totalMs - waited : step);
    }
}

}  // namespace takephoto
