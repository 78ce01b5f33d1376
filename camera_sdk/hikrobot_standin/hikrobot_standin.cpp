// The Hikrobot SDK stand-in: simulated cameras behind the SDK's calls. Frames of the
// camera's delivery thread wait in a short queue per handle until fetched; a software
// trigger yields a frame only in trigger mode 1 with source 7 (software), as a real
// camera would. Encoding goes to BMP or JPEG in the caller's buffer, which must hold it.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "MvCameraControl.h"
#include "camera_sdk/hikrobot_standin/hikrobot_control.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// What a handle of the SDK points to.
struct StandinCamera {
    // Taken from this thread's last enumeration when the handle is created, and shared with the
    // SDK state's camera list.
    std::shared_ptr<camsim::Camera> camera;
    std::mutex mu;  // guards the fields below; never held while the delivery thread is joined
    // Notified when a frame is queued and when grabbing stops, so a waiting GetImageBuffer wakes
    // up in either case.
    std::condition_variable frameReady;
    bool open = false;
    bool grabbing = false;
    // Holds only TriggerMode and TriggerSource, because SetEnumValue rejects any other feature. A
    // later set of the same feature overwrites the earlier value.
    std::map<std::string, uint32_t> enums;
    // Filled on the delivery thread through queueFrame, drained by GetImageBuffer, and cleared by
    // stopDelivery.
    std::deque<camsim::Frame> queue;
};

}  // namespace

namespace {

using hikrobot_standin::Call;

// Built on first use, then shared by every handle and by the control functions below.
camsim::SdkState& sdk() {
    static camsim::SdkState state;
    return state;
}

// What this SDK keeps beside the cameras and handles.
struct Extra {
    std::mutex mu;
    // Keyed by the address handed out as pBufAddr. Keeping the Frame here keeps the data that
    // address points into alive until FreeImageBuffer erases the entry.
    std::map<const uint8_t*, camsim::Frame> outstanding;  // fetched, not handed back
    // Initialize calls minus Finalize calls. Nested pairs work, because the SDK counts as
    // initialised while the depth is above 0.
    int initDepth = 0;
    hikrobot_standin::SaveRequest lastSave;
};

Extra& extra() {
    static Extra e;
    return e;
}

// Extra milliseconds added after SetCommandValue and SaveImageEx3, set by SetCallDelay and read on
// each call.
std::atomic<int> g_triggerDelayMs{0};
std::atomic<int> g_saveDelayMs{0};

// Per thread: EnumDevices hands out pointers into this vector, and CreateHandle accepts only those
// pointers, so enumeration and handle creation must happen on the same thread. A new enumeration
// on that thread invalidates the earlier pointers.
thread_local std::vector<MV_CC_DEVICE_INFO> t_entries;
// Runs parallel to t_entries: element i is the camera behind entry i.
thread_local std::vector<std::shared_ptr<camsim::Camera>> t_listed;

// Nonzero when an injected failure is due for this call.
int injected(Call call) { return sdk().Injected(static_cast<int>(call)); }

void logCall(std::string line) { sdk().Log(std::move(line)); }

// A null feature name is logged as "(null)" instead of a std::string being built from nullptr.
std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

// Takes extra().mu, so it must not be called while that mutex is already held.
bool initialised() {
    std::lock_guard lk(extra().mu);
    return extra().initDepth > 0;
}

StandinCamera* cam(void* handle) { return static_cast<StandinCamera*>(handle); }

// 0 when the SDK is initialised and `h` is a live handle; else the code to return.
int checkHandle(void* h) {
    if (!initialised()) return hikrobot_standin::kErrNotInitialised;
    return sdk().IsLive(h) ? 0 : hikrobot_standin::kErrHandle;
}

// As checkHandle, and the camera must be open.
int checkOpen(void* h) {
    // The camera's own mutex is held only to read the open flag.
    if (int rc = checkHandle(h)) return rc;
    std::lock_guard lk(cam(h)->mu);
    return cam(h)->open ? 0 : hikrobot_standin::kErrState;
}

// As the SDK fills its fixed-size fields: terminated only when shorter than the field.
template <size_t N>
void copyText(unsigned char (&dst)[N], const std::string& src) {
    // Zeroing first terminates any shorter text. A longer text keeps only its first N bytes.
    std::memset(dst, 0, N);
    std::memcpy(dst, src.data(), std::min(src.size(), N));
}

bool listed(const camsim::CameraSpec& s, unsigned mask) {
    // For example, a GigE camera with mask MV_USB_DEVICE is left out, while a mask holding both
    // bits lists cameras of both kinds.
    if (s.type == MV_GIGE_DEVICE || s.type == MV_USB_DEVICE) return (mask & s.type) != 0;
    return true;  // an unexpected transport is reported whatever the mask
}

bool isGige(const StandinCamera* h) { return h->camera->Spec().type == MV_GIGE_DEVICE; }

// Both features must have been set to these values. A handle that never set them does not trigger.
bool softwareTriggered(const StandinCamera& h) {
    auto is = [&](const char* feature, uint32_t value) {
        auto it = h.enums.find(feature);
        return it != h.enums.end() && it->second == value;
    };
    return is("TriggerMode", 1) && is("TriggerSource", 7);
}

// Runs on the camera's delivery thread. With frames 1 to 4 queued, frame 5 drops frame 1 and
// leaves 2 to 5. Waiters are notified after the lock is released.
void queueFrame(StandinCamera* h, camsim::Frame& f) {
    {
        std::lock_guard lk(h->mu);
        if (h->queue.size() >= hikrobot_standin::kFrameQueueDepth) h->queue.pop_front();
        h->queue.push_back(std::move(f));
    }
    h->frameReady.notify_all();
}

// Grabbing is cleared and waiters are woken first, so a blocked GetImageBuffer returns
// MV_E_NODATA. StopDelivery then runs without the mutex, and the queue is cleared only after it
// returns.
void stopDelivery(StandinCamera* h) {
    {
        std::lock_guard lk(h->mu);
        h->grabbing = false;
    }
    h->frameReady.notify_all();
    h->camera->StopDelivery();
    std::lock_guard lk(h->mu);
    h->queue.clear();
}

// Target of stb's write callback: the caller's buffer, its capacity, the bytes written so far, and
// an overflow flag that stays set once raised.
struct Sink {
    uint8_t* dst;
    uint32_t capacity;
    uint32_t length;
    bool overflow;
};

void appendToSink(void* context, void* data, int size) {
    auto* s = static_cast<Sink*>(context);
    // The sum is done in 64 bits so it cannot wrap. With capacity 100, length 90 and a chunk of 20
    // bytes, the flag is set and the chunk and all later chunks are dropped.
    if (s->overflow || size < 0 ||
        static_cast<uint64_t>(s->length) + static_cast<uint32_t>(size) > s->capacity) {
        s->overflow = true;
        return;
    }
    std::memcpy(s->dst + s->length, data, static_cast<size_t>(size));
    s->length += static_cast<uint32_t>(size);
}

// Called before the request is validated, so LastSave also shows requests that are then rejected.
void rememberSave(const MV_SAVE_IMAGE_PARAM_EX3& p) {
    hikrobot_standin::SaveRequest r;
    r.srcLength = p.nDataLen;
    r.pixelType = static_cast<uint64_t>(p.enPixelType);
    r.width = p.nWidth;
    r.height = p.nHeight;
    r.dstBufferSize = p.nBufferSize;
    r.imageType = static_cast<uint32_t>(p.enImageType);
    r.jpegQuality = p.nJpgQuality;
    r.methodValue = p.iMethodValue;
    std::lock_guard lk(extra().mu);
    // A frame number is recorded only when pData is the exact start of a buffer that was fetched
    // and not yet freed.
    if (auto it = extra().outstanding.find(p.pData); it != extra().outstanding.end())
        r.frameNumber = static_cast<uint32_t>(it->second.number);
    extra().lastSave = r;
}

}  // namespace

extern "C" {

int MV_CC_Initialize(void) {
    // Logging comes before injection, so calls that fail also show up in Calls().
    logCall("Initialize");
    if (int rc = injected(Call::Initialize)) return rc;
    std::lock_guard lk(extra().mu);
    ++extra().initDepth;
    return 0;
}

int MV_CC_Finalize(void) {
    logCall("Finalize");
    if (int rc = injected(Call::Finalize)) return rc;
    std::lock_guard lk(extra().mu);
    // An unmatched Finalize leaves the depth at 0 and reports kErrNotInitialised.
    if (extra().initDepth <= 0) return hikrobot_standin::kErrNotInitialised;
    --extra().initDepth;
    return 0;
}

int MV_CC_EnumDevices(unsigned int nTLayerType, MV_CC_DEVICE_INFO_LIST* list) {
    logCall("EnumDevices " + std::to_string(nTLayerType));
    if (int rc = injected(Call::EnumDevices)) return rc;
    if (!initialised()) return hikrobot_standin::kErrNotInitialised;
    if (list == nullptr) return hikrobot_standin::kErrParameter;
    // Zeroing the list leaves every slot past nDeviceNum null.
    std::memset(list, 0, sizeof *list);
    t_entries.clear();
    t_listed.clear();
    const auto cameras = sdk().Cameras();
    t_entries.reserve(cameras.size());
    for (const auto& c : cameras) {
        const camsim::CameraSpec& s = c->Spec();
        // Once MV_MAX_DEVICE_NUM entries are listed, every later camera is skipped.
        if (!listed(s, nTLayerType) || t_entries.size() == MV_MAX_DEVICE_NUM) continue;
        MV_CC_DEVICE_INFO e{};
        e.nTLayerType = s.type;
        if (s.type == MV_USB_DEVICE) {
            MV_USB3_DEVICE_INFO& id = e.SpecialInfo.stUsb3VInfo;
            copyText(id.chManufacturerName, s.vendor);
            copyText(id.chModelName, s.model);
            copyText(id.chSerialNumber, s.serial);
            copyText(id.chUserDefinedName, s.userName);
        } else {
            MV_GIGE_DEVICE_INFO& id = e.SpecialInfo.stGigEInfo;
            copyText(id.chManufacturerName, s.vendor);
            copyText(id.chModelName, s.model);
            copyText(id.chSerialNumber, s.serial);
            copyText(id.chUserDefinedName, s.userName);
        }
        t_entries.push_back(e);
        t_listed.push_back(c);
    }
    for (size_t i = 0; i < t_entries.size(); ++i)
        list->pDeviceInfo[i] = t_listed[i]->Spec().listedWithoutInfo ? nullptr : &t_entries[i];
    list->nDeviceNum = static_cast<unsigned int>(t_entries.size());
    return 0;
}

int MV_CC_CreateHandleWithoutLog(void** handle, const MV_CC_DEVICE_INFO* device) {
    logCall("CreateHandleWithoutLog");
    if (int rc = injected(Call::CreateHandle)) return rc;
    if (!initialised()) return hikrobot_standin::kErrNotInitialised;
    if (handle == nullptr || device == nullptr) return hikrobot_standin::kErrParameter;
    // Matched by address, not by content, so a copy of a listed entry is rejected with
    // kErrParameter.
    const auto it = std::find_if(t_entries.begin(), t_entries.end(),
                                 [&](const MV_CC_DEVICE_INFO& e) { return &e == device; });
    if (it == t_entries.end()) return hikrobot_standin::kErrParameter;
    auto* h = new StandinCamera;
    h->camera = t_listed[static_cast<size_t>(it - t_entries.begin())];
    // Registered so that IsLive accepts it in checkHandle.
    sdk().AddHandle(h);
    *handle = h;
    return 0;
}

int MV_CC_OpenDevice(void* handle, unsigned int accessMode, unsigned short switchoverKey) {
    logCall("OpenDevice " + std::to_string(accessMode) + " " + std::to_string(switchoverKey));
    if (int rc = injected(Call::OpenDevice)) return rc;
    if (int rc = checkHandle(handle)) return rc;
    StandinCamera* h = cam(handle);
    std::lock_guard lk(h->mu);
    if (h->open) return hikrobot_standin::kErrState;
    // A camera that TryOpen refuses gives kErrBusy and leaves the handle closed.
    if (!h->camera->TryOpen()) return hikrobot_standin::kErrBusy;
    h->open = true;
    return 0;
}

int MV_USB_SetTransferWays(void* handle, unsigned int ways) {
    logCall("SetTransferWays " + std::to_string(ways));
    if (int rc = injected(Call::SetTransferWays)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    // Succeeds only on a USB camera with a nonzero value for ways.
    return isGige(cam(handle)) || ways == 0 ? hikrobot_standin::kErrParameter : 0;
}

int MV_CC_GetOptimalPacketSize(void* handle) {
    logCall("GetOptimalPacketSize");
    if (int rc = injected(Call::GetOptimalPacketSize)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    if (!isGige(cam(handle))) return hikrobot_standin::kErrState;
    // The packet size itself is the return value. It is told apart from a failure by sign, because
    // the codes above 0x80000000 are negative as int.
    return static_cast<int>(cam(handle)->camera->Spec().packetSize);
}

int MV_CC_SetIntValueEx(void* handle, const char* feature, int64_t value) {
    logCall("SetIntValueEx " + text(feature) + " " + std::to_string(value));
    if (int rc = injected(Call::SetIntValue)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    // Only GevSCPSPacketSize on a GigE camera is accepted, and the value is checked but never
    // stored.
    if (feature == nullptr || std::strcmp(feature, "GevSCPSPacketSize") != 0 || !isGige(cam(handle)))
        return hikrobot_standin::kErrUnknownFeature;
    return value > 0 ? 0 : hikrobot_standin::kErrParameter;
}

int MV_CC_GetIntValueEx(void* handle, const char* feature, MVCC_INTVALUE_EX* value) {
    logCall("GetIntValueEx " + text(feature));
    if (int rc = injected(Call::GetIntValue)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    if (value == nullptr) return hikrobot_standin::kErrParameter;
    if (feature == nullptr || std::strcmp(feature, "PayloadSize") != 0)
        return hikrobot_standin::kErrUnknownFeature;
    const camsim::CameraSpec& s = cam(handle)->camera->Spec();
    *value = MVCC_INTVALUE_EX{};
    // The payload is FrameBytes of the spec, padding included. The maximum equals the current
    // value.
    value->nCurValue =
        static_cast<int64_t>(camsim::FrameBytes(s.pixelType, s.width, s.height, s.paddingX, s.paddingY));
    value->nMax = value->nCurValue;
    value->nInc = 1;
    return 0;
}

int MV_CC_SetEnumValue(void* handle, const char* feature, unsigned int value) {
    logCall("SetEnumValue " + text(feature) + " " + std::to_string(value));
    if (int rc = injected(Call::SetEnumValue)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    if (feature == nullptr ||
        (std::strcmp(feature, "TriggerMode") != 0 && std::strcmp(feature, "TriggerSource") != 0))
        return hikrobot_standin::kErrUnknownFeature;
    std::lock_guard lk(cam(handle)->mu);
    cam(handle)->enums[feature] = value;
    return 0;
}

int MV_CC_GetExposureAutoMode(void* handle, MVCC_ENUMVALUE* value) {
    logCall("GetExposureAutoMode");
    if (int rc = injected(Call::GetExposureAutoMode)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    if (value == nullptr) return hikrobot_standin::kErrParameter;
    value->nCurValue = cam(handle)->camera->Spec().autoExposure ? 2u : 0u;  // off, or continuous
    value->nSupportedNum = 3;
    return 0;
}

int MV_CC_GetExposureTime(void* handle, MVCC_FLOATVALUE* value) {
    logCall("GetExposureTime");
    if (int rc = injected(Call::GetExposureTime)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    if (value == nullptr) return hikrobot_standin::kErrParameter;
    // Reads the camera's current exposure on every call.
    value->fCurValue = static_cast<float>(cam(handle)->camera->CurrentExposure());
    return 0;
}

int MV_CC_GetFloatValue(void* handle, const char* feature, MVCC_FLOATVALUE* value) {
    logCall("GetFloatValue " + text(feature));
    if (int rc = injected(Call::GetFloatValue)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    if (value == nullptr) return hikrobot_standin::kErrParameter;
    if (feature == nullptr || std::strcmp(feature, "ExposureTime") != 0)
        return hikrobot_standin::kErrUnknownFeature;
    value->fCurValue = static_cast<float>(cam(handle)->camera->CurrentExposure());
    return 0;
}

int MV_CC_SetCommandValue(void* handle, const char* feature) {
    logCall("SetCommandValue " + text(feature));
    if (int rc = injected(Call::SetCommandValue)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    if (feature == nullptr || std::strcmp(feature, "TriggerSoftware") != 0)
        return hikrobot_standin::kErrUnknownFeature;
    StandinCamera* h = cam(handle);
    {
        std::lock_guard lk(h->mu);
        // Triggering needs grabbing. Outside software trigger mode the trigger still returns 0 but
        // yields no frame.
        if (!h->grabbing) return hikrobot_standin::kErrState;
        if (softwareTriggered(*h)) h->camera->Trigger();
    }
    // The stall comes after the mutex is released, so the delay does not block delivery or other
    // calls on the handle.
    sdk().Stall(g_triggerDelayMs);
    return 0;
}

int MV_CC_StartGrabbing(void* handle) {
    logCall("StartGrabbing");
    if (int rc = injected(Call::StartGrabbing)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    StandinCamera* h = cam(handle);
    std::lock_guard lk(h->mu);
    // StartDelivery runs under h->mu, so a frame delivered before this call returns waits in
    // queueFrame until the lock is released.
    if (h->grabbing || !h->camera->StartDelivery([h](camsim::Frame& f) { queueFrame(h, f); }))
        return hikrobot_standin::kErrState;
    h->grabbing = true;
    return 0;
}

int MV_CC_StopGrabbing(void* handle) {
    logCall("StopGrabbing");
    if (int rc = injected(Call::StopGrabbing)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    StandinCamera* h = cam(handle);
    {
        std::lock_guard lk(h->mu);
        // The mutex is released before stopDelivery, which takes it itself.
        if (!h->grabbing) return hikrobot_standin::kErrState;
    }
    stopDelivery(h);
    return 0;
}

int MV_CC_GetImageBuffer(void* handle, MV_FRAME_OUT* frame, unsigned int timeoutMs) {
    logCall("GetImageBuffer " + std::to_string(timeoutMs));
    if (int rc = injected(Call::GetImageBuffer)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    if (frame == nullptr) return hikrobot_standin::kErrParameter;
    StandinCamera* h = cam(handle);
    camsim::Frame f;
    {
        std::unique_lock lk(h->mu);
        if (!h->grabbing) return hikrobot_standin::kErrState;
        // Wakes on a queued frame, on grabbing being cleared, or on the timeout. Only a non-empty
        // queue yields a frame, so a stop with nothing queued also gives MV_E_NODATA.
        if (!h->frameReady.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                    [&] { return !h->queue.empty() || !h->grabbing; }) ||
            h->queue.empty())
            return static_cast<int>(MV_E_NODATA);
        f = std::move(h->queue.front());
        h->queue.pop_front();
    }
    // Points into the frame's data, which the outstanding map keeps alive until the buffer is
    // handed back.
    frame->pBufAddr = f.data.get();
    frame->stFrameInfo.nWidth = static_cast<unsigned short>(f.width);
    frame->stFrameInfo.nHeight = static_cast<unsigned short>(f.height);
    frame->stFrameInfo.enPixelType = static_cast<MvGvspPixelType>(f.pixelType);
    frame->stFrameInfo.nFrameNum = static_cast<unsigned int>(f.number);
    frame->stFrameInfo.nFrameLen = static_cast<unsigned int>(f.length);
    // h->mu is already released here, so the two mutexes are never held together.
    std::lock_guard lk(extra().mu);
    extra().outstanding.emplace(frame->pBufAddr, std::move(f));
    return 0;
}

int MV_CC_FreeImageBuffer(void* handle, MV_FRAME_OUT* frame) {
    logCall("FreeImageBuffer");
    // An SDK call may well reach a cancellation point (a log write, a wait): a thread
    // with a cancellation pending ends here, as it would in the SDK.
    pthread_testcancel();
    if (int rc = injected(Call::FreeImageBuffer)) return rc;
    // Only a live handle is needed, not an open one. Outstanding buffers are kept across all
    // handles, so any live handle can hand back any fetched buffer.
    if (int rc = checkHandle(handle)) return rc;
    if (frame == nullptr) return hikrobot_standin::kErrParameter;
    std::lock_guard lk(extra().mu);
    // An unknown or already freed address gives kErrParameter, so a second free of the same buffer
    // fails.
    return extra().outstanding.erase(frame->pBufAddr) != 0 ? 0 : hikrobot_standin::kErrParameter;
}

int MV_CC_SaveImageEx3(void* handle, MV_SAVE_IMAGE_PARAM_EX3* p) {
    logCall("SaveImageEx3");
    if (int rc = injected(Call::SaveImage)) return rc;
    // Only a live handle is needed, because encoding works on the caller's data alone.
    if (int rc = checkHandle(handle)) return rc;
    if (p == nullptr || p->pData == nullptr || p->pImageBuffer == nullptr)
        return hikrobot_standin::kErrParameter;
    rememberSave(*p);
    const auto pixelType = static_cast<uint32_t>(p->enPixelType);
    // Keeping the width at or below INT_MAX/3 keeps a row of 3-byte pixels within an int for stb.
    // The JPEG quality must be between 1 and 100 only for JPEG output.
    if (camsim::BytesPerPixel(pixelType) == 0 || p->nWidth == 0 || p->nHeight == 0 ||
        p->nWidth > INT_MAX / 3 || p->nHeight > INT_MAX ||
        p->nDataLen < camsim::FrameBytes(pixelType, p->nWidth, p->nHeight, 0, 0) ||
        (p->enImageType != MV_Image_Bmp && p->enImageType != MV_Image_Jpeg) ||
        (p->enImageType == MV_Image_Jpeg && (p->nJpgQuality < 1 || p->nJpgQuality > 100)))
        return hikrobot_standin::kErrParameter;
    const int w = static_cast<int>(p->nWidth), h = static_cast<int>(p->nHeight);
    // For a 2448x2048 frame this is 2448 × 2048 × 3 = 15,040,512 bytes.
    std::vector<uint8_t> rgb(static_cast<size_t>(p->nWidth) * p->nHeight * 3);
    // Every pixel type is first converted to three-channel RGB with no padding, which both
    // encoders take.
    camsim::ConvertToRgb8(pixelType, p->pData, p->nWidth, p->nHeight, 0, rgb.data());
    Sink sink{p->pImageBuffer, p->nBufferSize, 0, false};
    const int ok = p->enImageType == MV_Image_Bmp
                       ? stbi_write_bmp_to_func(appendToSink, &sink, w, h, 3, rgb.data())
                       : stbi_write_jpg_to_func(appendToSink, &sink, w, h, 3, rgb.data(),
                                                static_cast<int>(p->nJpgQuality));
    // Overflow is checked before stb's result, so a buffer that is too small reports
    // kErrBufferTooSmall even when stb reports success.
    if (sink.overflow) return hikrobot_standin::kErrBufferTooSmall;
    if (ok == 0) return hikrobot_standin::kErrParameter;
    // The length is set only on success.
    p->nImageLen = sink.length;
    sdk().Stall(g_saveDelayMs);
    return 0;
}

int MV_CC_CloseDevice(void* handle) {
    logCall("CloseDevice");
    if (int rc = injected(Call::CloseDevice)) return rc;
    if (int rc = checkOpen(handle)) return rc;
    StandinCamera* h = cam(handle);
    // Delivery stops before the open flag is cleared, so no frame is queued on a closed handle.
    stopDelivery(h);
    {
        std::lock_guard lk(h->mu);
        h->open = false;
    }
    h->camera->Close();
    return 0;
}

int MV_CC_DestroyHandle(void* handle) {
    logCall("DestroyHandle");
    if (int rc = injected(Call::DestroyHandle)) return rc;
    if (int rc = checkHandle(handle)) return rc;
    StandinCamera* h = cam(handle);
    // Removed from the live set first, so later calls on this handle get kErrHandle. It is then
    // stopped, closed if it was open, and freed.
    sdk().RemoveHandle(h);
    stopDelivery(h);
    bool wasOpen;
    {
        std::lock_guard lk(h->mu);
        wasOpen = h->open;
    }
    if (wasOpen) h->camera->Close();
    delete h;
    return 0;
}

}  // extern "C"

namespace hikrobot_standin {

// Fetched buffers no longer count as outstanding, so handing one back afterwards gives
// kErrParameter.
void Reset() {
    sdk().Reset();
    g_triggerDelayMs = 0;
    g_saveDelayMs = 0;
    std::lock_guard lk(extra().mu);
    extra().outstanding.clear();
    extra().initDepth = 0;
    extra().lastSave = SaveRequest{};
}

std::shared_ptr<camsim::Camera> AddCamera(camsim::CameraSpec spec) {
    return sdk().AddCamera(std::move(spec));
}

void Inject(Call call, int code, int skip, int times) {
    sdk().Inject(static_cast<int>(call), code, skip, times);
}

void SetCallDelay(Call call, int ms) {
    // Only these two calls take a delay. For any other call this does nothing.
    if (call == Call::SetCommandValue) g_triggerDelayMs = ms;
    if (call == Call::SaveImage) g_saveDelayMs = ms;
}

std::vector<std::string> Calls() { return sdk().Calls(); }

std::vector<camsim::LoggedCall> TimedCalls() { return sdk().CallLog(); }

std::vector<camsim::StallRecord> Stalls() { return sdk().Stalls(); }

int LiveHandles() { return sdk().LiveHandles(); }

int InitialiseDepth() {
    std::lock_guard lk(extra().mu);
    return extra().initDepth;
}

int OutstandingFrames() {
    std::lock_guard lk(extra().mu);
    return static_cast<int>(extra().outstanding.size());
}

SaveRequest LastSave() {
    std::lock_guard lk(extra().mu);
    return extra().lastSave;
}

}  // namespace hikrobot_standin
