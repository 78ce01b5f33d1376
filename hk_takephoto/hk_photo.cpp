// The Hikrobot photo module. There is no frame callback: one photo thread "PhotoProc"
// triggers, waits, fetches a frame, applies the settle rule with automatic exposure,
// has the SDK encode the image, writes the file and wakes the caller. The SDK is
// initialised and finalised within each call.
#include "hk_takephoto/hk_photo.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "MvCameraControl.h"
#include "swapi/swcancel.h"
#include "swapi/swfile.h"
#include "swapi/swlog.h"
#include "swapi/swsync.h"
#include "swapi/swthrd.h"
#include "takephoto/photo_core.h"

// The record crosses the exported interface: the same layout on every target.
static_assert(offsetof(HkPhotoInfo, modelName) == 0);
static_assert(offsetof(HkPhotoInfo, serialNumber) == 192);
static_assert(offsetof(HkPhotoInfo, exposureTime) == 384);
static_assert(sizeof(HkPhotoInfo) == 388);
static_assert(sizeof(float) == 4);
// The format codes are the SDK's image types.
static_assert(static_cast<int>(MV_Image_Bmp) == PhotoFormatBmp &&
              static_cast<int>(MV_Image_Jpeg) == PhotoFormatJpg);

namespace {

constexpr unsigned kTransportMask = MV_GIGE_DEVICE | MV_USB_DEVICE;  // 5
constexpr unsigned short kSwitchoverKey = 0;
constexpr unsigned kUsbTransferWays = 1;
constexpr unsigned kTriggerModeOn = 1;
constexpr unsigned kTriggerSourceSoftware = 7;
constexpr int kNoData = static_cast<int>(MV_E_NODATA);  // 0x80000007: no frame within the fetch time-out
constexpr uint32_t kSaveMethod = 1;
constexpr uint64_t kBmpBufferFactor = 4;  // BMP needs up to 4 x "PayloadSize"

// Results of this module beside the shared ones.
constexpr int kNoPacketSize = -7;
constexpr int kSemaphoreFailed = -8;
constexpr int kThreadFailed = -9;
constexpr int kTimedOut = -10;
constexpr int kNoMemoryForImage = -17;
constexpr int kNoMemoryForName = -18;
constexpr int kShortWrite = -19;

// Paces of the photo thread's procedure.
constexpr int32_t kCallAgain = 1;
constexpr int32_t kEndThread = -1;

const char* const kHikrobotVendors[] = {"Hikrobot"};

const takephoto::Model kHikrobot = {
    .tag = "HkTakePhoto",
    .lockFileName = "hk_takephoto.lock",
    .vendorNames = kHikrobotVendors,
    .vendorCount = 1,
    .vendorShown = "Hikrobot",
};

constexpr const char* kInitFailedLog = "[%s] 相机SDK初始化失败, errCode=0x%x!!";
constexpr const char* kEnumFailedLog = "[%s] 枚举相机,执行错误, errCode=0x%x!!";

// One photo, shared by the caller and the photo thread. The photo thread is the only
// one that delivers a result while the call waits.
struct HkTakePhotoCtx {
    void* handle;
    char manufacturerName[192];
    int32_t format;
    const char* path;
    uint8_t autoExposure;
    timespec startTime;
    takephoto::SettleState settle;  // written by the photo thread only
    SemaphoreHandle semaphore;
    takephoto::ResultSlot result;
};

unsigned hex(int code) { return static_cast<unsigned>(code); }

// The texts of an entry, from its USB or its GigE information.
template <typename Info>
void hkTexts(takephoto::CameraEntry& e, const Info& info) {
    e.knownType = true;
    e.vendor = takephoto::Text(info.chManufacturerName);
    e.model = takephoto::Text(info.chModelName);
    e.serial = takephoto::Text(info.chSerialNumber);
}

takephoto::CameraEntry hkEntry(const void* list, uint32_t index) {
    const auto* devices = static_cast<const MV_CC_DEVICE_INFO_LIST*>(list);
    takephoto::CameraEntry e;
    const MV_CC_DEVICE_INFO* d = index < MV_MAX_DEVICE_NUM ? devices->pDeviceInfo[index] : nullptr;
    if (d == nullptr) return e;
    e.present = true;
    e.type = d->nTLayerType;
    if (d->nTLayerType == MV_USB_DEVICE) hkTexts(e, d->SpecialInfo.stUsb3VInfo);
    if (d->nTLayerType == MV_GIGE_DEVICE) hkTexts(e, d->SpecialInfo.stGigEInfo);
    return e;
}

uint32_t hkListed(const MV_CC_DEVICE_INFO_LIST& list) {
    return list.nDeviceNum < MV_MAX_DEVICE_NUM ? list.nDeviceNum : MV_MAX_DEVICE_NUM;
}

// ---- saving ----

int hkWriteImage(const char* path, const char* extension, const uint8_t* image, uint32_t length) {
    takephoto::FileName name;
    if (!name.Build(path, extension)) return kNoMemoryForName;
    if (length > INT_MAX) return kShortWrite;
    const int n = static_cast<int>(length);
    return sw_file_update(name.Get(), "wb", image, n) == n ? 0 : kShortWrite;
}

int hkSaveFrame(const HkTakePhotoCtx& ctx, const MV_FRAME_OUT& frame) {
    if (ctx.handle == nullptr || ctx.path == nullptr || ctx.path[0] == '\0')
        return takephoto::kNoHandleOrPath;
    const char* extension = takephoto::ExtensionFor(ctx.format);
    if (extension == nullptr) return takephoto::kUnknownFormat;
    MVCC_INTVALUE_EX payload{};
    int rc = MV_CC_GetIntValueEx(ctx.handle, "PayloadSize", &payload);
    if (rc != 0) return rc;
    const uint64_t payloadBytes = static_cast<uint32_t>(payload.nCurValue);  // the low 32 bits
    const uint64_t size = ctx.format == PhotoFormatJpg ? payloadBytes : kBmpBufferFactor * payloadBytes;
    if (size > UINT32_MAX) return kNoMemoryForImage;
    const takephoto::PhotoBuffer buffer(static_cast<size_t>(size), __LINE__);
    if (buffer.Get() == nullptr) return kNoMemoryForImage;
    MV_SAVE_IMAGE_PARAM_EX3 p{};
    p.pData = frame.pBufAddr;
    p.nDataLen = frame.stFrameInfo.nFrameLen;
    p.enPixelType = frame.stFrameInfo.enPixelType;
    p.nWidth = frame.stFrameInfo.nWidth;
    p.nHeight = frame.stFrameInfo.nHeight;
    p.pImageBuffer = buffer.Get();
    p.nBufferSize = static_cast<unsigned int>(size);
    p.enImageType = static_cast<MV_SAVE_IAMGE_TYPE>(ctx.format);
    p.nJpgQuality = takephoto::kJpegQuality;
    p.iMethodValue = kSaveMethod;
    rc = MV_CC_SaveImageEx3(ctx.handle, &p);
    if (rc == 0) rc = hkWriteImage(ctx.path, extension, buffer.Get(), p.nImageLen);
    return rc;
}

// A fetched frame, handed back to the SDK at the end of the scope: every outcome of a
// save hands it back.
class FrameLoan final {
public:
    FrameLoan(void* handle, MV_FRAME_OUT& frame) : handle_(handle), frame_(frame) {}
    ~FrameLoan() { (void)MV_CC_FreeImageBuffer(handle_, &frame_); }
    FrameLoan(const FrameLoan&) = delete;
    FrameLoan& operator=(const FrameLoan&) = delete;

private:
    void* handle_;
    MV_FRAME_OUT& frame_;
};

// ---- photo thread ----

bool hkPhotoOver(void* context) { return static_cast<HkTakePhotoCtx*>(context)->result.Claimed(); }

// A trigger or fetch without a frame: "no data" tries again, anything else ends the photo.
int32_t hkNoFrame(HkTakePhotoCtx& ctx, int rc) {
    if (rc == kNoData) {
        TAKEPHOTO_LOG(SW_LOG_DEBUG, "[%s] +++GetOneFrame+++, 无数据, 继续等待...", kHikrobot.tag);
        return kCallAgain;
    }
    if (ctx.result.Claim()) ctx.result.Deliver(rc, ctx.semaphore);
    return kEndThread;
}

// With automatic exposure: kCallAgain while the exposure settles (the frame handed
// back), 0 when this frame is the one, or the end of the thread after a failed read.
int32_t hkExposureSettled(HkTakePhotoCtx& ctx, MV_FRAME_OUT& frame) {
    MVCC_FLOATVALUE exposure{};
    const int rc = MV_CC_GetExposureTime(ctx.handle, &exposure);
    if (rc != 0) {
        (void)MV_CC_FreeImageBuffer(ctx.handle, &frame);
        return hkNoFrame(ctx, rc);
    }
    const int64_t elapsed = takephoto::ElapsedMs(ctx.startTime, takephoto::MonotonicNow());
    if (takephoto::SettleSaysSave(kHikrobot, ctx.settle, exposure.fCurValue, elapsed)) return 0;
    (void)MV_CC_FreeImageBuffer(ctx.handle, &frame);
    return kCallAgain;
}

// One trigger and at most one frame per call; called again while it returns kCallAgain.
int32_t hkPhotoThreadProc(void* param1, void* /*param2*/) {
    auto* ctx = static_cast<HkTakePhotoCtx*>(param1);
    if (ctx->result.Claimed()) return kEndThread;
    const takephoto::Timings timings = takephoto::CurrentTimings();
    int rc = MV_CC_SetCommandValue(ctx->handle, "TriggerSoftware");
    // The pause runs whatever the trigger gave; it ends early once the call is over.
    takephoto::PauseUnless(timings.triggerPeriodMs, hkPhotoOver, ctx);
    if (ctx->result.Claimed()) return kEndThread;
    MV_FRAME_OUT frame{};
    if (rc == 0) rc = MV_CC_GetImageBuffer(ctx->handle, &frame, timings.fetchTimeoutMs);
    if (rc != 0) return hkNoFrame(*ctx, rc);
    TAKEPHOTO_LOG(
        SW_LOG_DEBUG,
        "[%s] +++GetOneFrame+++, Width[%u], Height[%u], FrameNum[%u], FrameLen[%u], PixelType[0x%08X]",
        kHikrobot.tag, static_cast<unsigned>(frame.stFrameInfo.nWidth),
        static_cast<unsigned>(frame.stFrameInfo.nHeight), frame.stFrameInfo.nFrameNum,
        frame.stFrameInfo.nFrameLen, static_cast<unsigned>(frame.stFrameInfo.enPixelType));
    if (ctx->autoExposure != 0) {
        if (const int32_t pace = hkExposureSettled(*ctx, frame); pace != 0) return pace;
    }
    if (!ctx->result.Claim()) {  // the caller's wait ran out meanwhile
        (void)MV_CC_FreeImageBuffer(ctx->handle, &frame);
        return kEndThread;
    }
    // A save is not cancelled: ended by force while it hangs on a stuck file system, the
    // thread ends on its own once the save is done, its file closed, its buffers freed
    // and its frame handed back.
    const swapi::NoCancellation noCancellation;
    int result;
    {
        const FrameLoan loan(ctx->handle, frame);
        result = hkSaveFrame(*ctx, frame);
    }
    ctx->result.Deliver(result, ctx->semaphore);
    return kEndThread;
}

// ---- the caller's steps ----

int hkSetTransport(void* handle, unsigned int transportType) {
    if (transportType == MV_USB_DEVICE) return MV_USB_SetTransferWays(handle, kUsbTransferWays);
    const int packetSize = MV_CC_GetOptimalPacketSize(handle);
    if (packetSize <= 0) return kNoPacketSize;
    return MV_CC_SetIntValueEx(handle, "GevSCPSPacketSize", static_cast<int64_t>(packetSize));
}

int hkOpenCamera(HkTakePhotoCtx& ctx, const MV_CC_DEVICE_INFO& entry) {
    int rc = MV_CC_CreateHandleWithoutLog(&ctx.handle, &entry);
    if (rc != 0) {
        ctx.handle = nullptr;
    } else {
        rc = MV_CC_OpenDevice(ctx.handle, MV_ACCESS_Exclusive, kSwitchoverKey);
        if (rc == 0) rc = hkSetTransport(ctx.handle, entry.nTLayerType);
    }
    if (rc != 0)
        TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 打开相机时发生错误, errCode=0x%x!!", kHikrobot.tag, hex(rc));
    return rc;
}

int hkSetSoftwareTrigger(const HkTakePhotoCtx& ctx) {
    int rc = MV_CC_SetEnumValue(ctx.handle, "TriggerMode", kTriggerModeOn);
    if (rc == 0) rc = MV_CC_SetEnumValue(ctx.handle, "TriggerSource", kTriggerSourceSoftware);
    if (rc != 0)
        TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 设置相机时发生错误, errCode=0x%x!!", kHikrobot.tag, hex(rc));
    return rc;
}

int hkReadExposureMode(HkTakePhotoCtx& ctx) {
    MVCC_ENUMVALUE mode{};
    const int rc = MV_CC_GetExposureAutoMode(ctx.handle, &mode);
    if (rc != 0) {
        TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 获取曝光模式时出错, errCode=0x%x!!", kHikrobot.tag, hex(rc));
        return rc;
    }
    if (mode.nCurValue != 0) {
        ctx.autoExposure = 1;
        ctx.startTime = takephoto::MonotonicNow();
    }
    return 0;
}

// From the SDK's start to grabbing with the camera found, opened and set up.
int hkPrepare(HkTakePhotoCtx& ctx, HkPhotoInfo& record) {
    int rc = MV_CC_Initialize();
    if (rc != 0) {
        TAKEPHOTO_LOG(SW_LOG_ERROR, kInitFailedLog, kHikrobot.tag, hex(rc));
        return rc;
    }
    MV_CC_DEVICE_INFO_LIST list{};
    rc = MV_CC_EnumDevices(kTransportMask, &list);
    if (rc != 0) {
        TAKEPHOTO_LOG(SW_LOG_ERROR, kEnumFailedLog, kHikrobot.tag, hex(rc));
        return rc;
    }
    const takephoto::SearchOutput out = {ctx.manufacturerName, sizeof ctx.manufacturerName, record.modelName,
                                         record.serialNumber, sizeof record.modelName};
    const int index = takephoto::FindCamera(kHikrobot, hkListed(list), hkEntry, &list, out);
    if (index < 0) return index;
    if ((rc = hkOpenCamera(ctx, *list.pDeviceInfo[index])) != 0) return rc;
    if ((rc = hkSetSoftwareTrigger(ctx)) != 0) return rc;
    if ((rc = hkReadExposureMode(ctx)) != 0) return rc;
    rc = MV_CC_StartGrabbing(ctx.handle);
    if (rc != 0)
        TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 相机取流时发生错误, errCode=0x%x!!", kHikrobot.tag, hex(rc));
    return rc;
}

// Everything one photo holds. On the heap: when its save hangs past the caller's wait,
// the call returns and the photo is finished later, after the save (FinishLater).
struct HkPhoto {
    takephoto::PhotoLock lock;  // released last, with the photo
    HkTakePhotoCtx ctx{};
    takephoto::KeptPath path;
    ThreadControlBlock* thread = nullptr;
};

// The photo thread goes, then the semaphore, which it may give until it is gone.
void hkStopThread(HkPhoto& photo) {
    (void)photo.ctx.result.Claim();  // nothing starts a save any more
    sw_thrd_destroy(photo.thread, takephoto::kThreadStopTimeoutMs);
    photo.thread = nullptr;
    if (photo.ctx.semaphore != nullptr) sw_signal_destroy(photo.ctx.semaphore);
    photo.ctx.semaphore = nullptr;
}

// The photo thread's run and the wait for its result. The thread and the semaphore are
// gone when this returns, unless the thread's save still runs.
takephoto::Awaited hkShoot(HkPhoto& photo, int timeoutSeconds) {
    HkTakePhotoCtx& ctx = photo.ctx;
    ctx.semaphore = sw_signal_create();
    if (ctx.semaphore == nullptr) {
        TAKEPHOTO_LOG(SW_LOG_ERROR, takephoto::kSemaphoreFailedLog, kHikrobot.tag);
        return {kSemaphoreFailed, false};
    }
    photo.thread = takephoto::CreatePhotoThread(hkPhotoThreadProc, &ctx);
    if (photo.thread == nullptr) {
        sw_signal_destroy(ctx.semaphore);
        ctx.semaphore = nullptr;
        TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 拍照线程-创建失败!!", kHikrobot.tag);
        return {kThreadFailed, false};
    }
    sw_thrd_resume(photo.thread);
    const takephoto::Awaited awaited =
        takephoto::AwaitResult(kHikrobot, ctx.result, ctx.semaphore, timeoutSeconds, kTimedOut);
    if (!awaited.saveRunning) hkStopThread(photo);
    return awaited;
}

float hkReadExposureTime(void* handle) {
    MVCC_FLOATVALUE value{};
    return MV_CC_GetFloatValue(handle, "ExposureTime", &value) == 0 ? value.fCurValue : 0.0f;
}

void hkCloseCamera(HkTakePhotoCtx& ctx) {
    if (ctx.handle == nullptr) return;
    (void)MV_CC_StopGrabbing(ctx.handle);
    (void)MV_CC_CloseDevice(ctx.handle);
    (void)MV_CC_DestroyHandle(ctx.handle);
    ctx.handle = nullptr;
}

// The rest of a photo whose save still ran when the call returned: stopping the photo
// thread waits for the save.
void hkFinish(void* held) {
    const std::unique_ptr<HkPhoto> photo(static_cast<HkPhoto*>(held));
    hkStopThread(*photo);
    hkCloseCamera(photo->ctx);
    (void)MV_CC_Finalize();
}

}  // namespace

extern "C" int HK_TakePhoto(int format, const char* path, int timeoutSeconds, HkPhotoInfo* info) {
    std::unique_ptr<HkPhoto> photo(new (std::nothrow) HkPhoto);
    if (photo == nullptr || !photo->path.Keep(path)) return takephoto::kLockFileUnavailable;
    if (const int rc = photo->lock.Acquire(kHikrobot.lockFileName); rc != 0) return rc;
    HkTakePhotoCtx& ctx = photo->ctx;
    HkPhotoInfo record{};
    ctx.format = format;
    ctx.path = photo->path.Get();
    const int prepared = hkPrepare(ctx, record);
    const takephoto::Awaited awaited =
        prepared == 0 ? hkShoot(*photo, timeoutSeconds) : takephoto::Awaited{prepared, false};
    if (awaited.saveRunning) {
        takephoto::FinishLater(hkFinish, photo.release());
        return awaited.result;
    }
    if (awaited.result == 0) {
        record.exposureTime = hkReadExposureTime(ctx.handle);
        if (info != nullptr) std::memcpy(info, &record, sizeof record);
    }
    hkCloseCamera(ctx);
    (void)MV_CC_Finalize();  // also when the initialisation failed
    return awaited.result;   // the lock file is removed and released with the photo
}

extern "C" int HK_GetCameraCount(void) {
    int rc = MV_CC_Initialize();
    if (rc != 0) {
        TAKEPHOTO_LOG(SW_LOG_ERROR, kInitFailedLog, kHikrobot.tag, hex(rc));
        (void)MV_CC_Finalize();
        return rc;
    }
    MV_CC_DEVICE_INFO_LIST list{};
    rc = MV_CC_EnumDevices(kTransportMask, &list);
    const int count = rc == 0 ? takephoto::CountCameras(kHikrobot, hkListed(list), hkEntry, &list) : -1;
    if (rc != 0) TAKEPHOTO_LOG(SW_LOG_ERROR, kEnumFailedLog, kHikrobot.tag, hex(rc));
    (void)MV_CC_Finalize();
    return count;
}
