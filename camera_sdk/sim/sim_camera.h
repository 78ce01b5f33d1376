// A simulated industrial camera for the SDK stand-ins: identity, exposure behaviour,
// frames of the test pattern, and a delivery thread that turns software triggers into
// frames after a read-out delay. What the makers' SDKs add on top (handles, features,
// callbacks or a frame queue) is each stand-in's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_sdk/sim/test_pattern.h"

namespace camsim {

struct CameraSpec {
    std::string vendor;  // maker name as the enumeration reports it
    std::string model;
    std::string serial;
    std::string userName;  // the name a user gave the camera, where the SDK reports one
    uint32_t type = 0;     // the SDK's camera or transport type code

    // Exposure: whether the camera regulates it itself, and the exposure time (µs) of
    // frame 1, 2, ...; the last value holds for later frames unless the list cycles.
    bool autoExposure = false;
    std::vector<double> exposures{5000.0};
    bool cycleExposures = false;
    std::string exposureAutoSymbol;  // the "ExposureAuto" symbol; empty: "Continuous" or "Off"

    uint32_t width = 64;
    uint32_t height = 48;
    uint32_t pixelType = kMono8;
    uint32_t paddingX = 0;       // bytes after each line
    uint32_t paddingY = 0;       // bytes after the last line
    uint32_t claimedWidth = 0;   // when not 0, frames report this width (a frame that lies)
    uint32_t claimedHeight = 0;  // likewise for the height

    int32_t readoutMs = 5;           // from the trigger to the frame
    uint32_t framesPerTrigger = 1;   // a burst: frames after the first follow even when grabbing stops
    bool deliversFrames = true;      // false: triggers are taken but no frame ever comes
    bool listedWithoutInfo = false;  // enumerated with a missing entry
    int64_t packetSize = 1500;       // optimal GigE packet size the camera reports
};

struct Frame {
    std::unique_ptr<uint8_t[]> data;
    size_t length = 0;
    uint64_t number = 0;  // counts from 1 per grabbing session
    uint32_t width = 0, height = 0, pixelType = 0, paddingX = 0, paddingY = 0;
    double exposure = 0.0;
};

class Camera final {
public:
    explicit Camera(CameraSpec spec);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    const CameraSpec& Spec() const { return spec_; }

    // Exclusive use by one handle at a time.
    bool TryOpen();
    void Close();

    // Runs on the delivery thread for each frame; no lock of the camera is held.
    using Sink = std::function<void(Frame&)>;
    // Starts the delivery thread; false when it runs already.
    bool StartDelivery(Sink sink);
    // Stops and joins it: pending triggers are dropped, and no sink call runs any more
    // once this returns. Never from the sink itself.
    void StopDelivery();
    bool Delivering() const;

    // Queues one frame; false when not delivering.
    bool Trigger();
    // Exposure time of the last frame (of frame 1 before any).
    double CurrentExposure() const;

    // What happened so far, for tests.
    uint64_t Triggers() const;
    uint64_t FramesDone() const;  // frames whose sink call returned
    // When each frame's sink call began, in order (steady clock).
    std::vector<std::chrono::steady_clock::time_point> FrameStarts() const;
    // Waits until FramesDone() reaches n.
    bool WaitFramesDone(uint64_t n, std::chrono::milliseconds timeout) const;

private:
    void deliveryLoop(Sink sink);
    void deliverOne(std::unique_lock<std::mutex>& lk, const Sink& sink);
    double exposureOf(uint64_t frameNumber) const;
    Frame makeFrame(uint64_t frameNumber) const;

    const CameraSpec spec_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool open_ = false;
    bool delivering_ = false;
    bool stopRequested_ = false;
    uint64_t pendingTriggers_ = 0;
    uint64_t triggers_ = 0;
    uint64_t framesDone_ = 0;
    std::vector<std::chrono::steady_clock::time_point> frameStarts_;
    uint64_t frameNumber_ = 0;
    double currentExposure_;
    std::thread thread_;
};

// Failures a test asks a stand-in to give: per call, a code returned after `skip`
// successful calls, `times` times (below 0: for ever).
class FailureTable final {
public:
    void Inject(int call, int code, int skip, int times);
    // 0, or the code the call is to fail with now.
    int Next(int call);
    void Clear();

private:
    struct Entry {
        int call, code, skip, times;
    };
    std::mutex mu_;
    std::vector<Entry> entries_;
};

// A call an SDK stand-in received: its text with the arguments, and when it came.
struct LoggedCall {
    std::string text;
    std::chrono::steady_clock::time_point at;
};

// A call that a test asked to take longer (as a trigger or a write that hangs): when
// the extra time began and ended, and whether it ran out or was cut short (the calling
// thread ended by force in it).
struct StallRecord {
    std::chrono::steady_clock::time_point began, ended;
    bool ranOut = false;
};

// What each SDK stand-in keeps: its cameras in the order they were plugged in, the
// handles it gave out, the failures a test asked for, and every call it received
// (one text per call with its arguments).
class SdkState final {
public:
    std::shared_ptr<Camera> AddCamera(CameraSpec spec);
    std::vector<std::shared_ptr<Camera>> Cameras() const;

    void AddHandle(const void* handle);
    // False when `handle` is not live.
    bool RemoveHandle(const void* handle);
    bool IsLive(const void* handle) const;
    int LiveHandles() const;

    void Inject(int call, int code, int skip, int times) { failures_.Inject(call, code, skip, times); }
    // 0, or the code `call` is to fail with now.
    int Injected(int call) { return failures_.Next(call); }

    void Log(std::string line);
    std::vector<std::string> Calls() const;
    std::vector<LoggedCall> CallLog() const;

    // Sleeps `ms` (nothing for 0 or less) in a cancellation point, so that a thread
    // ended by force ends in it, and records the stall either way.
    void Stall(int ms);
    std::vector<StallRecord> Stalls() const;

    // Forgets cameras, failures and calls; only while no handle is live.
    void Reset();

private:
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Camera>> cameras_;
    std::vector<const void*> handles_;
    std::vector<LoggedCall> calls_;
    std::vector<StallRecord> stalls_;
    FailureTable failures_;
};

}  // namespace camsim
