// The Huaray SDK stand-in: simulated cameras behind the SDK's calls. Frames come to the
// attached callback on the camera's delivery thread; a software trigger yields a frame
// only while the camera is set to software-triggered frame starts, as a real one would.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "IMVApi.h"
#include "camera_sdk/huaray_standin/huaray_control.h"

namespace {

// What a handle of the SDK points to.
struct StandinCamera {
    std::shared_ptr<camsim::Camera> camera;
    // A frame callback that calls back into this SDK on the same handle would block on mu while
    // the join waits for that callback to end, so StopGrabbing, Close and DestroyHandle release mu
    // before they call StopDelivery.
    std::mutex mu;  // guards the fields below; never held while the delivery thread is joined
    // Set only by IMV_Open after the camera's TryOpen succeeds, and cleared by IMV_Close; every
    // feature and grabbing call refuses with kErrNotOpen while it is false.
    bool open = false;
    // Set only after StartDelivery succeeds, and cleared under mu before the delivery thread is
    // joined, so a second StartGrabbing during the join is not refused as busy.
    bool grabbing = false;
    // IMV_AttachGrabbing stores callback and user, but only while not grabbing; IMV_StartGrabbing
    // copies them into the delivery lambda, so a later attach affects only the next start.
    IMV_FrameCallBack callback = nullptr;
    void* user = nullptr;
    // Holds the trigger features that IMV_SetEnumFeatureSymbol accepted, by name;
    // IMV_GetEnumFeatureSymbol and softwareTriggered read them back, and a feature never set
    // counts as absent.
    std::map<std::string, std::string> symbols;
};

}  // namespace

namespace {

using huaray_standin::Call;

// The state is a function-local static, so it is built on first use, whichever call or control
// function comes first.
camsim::SdkState& sdk() {
    static camsim::SdkState state;
    return state;
}

// The control functions set these options and any calling thread reads them, hence atomics; a
// delay of 0 adds no stall.
std::atomic<bool> g_listWithoutEntries{false};
std::atomic<int> g_triggerDelayMs{0};
std::atomic<int> g_convertDelayMs{0};

// What the calling thread's last enumeration listed (the SDK keeps it per caller).
thread_local std::vector<IMV_DeviceInfo> t_entries;
// Index for index beside t_entries, so the index given to IMV_CreateHandle selects from the
// calling thread's last enumeration; a thread that never enumerated has an empty list, and every
// index fails.
thread_local std::vector<std::shared_ptr<camsim::Camera>> t_listed;

// Nonzero when an injected failure is due. Each call checks this after logging and before
// validating its arguments, so an injected code is returned even for a null or bad argument.
int injected(Call call) { return sdk().Injected(static_cast<int>(call)); }

void logCall(std::string line) { sdk().Log(std::move(line)); }

bool validHandle(IMV_HANDLE h) { return sdk().IsLive(h); }

// The cast is unchecked; each call tests validHandle before it touches the struct behind the
// pointer.
StandinCamera* cam(IMV_HANDLE handle) { return static_cast<StandinCamera*>(handle); }

void copyText(char (&dst)[IMV_MAX_STRING_LENTH], const std::string& src) {
    // snprintf cuts a longer text to the field size minus one and always terminates it.
    std::snprintf(dst, sizeof dst, "%s", src.c_str());
}

// Cameras of a type the mask selects; a camera of another type code is listed always,
// as an SDK may report an entry its caller does not expect.
bool listed(const camsim::CameraSpec& s, unsigned mask) {
    // For example, a GigE camera under a mask holding only interfaceTypeUsb3 is skipped.
    if (s.type == typeGigeCamera) return (mask & interfaceTypeGige) != 0;
    if (s.type == typeU3vCamera) return (mask & interfaceTypeUsb3) != 0;
    return true;
}

std::string exposureAutoSymbol(const camsim::CameraSpec& s) {
    // A symbol set in the spec wins; with an empty one, the symbol is derived from autoExposure.
    if (!s.exposureAutoSymbol.empty()) return s.exposureAutoSymbol;
    return s.autoExposure ? "Continuous" : "Off";
}

// All three features must hold exactly these symbols; TriggerMode On with TriggerSource other than
// Software, or any of the three never set, gives false.
bool softwareTriggered(const StandinCamera& h) {
    auto is = [&](const char* feature, const char* symbol) {
        auto it = h.symbols.find(feature);
        return it != h.symbols.end() && it->second == symbol;
    };
    return is("TriggerSelector", "FrameStart") && is("TriggerSource", "Software") && is("TriggerMode", "On");
}

void deliver(IMV_FrameCallBack callback, void* user, camsim::Frame& f) {
    // With no callback attached, frames are dropped without notice.
    if (callback == nullptr) return;
    // The IMV_Frame is a local, so the pointer passed to the callback is valid only during that
    // call.
    IMV_Frame frame{};
    frame.pData = f.data.get();
    frame.frameInfo.blockId = f.number;
    frame.frameInfo.width = f.width;
    frame.frameInfo.height = f.height;
    frame.frameInfo.size = static_cast<unsigned int>(f.length);
    frame.frameInfo.pixelFormat = static_cast<IMV_EPixelType>(f.pixelType);
    frame.frameInfo.paddingX = f.paddingX;
    frame.frameInfo.paddingY = f.paddingY;
    callback(&frame, user);
}

}  // namespace

extern "C" {

int IMV_EnumDevices(IMV_DeviceList* list, unsigned int interfaceMask) {
    // Logging comes before the injection check, so failed calls appear in Calls() too.
    logCall("EnumDevices " + std::to_string(interfaceMask));
    if (int rc = injected(Call::EnumDevices)) return rc;
    if (list == nullptr) return huaray_standin::kErrInvalidParameter;
    // The entry list is rebuilt on each call, and pDevInfo points into this thread's vector, so it
    // stays valid until the same thread enumerates again.
    t_entries.clear();
    t_listed.clear();
    for (const auto& c : sdk().Cameras()) {
        if (!listed(c->Spec(), interfaceMask)) continue;
        IMV_DeviceInfo e{};
        e.nCameraType = static_cast<IMV_ECameraType>(c->Spec().type);
        copyText(e.serialNumber, c->Spec().serial);
        copyText(e.vendorName, c->Spec().vendor);
        copyText(e.modelName, c->Spec().model);
        t_entries.push_back(e);
        t_listed.push_back(c);
    }
    list->nDevNum = static_cast<unsigned int>(t_entries.size());
    // With no listed camera, the count is 0 and the pointer is null; with SetListWithoutEntries
    // on, the count stays and the pointer is still null.
    list->pDevInfo = g_listWithoutEntries || t_entries.empty() ? nullptr : t_entries.data();
    return 0;
}

int IMV_CreateHandle(IMV_HANDLE* handle, IMV_ECreateHandleMode mode, void* identifier) {
    // The identifier points to an unsigned index; it is read before the checks only for the log
    // line, with 0 when it is null.
    const unsigned index = identifier != nullptr ? *static_cast<unsigned*>(identifier) : 0;
    logCall("CreateHandle " + std::to_string(static_cast<int>(mode)) + " " + std::to_string(index));
    if (int rc = injected(Call::CreateHandle)) return rc;
    // For example, after an enumeration that listed two cameras, index 2 is refused with
    // kErrInvalidParameter.
    if (handle == nullptr || mode != modeByIndex || identifier == nullptr || index >= t_listed.size())
        return huaray_standin::kErrInvalidParameter;
    // Freed only by IMV_DestroyHandle; registering it with the state makes validHandle accept it.
    auto* h = new StandinCamera;
    h->camera = t_listed[index];
    sdk().AddHandle(h);
    *handle = h;
    return 0;
}

int IMV_Open(IMV_HANDLE handle) {
    StandinCamera* const h = cam(handle);
    logCall("Open");
    if (int rc = injected(Call::Open)) return rc;
    if (!validHandle(h)) return huaray_standin::kErrInvalidHandle;
    std::lock_guard lk(h->mu);
    // A second Open on the same handle succeeds without asking the camera again; kErrBusy comes
    // only when the camera's TryOpen refuses.
    if (h->open) return 0;
    if (!h->camera->TryOpen()) return huaray_standin::kErrBusy;
    h->open = true;
    return 0;
}

int IMV_SetEnumFeatureSymbol(IMV_HANDLE handle, const char* feature, const char* symbol) {
    StandinCamera* const h = cam(handle);
    logCall(std::string("SetEnumFeatureSymbol ") + (feature ? feature : "(null)") + " " +
            (symbol ? symbol : "(null)"));
    if (int rc = injected(Call::SetEnumFeatureSymbol)) return rc;
    if (!validHandle(h)) return huaray_standin::kErrInvalidHandle;
    if (feature == nullptr || symbol == nullptr) return huaray_standin::kErrInvalidParameter;
    // Only these three features are accepted; any other name fails as unknown even before the open
    // state is checked.
    static const std::set<std::string> kKnown = {"TriggerSelector", "TriggerSource", "TriggerMode"};
    if (kKnown.count(feature) == 0) return huaray_standin::kErrUnknownFeature;
    std::lock_guard lk(h->mu);
    if (!h->open) return huaray_standin::kErrNotOpen;
    h->symbols[feature] = symbol;
    return 0;
}

int IMV_GetEnumFeatureSymbol(IMV_HANDLE handle, const char* feature, IMV_String* symbol) {
    StandinCamera* const h = cam(handle);
    logCall(std::string("GetEnumFeatureSymbol ") + (feature ? feature : "(null)"));
    if (int rc = injected(Call::GetEnumFeatureSymbol)) return rc;
    if (!validHandle(h)) return huaray_standin::kErrInvalidHandle;
    if (feature == nullptr || symbol == nullptr) return huaray_standin::kErrInvalidParameter;
    std::lock_guard lk(h->mu);
    if (!h->open) return huaray_standin::kErrNotOpen;
    std::string value;
    // ExposureAuto comes from the camera's spec, not from symbols; any other feature must first
    // have been set on this handle, or it fails as unknown.
    if (std::strcmp(feature, "ExposureAuto") == 0) {
        value = exposureAutoSymbol(h->camera->Spec());
    } else if (auto it = h->symbols.find(feature); it != h->symbols.end()) {
        value = it->second;
    } else {
        return huaray_standin::kErrUnknownFeature;
    }
    copyText(symbol->str, value);
    return 0;
}

int IMV_GetDoubleFeatureValue(IMV_HANDLE handle, const char* feature, double* value) {
    StandinCamera* const h = cam(handle);
    logCall(std::string("GetDoubleFeatureValue ") + (feature ? feature : "(null)"));
    if (int rc = injected(Call::GetDoubleFeatureValue)) return rc;
    if (!validHandle(h)) return huaray_standin::kErrInvalidHandle;
    if (feature == nullptr || value == nullptr) return huaray_standin::kErrInvalidParameter;
    // ExposureTime is the only double feature; its value is the camera's current exposure.
    if (std::strcmp(feature, "ExposureTime") != 0) return huaray_standin::kErrUnknownFeature;
    std::lock_guard lk(h->mu);
    if (!h->open) return huaray_standin::kErrNotOpen;
    *value = h->camera->CurrentExposure();
    return 0;
}

int IMV_ExecuteCommandFeature(IMV_HANDLE handle, const char* feature) {
    StandinCamera* const h = cam(handle);
    logCall(std::string("ExecuteCommandFeature ") + (feature ? feature : "(null)"));
    if (int rc = injected(Call::ExecuteCommandFeature)) return rc;
    if (!validHandle(h)) return huaray_standin::kErrInvalidHandle;
    if (feature == nullptr || std::strcmp(feature, "TriggerSoftware") != 0)
        return huaray_standin::kErrUnknownFeature;
    int rc = 0;
    {
        std::lock_guard lk(h->mu);
        if (!h->open) {
            rc = huaray_standin::kErrNotOpen;
        } else if (!h->grabbing || (softwareTriggered(*h) && !h->camera->Trigger())) {
            rc = huaray_standin::kErrNotGrabbing;
        }
    }
    // The stall runs after mu is released, and only on success, so the delay holds up this caller
    // alone.
    if (rc == 0) sdk().Stall(g_triggerDelayMs);
    return rc;
}

int IMV_AttachGrabbing(IMV_HANDLE handle, IMV_FrameCallBack callback, void* user) {
    StandinCamera* const h = cam(handle);
    logCall("AttachGrabbing");
    if (int rc = injected(Call::AttachGrabbing)) return rc;
    if (!validHandle(h)) return huaray_standin::kErrInvalidHandle;
    std::lock_guard lk(h->mu);
    if (!h->open) return huaray_standin::kErrNotOpen;
    if (h->grabbing) return huaray_standin::kErrBusy;
    h->callback = callback;
    h->user = user;
    return 0;
}

int IMV_StartGrabbing(IMV_HANDLE handle) {
    StandinCamera* const h = cam(handle);
    logCall("StartGrabbing");
    if (int rc = injected(Call::StartGrabbing)) return rc;
    if (!validHandle(h)) return huaray_standin::kErrInvalidHandle;
    std::lock_guard lk(h->mu);
    if (!h->open) return huaray_standin::kErrNotOpen;
    if (h->grabbing) return huaray_standin::kErrBusy;
    // The callback and user are copied under the lock, so the delivery thread never reads the
    // handle's fields.
    const IMV_FrameCallBack callback = h->callback;
    void* const user = h->user;
    // If StartDelivery refuses, the call returns kErrBusy and grabbing stays false.
    if (!h->camera->StartDelivery([callback, user](camsim::Frame& f) { deliver(callback, user, f); }))
        return huaray_standin::kErrBusy;
    h->grabbing = true;
    return 0;
}

int IMV_StopGrabbing(IMV_HANDLE handle) {
    StandinCamera* const h = cam(handle);
    logCall("StopGrabbing");
    if (int rc = injected(Call::StopGrabbing)) return rc;
    if (!validHandle(h)) return huaray_standin::kErrInvalidHandle;
    {
        std::lock_guard lk(h->mu);
        if (!h->grabbing) return huaray_standin::kErrNotGrabbing;
        // The flag is cleared under the lock and the join happens outside it; see mu.
        h->grabbing = false;
    }
    h->camera->StopDelivery();  // joins: a callback in progress ends first
    return 0;
}

int IMV_Close(IMV_HANDLE handle) {
    StandinCamera* const h = cam(handle);
    logCall("Close");
    if (int rc = injected(Call::Close)) return rc;
    if (!validHandle(h)) return huaray_standin::kErrInvalidHandle;
    bool wasGrabbing;
    {
        std::lock_guard lk(h->mu);
        if (!h->open) return huaray_standin::kErrNotOpen;
        // Both flags are cleared before the delivery thread is stopped, so calls on other threads
        // see the handle closed at once. The handle stays live until IMV_DestroyHandle.
        wasGrabbing = h->grabbing;
        h->grabbing = false;
        h->open = false;
    }
    if (wasGrabbing) h->camera->StopDelivery();
    h->camera->Close();
    return 0;
}

int IMV_DestroyHandle(IMV_HANDLE handle) {
    StandinCamera* const h = cam(handle);
    logCall("DestroyHandle");
    if (int rc = injected(Call::DestroyHandle)) return rc;
    // Removing the handle first makes any later call with this pointer fail with
    // kErrInvalidHandle. A handle destroyed while open or grabbing is stopped and closed here.
    if (!sdk().RemoveHandle(h)) return huaray_standin::kErrInvalidHandle;
    bool wasGrabbing, wasOpen;
    {
        std::lock_guard lk(h->mu);
        wasGrabbing = h->grabbing;
        wasOpen = h->open;
    }
    if (wasGrabbing) h->camera->StopDelivery();
    if (wasOpen) h->camera->Close();
    delete h;
    return 0;
}

int IMV_PixelConvert(IMV_HANDLE handle, IMV_PixelConvertParam* p) {
    StandinCamera* const h = cam(handle);
    logCall(p == nullptr ? std::string("PixelConvert")
                         : "PixelConvert " + std::to_string(static_cast<uint32_t>(p->eDstPixelFormat)));
    if (int rc = injected(Call::PixelConvert)) return rc;
    if (!validHandle(h)) return huaray_standin::kErrInvalidHandle;
    if (p == nullptr) return huaray_standin::kErrInvalidParameter;
    const auto source = static_cast<uint32_t>(p->ePixelFormat);
    // The only target format accepted is RGB8, and the source format must have a nonzero
    // bytes-per-pixel.
    if (p->pSrcData == nullptr || p->pDstBuf == nullptr ||
        static_cast<uint32_t>(p->eDstPixelFormat) != camsim::kRgb8 || camsim::BytesPerPixel(source) == 0)
        return huaray_standin::kErrInvalidParameter;
    // Three bytes per RGB8 pixel; for example, 640 by 480 needs 921600 bytes.
    const size_t need = static_cast<size_t>(p->nWidth) * p->nHeight * 3;
    if (p->nDstBufSize < need) return huaray_standin::kErrBufferTooSmall;
    // The source length is checked against the full frame size, padding included, before any byte
    // is read.
    if (p->nSrcDataLen < camsim::FrameBytes(source, p->nWidth, p->nHeight, p->nPaddingX, p->nPaddingY))
        return huaray_standin::kErrInvalidParameter;
    camsim::ConvertToRgb8(source, p->pSrcData, p->nWidth, p->nHeight, p->nPaddingX, p->pDstBuf);
    p->nDstDataLen = static_cast<unsigned int>(need);
    // The stall comes after the output is written, so a delayed call still returns converted data.
    sdk().Stall(g_convertDelayMs);
    return 0;
}

}  // extern "C"

namespace huaray_standin {

void Reset() {
    sdk().Reset();
    // The options are cleared here as well, so each test starts with no delays and with full entry
    // lists.
    g_listWithoutEntries = false;
    g_triggerDelayMs = 0;
    g_convertDelayMs = 0;
}

std::shared_ptr<camsim::Camera> AddCamera(camsim::CameraSpec spec) {
    return sdk().AddCamera(std::move(spec));
}

void Inject(Call call, int code, int skip, int times) {
    sdk().Inject(static_cast<int>(call), code, skip, times);
}

void SetCallDelay(Call call, int ms) {
    // Only these two calls take a delay; for any other call, this function has no effect.
    if (call == Call::ExecuteCommandFeature) g_triggerDelayMs = ms;
    if (call == Call::PixelConvert) g_convertDelayMs = ms;
}

void SetListWithoutEntries(bool on) { g_listWithoutEntries = on; }

std::vector<std::string> Calls() { return sdk().Calls(); }

std::vector<camsim::LoggedCall> TimedCalls() { return sdk().CallLog(); }

std::vector<camsim::StallRecord> Stalls() { return sdk().Stalls(); }

int LiveHandles() { return sdk().LiveHandles(); }

}  // namespace huaray_standin
