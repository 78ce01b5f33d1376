#include "camera_sdk/sim/sim_camera.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace camsim {

// spec_ is declared before currentExposure_, so exposureOf reads an initialised spec and
// CurrentExposure reports frame 1's exposure before any frame.
Camera::Camera(CameraSpec spec) : spec_(std::move(spec)), currentExposure_(exposureOf(1)) {}

// The delivery thread uses this object, so it is joined before the members go away.
Camera::~Camera() { StopDelivery(); }

bool Camera::TryOpen() {
    std::lock_guard lk(mu_);
    // A second open fails while the camera is held; Close clears the flag whoever opened it.
    if (open_) return false;
    open_ = true;
    return true;
}

void Camera::Close() {
    std::lock_guard lk(mu_);
    open_ = false;
}

bool Camera::StartDelivery(Sink sink) {
    std::lock_guard lk(mu_);
    if (delivering_) return false;
    delivering_ = true;
    // Each session starts clean: old triggers are dropped and frame numbers count from 1 again.
    stopRequested_ = false;
    pendingTriggers_ = 0;
    frameNumber_ = 0;
    try {
        thread_ = std::thread(&Camera::deliveryLoop, this, std::move(sink));
    } catch (const std::system_error&) {
        // Rolled back when the thread cannot be created, so a later StartDelivery may try again.
        delivering_ = false;
        return false;
    }
    return true;
}

void Camera::StopDelivery() {
    std::thread t;
    {
        std::lock_guard lk(mu_);
        if (!delivering_) return;
        stopRequested_ = true;
        pendingTriggers_ = 0;
        // The thread is taken out under the lock but joined outside it, because the loop needs mu_
        // to see stopRequested_. delivering_ stays true until the join ends, so a StartDelivery in
        // between returns false.
        t = std::move(thread_);
    }
    cv_.notify_all();
    t.join();
    std::lock_guard lk(mu_);
    delivering_ = false;
}

bool Camera::Delivering() const {
    std::lock_guard lk(mu_);
    return delivering_;
}

bool Camera::Trigger() {
    {
        std::lock_guard lk(mu_);
        // triggers_ counts each accepted trigger; pendingTriggers_ grows only for a camera that
        // delivers, so a silent camera never wakes the loop.
        if (!delivering_ || stopRequested_) return false;
        ++triggers_;
        if (spec_.deliversFrames) ++pendingTriggers_;
    }
    cv_.notify_all();
    return true;
}

double Camera::CurrentExposure() const {
    std::lock_guard lk(mu_);
    return currentExposure_;
}

uint64_t Camera::Triggers() const {
    std::lock_guard lk(mu_);
    return triggers_;
}

uint64_t Camera::FramesDone() const {
    std::lock_guard lk(mu_);
    return framesDone_;
}

std::vector<std::chrono::steady_clock::time_point> Camera::FrameStarts() const {
    std::lock_guard lk(mu_);
    return frameStarts_;
}

bool Camera::WaitFramesDone(uint64_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return framesDone_ >= n; });
}

double Camera::exposureOf(uint64_t frameNumber) const {
    const auto& e = spec_.exposures;
    if (e.empty()) return 0.0;
    const uint64_t i = frameNumber - 1;
    // With exposures {100, 200, 300}, frame 5 gives i = 4: cycling picks 200, otherwise the last
    // value 300.
    return spec_.cycleExposures ? e[i % e.size()] : e[std::min<uint64_t>(i, e.size() - 1)];
}

Frame Camera::makeFrame(uint64_t frameNumber) const {
    Frame f;
    f.length = FrameBytes(spec_.pixelType, spec_.width, spec_.height, spec_.paddingX, spec_.paddingY);
    f.data = std::make_unique<uint8_t[]>(f.length);
    FillFrame(spec_.pixelType, spec_.width, spec_.height, spec_.paddingX, spec_.paddingY, frameNumber,
              f.data.get());
    f.number = frameNumber;
    // Only the reported size changes; the buffer is sized and filled with the real width and
    // height.
    f.width = spec_.claimedWidth != 0 ? spec_.claimedWidth : spec_.width;
    f.height = spec_.claimedHeight != 0 ? spec_.claimedHeight : spec_.height;
    f.pixelType = spec_.pixelType;
    f.paddingX = spec_.paddingX;
    f.paddingY = spec_.paddingY;
    f.exposure = exposureOf(frameNumber);
    return f;
}

void Camera::deliveryLoop(Sink sink) {
    std::unique_lock lk(mu_);
    for (;;) {
        cv_.wait(lk, [&] { return stopRequested_ || pendingTriggers_ > 0; });
        if (stopRequested_) return;
        // Read-out: a stop cuts it short and the frame is lost.
        if (cv_.wait_for(lk, std::chrono::milliseconds(spec_.readoutMs), [&] { return stopRequested_; }))
            return;
        // The trigger is used up only after a full read-out.
        --pendingTriggers_;
        // Frames of a burst are on their way once the first is: a stop waits for them.
        for (uint32_t k = 0; k < std::max<uint32_t>(spec_.framesPerTrigger, 1); ++k) {
            if (k > 0) {
                lk.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(spec_.readoutMs));
                lk.lock();
            }
            deliverOne(lk, sink);
        }
    }
}

void Camera::deliverOne(std::unique_lock<std::mutex>& lk, const Sink& sink) {
    // The number is taken under the lock; the frame is built without it, so Trigger and the
    // getters are not held up.
    const uint64_t number = ++frameNumber_;
    lk.unlock();
    Frame frame = makeFrame(number);
    lk.lock();
    currentExposure_ = frame.exposure;
    frameStarts_.push_back(std::chrono::steady_clock::now());
    lk.unlock();
    // The sink runs unlocked, so it may call Trigger or the getters; framesDone_ then rises and
    // wakes WaitFramesDone.
    sink(frame);
    lk.lock();
    ++framesDone_;
    cv_.notify_all();
}

void FailureTable::Inject(int call, int code, int skip, int times) {
    std::lock_guard lk(mu_);
    entries_.push_back({call, code, skip, times});
}

int FailureTable::Next(int call) {
    std::lock_guard lk(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // The first live entry for the call decides; entries with times 0 are passed over.
        if (it->call != call || it->times == 0) continue;
        if (it->skip > 0) {
            --it->skip;
            return 0;
        }
        const int code = it->code;
        // A negative times never counts down. Inject(c, -5, 2, 1) makes calls 1 and 2 succeed,
        // call 3 return -5 and call 4 succeed. The loop returns right after erase, so the
        // invalidated iterator is not used.
        if (it->times > 0 && --it->times == 0) entries_.erase(it);
        return code;
    }
    return 0;
}

void FailureTable::Clear() {
    std::lock_guard lk(mu_);
    entries_.clear();
}

std::shared_ptr<Camera> SdkState::AddCamera(CameraSpec spec) {
    auto camera = std::make_shared<Camera>(std::move(spec));
    std::lock_guard lk(mu_);
    cameras_.push_back(camera);
    return camera;
}

std::vector<std::shared_ptr<Camera>> SdkState::Cameras() const {
    std::lock_guard lk(mu_);
    return cameras_;
}

void SdkState::AddHandle(const void* handle) {
    std::lock_guard lk(mu_);
    handles_.push_back(handle);
}

bool SdkState::RemoveHandle(const void* handle) {
    std::lock_guard lk(mu_);
    const auto it = std::find(handles_.begin(), handles_.end(), handle);
    // A null handle is never live.
    if (handle == nullptr || it == handles_.end()) return false;
    handles_.erase(it);
    return true;
}

bool SdkState::IsLive(const void* handle) const {
    std::lock_guard lk(mu_);
    return handle != nullptr && std::find(handles_.begin(), handles_.end(), handle) != handles_.end();
}

int SdkState::LiveHandles() const {
    std::lock_guard lk(mu_);
    return static_cast<int>(handles_.size());
}

void SdkState::Log(std::string line) {
    // The time is taken before the lock, so waiting for the mutex does not shift it.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lk(mu_);
    calls_.push_back({std::move(line), now});
}

std::vector<std::string> SdkState::Calls() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> texts;
    texts.reserve(calls_.size());
    for (const auto& c : calls_) texts.push_back(c.text);
    return texts;
}

std::vector<LoggedCall> SdkState::CallLog() const {
    std::lock_guard lk(mu_);
    return calls_;
}

void SdkState::Stall(int ms) {
    if (ms <= 0) return;
    // Records also when the thread is ended by force in the sleep: the unwinding of
    // the cancellation runs this destructor.
    struct Recorder {
        SdkState& state;
        StallRecord record{std::chrono::steady_clock::now(), {}, false};
        ~Recorder() {
            record.ended = std::chrono::steady_clock::now();
            std::lock_guard lk(state.mu_);
            state.stalls_.push_back(record);
        }
    } recorder{*this};
    // For ms = 1500 this is {1 s, 500000000 ns}; after EINTR nanosleep resumes with the remaining
    // time left in t.
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
    recorder.record.ranOut = true;
}

std::vector<StallRecord> SdkState::Stalls() const {
    std::lock_guard lk(mu_);
    return stalls_;
}

void SdkState::Reset() {
    {
        std::lock_guard lk(mu_);
        // Handles are left as they are; failures_ has its own lock, so it is cleared outside mu_.
        cameras_.clear();
        calls_.clear();
        stalls_.clear();
    }
    failures_.Clear();
}

}  // namespace camsim
