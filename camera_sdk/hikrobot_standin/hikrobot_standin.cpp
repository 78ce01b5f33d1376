// The Hikrobot SDK stand-in: simulated cameras behind the SDK's calls. Frames of the
// camera's delivery thread wait in a short queue per handle until fetched; a software
// trigger yields a frame only in trigger mode 1 with source 7 (software), as a real
// camera would. Encoding goes to BMP or JPEG in the caller's buffer, which must hold it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "camera_sdk/hikrobot_standin/hikrobot_control.h"
#include "hikrobot_sdk.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

struct MvCamera {
    std::shared_ptr<camsim::Camera> camera;
    std::mutex mu;  // guards the fields below; never held while the delivery thread is joined
    std::condition_variable frameReady;
    bool open = false;
    bool grabbing = false;
    std::map<std::string, uint32_t> enums;
    std::deque<camsim::Frame> queue;
};

namespace {

using hikrobot_standin::Call;

camsim::SdkState& sdk() {
    static camsim::SdkState state;
    return state;
}

// What this SDK keeps beside the cameras and handles.
struct Extra {
    std::mutex mu;
    std::map<const uint8_t*, camsim::Frame> outstanding;  // fetched, not handed back
    int initDepth = 0;
    hikrobot_standin::SaveRequest lastSave;
};

Extra& extra() {
    static Extra e;
    return e;
}

thread_local std::vector<MvDeviceInfo> t_entries;
thread_local std::vector<std::shared_ptr<camsim::Camera>> t_listed;

int injected(Call call) { return sdk().Injected(static_cast<int>(call)); }

void logCall(std::string line) { sdk().Log(std::move(line)); }

std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

bool initialised() {
    std::lock_guard lk(extra().mu);
    return extra().initDepth > 0;
}

// 0 when the SDK is initialised and `h` is a live handle; else the code to return.
int checkHandle(MvHandle h) {
    if (!initialised()) return hikrobot_standin::kErrNotInitialised;
    return sdk().IsLive(h) ? 0 : hikrobot_standin::kErrHandle;
}

// As checkHandle, and the camera must be open.
int checkOpen(MvHandle h) {
    if (int rc = checkHandle(h)) return rc;
    std::lock_guard lk(h->mu);
    return h->open ? 0 : hikrobot_standin::kErrState;
}

void copyText(char (&dst)[MV_TEXT_BYTES], const std::string& src) {
    std::snprintf(dst, sizeof dst, "%s", src.c_str());
}

bool listed(const camsim::CameraSpec& s, unsigned mask) {
    if (s.type == MV_TRANSPORT_GIGE || s.type == MV_TRANSPORT_USB) return (mask & s.type) != 0;
    return true;  // an unexpected transport is reported whatever the mask
}

bool isGige(const MvCamera* h) { return h->camera->Spec().type == MV_TRANSPORT_GIGE; }

bool softwareTriggered(const MvCamera& h) {
    auto is = [&](const char* feature, uint32_t value) {
        auto it = h.enums.find(feature);
        return it != h.enums.end() && it->second == value;
    };
    return is("TriggerMode", 1) && is("TriggerSource", 7);
}

void queueFrame(MvCamera* h, camsim::Frame& f) {
    {
        std::lock_guard lk(h->mu);
        if (h->queue.size() >= hikrobot_standin::kFrameQueueDepth) h->queue.pop_front();
        h->queue.push_back(std::move(f));
    }
    h->frameReady.notify_all();
}

void stopDelivery(MvCamera* h) {
    {
        std::lock_guard lk(h->mu);
        h->grabbing = false;
    }
    h->frameReady.notify_all();
    h->camera->StopDelivery();
    std::lock_guard lk(h->mu);
    h->queue.clear();
}

struct Sink {
    uint8_t* dst;
    uint32_t capacity;
    uint32_t length;
    bool overflow;
};

void appendToSink(void* context, void* data, int size) {
    auto* s = static_cast<Sink*>(context);
    if (s->overflow || size < 0 ||
        static_cast<uint64_t>(s->length) + static_cast<uint32_t>(size) > s->capacity) {
        s->overflow = true;
        return;
    }
    std::memcpy(s->dst + s->length, data, static_cast<size_t>(size));
    s->length += static_cast<uint32_t>(size);
}

void rememberSave(const MvSaveImageParam& p) {
    hikrobot_standin::SaveRequest r;
    r.srcLength = p.srcLength;
    r.pixelType = p.pixelType;
    r.width = p.width;
    r.height = p.height;
    r.dstBufferSize = p.dstBufferSize;
    r.imageType = p.imageType;
    r.jpegQuality = p.jpegQuality;
    r.methodValue = p.methodValue;
    std::lock_guard lk(extra().mu);
    if (auto it = extra().outstanding.find(p.srcData); it != extra().outstanding.end())
        r.frameNumber = static_cast<uint32_t>(it->second.number);
    extra().lastSave = r;
}

}  // namespace

extern "C" {

int MV_CC_Initialize(void) {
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
    if (extra().initDepth <= 0) return hikrobot_standin::kErrNotInitialised;
    --extra().initDepth;
    return 0;
}

int MV_CC_EnumDevices(unsigned int transportMask, MvDeviceList* list) {
    logCall("EnumDevices " + std::to_string(transportMask));
    if (int rc = injected(Call::EnumDevices)) return rc;
    if (!initialised()) return hikrobot_standin::kErrNotInitialised;
    if (list == nullptr) return hikrobot_standin::kErrParameter;
    std::memset(list, 0, sizeof *list);
    t_entries.clear();
    t_listed.clear();
    const auto cameras = sdk().Cameras();
    t_entries.reserve(cameras.size());
    for (const auto& c : cameras) {
        const camsim::CameraSpec& s = c->Spec();
        if (!listed(s, transportMask) || t_entries.size() == MV_MAX_DEVICES) continue;
        MvDeviceInfo e{};
        e.transportType = s.type;
        MvCameraIdentity& id = s.type == MV_TRANSPORT_USB ? e.usbInfo : e.gigeInfo;
        copyText(id.manufacturerName, s.vendor);
        copyText(id.modelName, s.model);
        copyText(id.serialNumber, s.serial);
        t_entries.push_back(e);
        t_listed.push_back(c);
    }
    for (size_t i = 0; i < t_entries.size(); ++i)
        list->entries[i] = t_listed[i]->Spec().listedWithoutInfo ? nullptr : &t_entries[i];
    list->count = static_cast<uint32_t>(t_entries.size());
    return 0;
}

int MV_CC_CreateHandleWithoutLog(MvHandle* handle, const MvDeviceInfo* device) {
    logCall("CreateHandleWithoutLog");
    if (int rc = injected(Call::CreateHandle)) return rc;
    if (!initialised()) return hikrobot_standin::kErrNotInitialised;
    if (handle == nullptr || device == nullptr) return hikrobot_standin::kErrParameter;
    const auto it =
        std::find_if(t_entries.begin(), t_entries.end(), [&](const MvDeviceInfo& e) { return &e == device; });
    if (it == t_entries.end()) return hikrobot_standin::kErrParameter;
    auto* h = new MvCamera;
    h->camera = t_listed[static_cast<size_t>(it - t_entries.begin())];
    sdk().AddHandle(h);
    *handle = h;
    return 0;
}

int MV_CC_OpenDevice(MvHandle h, unsigned int accessMode, unsigned short switchoverKey) {
    logCall("OpenDevice " + std::to_string(accessMode) + " " + std::to_string(switchoverKey));
    if (int rc = injected(Call::OpenDevice)) return rc;
    if (int rc = checkHandle(h)) return rc;
    std::lock_guard lk(h->mu);
    if (h->open) return hikrobot_standin::kErrState;
    if (!h->camera->TryOpen()) return hikrobot_standin::kErrBusy;
    h->open = true;
    return 0;
}

int MV_USB_SetTransferWays(MvHandle h, unsigned int ways) {
    logCall("SetTransferWays " + std::to_string(ways));
    if (int rc = injected(Call::SetTransferWays)) return rc;
    if (int rc = checkOpen(h)) return rc;
    return isGige(h) || ways == 0 ? hikrobot_standin::kErrParameter : 0;
}

int MV_CC_GetOptimalPacketSize(MvHandle h) {
    logCall("GetOptimalPacketSize");
    if (int rc = injected(Call::GetOptimalPacketSize)) return rc;
    if (int rc = checkOpen(h)) return rc;
    if (!isGige(h)) return hikrobot_standin::kErrState;
    return static_cast<int>(h->camera->Spec().packetSize);
}

int MV_CC_SetIntValueEx(MvHandle h, const char* feature, int64_t value) {
    logCall("SetIntValueEx " + text(feature) + " " + std::to_string(value));
    if (int rc = injected(Call::SetIntValue)) return rc;
    if (int rc = checkOpen(h)) return rc;
    if (feature == nullptr || std::strcmp(feature, "GevSCPSPacketSize") != 0 || !isGige(h))
        return hikrobot_standin::kErrUnknownFeature;
    return value > 0 ? 0 : hikrobot_standin::kErrParameter;
}

int MV_CC_GetIntValueEx(MvHandle h, const char* feature, MvIntValueEx* value) {
    logCall("GetIntValueEx " + text(feature));
    if (int rc = injected(Call::GetIntValue)) return rc;
    if (int rc = checkOpen(h)) return rc;
    if (value == nullptr) return hikrobot_standin::kErrParameter;
    if (feature == nullptr || std::strcmp(feature, "PayloadSize") != 0)
        return hikrobot_standin::kErrUnknownFeature;
    const camsim::CameraSpec& s = h->camera->Spec();
    *value = MvIntValueEx{};
    value->current =
        static_cast<int64_t>(camsim::FrameBytes(s.pixelType, s.width, s.height, s.paddingX, s.paddingY));
    value->max = value->current;
    value->increment = 1;
    return 0;
}

int MV_CC_SetEnumValue(MvHandle h, const char* feature, unsigned int value) {
    logCall("SetEnumValue " + text(feature) + " " + std::to_string(value));
    if (int rc = injected(Call::SetEnumValue)) return rc;
    if (int rc = checkOpen(h)) return rc;
    if (feature == nullptr ||
        (std::strcmp(feature, "TriggerMode") != 0 && std::strcmp(feature, "TriggerSource") != 0))
        return hikrobot_standin::kErrUnknownFeature;
    std::lock_guard lk(h->mu);
    h->enums[feature] = value;
    return 0;
}

int MV_CC_GetExposureAutoMode(MvHandle h, MvEnumValue* value) {
    logCall("GetExposureAutoMode");
    if (int rc = injected(Call::GetExposureAutoMode)) return rc;
    if (int rc = checkOpen(h)) return rc;
    if (value == nullptr) return hikrobot_standin::kErrParameter;
    value->current = h->camera->Spec().autoExposure ? 2u : 0u;  // off, or continuous
    value->supportedCount = 3;
    return 0;
}

int MV_CC_GetExposureTime(MvHandle h, MvFloatValue* value) {
    logCall("GetExposureTime");
    if (int rc = injected(Call::GetExposureTime)) return rc;
    if (int rc = checkOpen(h)) return rc;
    if (value == nullptr) return hikrobot_standin::kErrParameter;
    value->current = static_cast<float>(h->camera->CurrentExposure());
    return 0;
}

int MV_CC_GetFloatValue(MvHandle h, const char* feature, MvFloatValue* value) {
    logCall("GetFloatValue " + text(feature));
    if (int rc = injected(Call::GetFloatValue)) return rc;
    if (int rc = checkOpen(h)) return rc;
    if (value == nullptr) return hikrobot_standin::kErrParameter;
    if (feature == nullptr || std::strcmp(feature, "ExposureTime") != 0)
        return hikrobot_standin::kErrUnknownFeature;
    value->current = static_cast<float>(h->camera->CurrentExposure());
    return 0;
}

int MV_CC_SetCommandValue(MvHandle h, const char* feature) {
    logCall("SetCommandValue " + text(feature));
    if (int rc = injected(Call::SetCommandValue)) return rc;
    if (int rc = checkOpen(h)) return rc;
    if (feature == nullptr || std::strcmp(feature, "TriggerSoftware") != 0)
        return hikrobot_standin::kErrUnknownFeature;
    std::lock_guard lk(h->mu);
    if (!h->grabbing) return hikrobot_standin::kErrState;
    if (softwareTriggered(*h)) h->camera->Trigger();
    return 0;
}

int MV_CC_StartGrabbing(MvHandle h) {
    logCall("StartGrabbing");
    if (int rc = injected(Call::StartGrabbing)) return rc;
    if (int rc = checkOpen(h)) return rc;
    std::lock_guard lk(h->mu);
    if (h->grabbing || !h->camera->StartDelivery([h](camsim::Frame& f) { queueFrame(h, f); }))
        return hikrobot_standin::kErrState;
    h->grabbing = true;
    return 0;
}

int MV_CC_StopGrabbing(MvHandle h) {
    logCall("StopGrabbing");
    if (int rc = injected(Call::StopGrabbing)) return rc;
    if (int rc = checkOpen(h)) return rc;
    {
        std::lock_guard lk(h->mu);
        if (!h->grabbing) return hikrobot_standin::kErrState;
    }
    stopDelivery(h);
    return 0;
}

int MV_CC_GetImageBuffer(MvHandle h, MvFrameOut* frame, unsigned int timeoutMs) {
    logCall("GetImageBuffer " + std::to_string(timeoutMs));
    if (int rc = injected(Call::GetImageBuffer)) return rc;
    if (int rc = checkOpen(h)) return rc;
    if (frame == nullptr) return hikrobot_standin::kErrParameter;
    camsim::Frame f;
    {
        std::unique_lock lk(h->mu);
        if (!h->grabbing) return hikrobot_standin::kErrState;
        if (!h->frameReady.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                    [&] { return !h->queue.empty() || !h->grabbing; }) ||
            h->queue.empty())
            return MV_NO_DATA;
        f = std::move(h->queue.front());
        h->queue.pop_front();
    }
    frame->buffer = f.data.get();
    frame->info.width = static_cast<uint16_t>(f.width);
    frame->info.height = static_cast<uint16_t>(f.height);
    frame->info.pixelType = f.pixelType;
    frame->info.frameNumber = static_cast<uint32_t>(f.number);
    frame->info.frameLength = static_cast<uint32_t>(f.length);
    std::lock_guard lk(extra().mu);
    extra().outstanding.emplace(frame->buffer, std::move(f));
    return 0;
}

int MV_CC_FreeImageBuffer(MvHandle h, MvFrameOut* frame) {
    logCall("FreeImageBuffer");
    if (int rc = injected(Call::FreeImageBuffer)) return rc;
    if (int rc = checkHandle(h)) return rc;
    if (frame == nullptr) return hikrobot_standin::kErrParameter;
    std::lock_guard lk(extra().mu);
    return extra().outstanding.erase(frame->buffer) != 0 ? 0 : hikrobot_standin::kErrParameter;
}

int MV_CC_SaveImageEx3(MvHandle h, MvSaveImageParam* p) {
    logCall("SaveImageEx3");
    if (int rc = injected(Call::SaveImage)) return rc;
    if (int rc = checkHandle(h)) return rc;
    if (p == nullptr || p->srcData == nullptr || p->dstBuffer == nullptr)
        return hikrobot_standin::kErrParameter;
    rememberSave(*p);
    const uint32_t pixelType = static_cast<uint32_t>(p->pixelType);
    if (camsim::BytesPerPixel(pixelType) == 0 || p->width == 0 || p->height == 0 ||
        p->srcLength < camsim::FrameBytes(pixelType, p->width, p->height, 0, 0) ||
        (p->imageType != MV_IMAGE_BMP && p->imageType != MV_IMAGE_JPEG) ||
        (p->imageType == MV_IMAGE_JPEG && (p->jpegQuality < 1 || p->jpegQuality > 100)))
        return hikrobot_standin::kErrParameter;
    std::vector<uint8_t> rgb(static_cast<size_t>(p->width) * p->height * 3);
    camsim::ConvertToRgb8(pixelType, p->srcData, p->width, p->height, 0, rgb.data());
    Sink sink{p->dstBuffer, p->dstBufferSize, 0, false};
    const int ok = p->imageType == MV_IMAGE_BMP
                       ? stbi_write_bmp_to_func(appendToSink, &sink, p->width, p->height, 3, rgb.data())
                       : stbi_write_jpg_to_func(appendToSink, &sink, p->width, p->height, 3, rgb.data(),
                                                static_cast<int>(p->jpegQuality));
    if (sink.overflow) return hikrobot_standin::kErrBufferTooSmall;
    if (ok == 0) return hikrobot_standin::kErrParameter;
    p->imageLength = sink.length;
    return 0;
}

int MV_CC_CloseDevice(MvHandle h) {
    logCall("CloseDevice");
    if (int rc = injected(Call::CloseDevice)) return rc;
    if (int rc = checkOpen(h)) return rc;
    stopDelivery(h);
    {
        std::lock_guard lk(h->mu);
        h->open = false;
    }
    h->camera->Close();
    return 0;
}

int MV_CC_DestroyHandle(MvHandle h) {
    logCall("DestroyHandle");
    if (int rc = injected(Call::DestroyHandle)) return rc;
    if (int rc = checkHandle(h)) return rc;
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

void Reset() {
    sdk().Reset();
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

std::vector<std::string> Calls() { return sdk().Calls(); }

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
