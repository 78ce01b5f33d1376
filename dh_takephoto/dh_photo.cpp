// The Huaray photo module. A photo runs on three threads: the caller, which prepares
// the camera and waits; the trigger thread "PhotoProc", which fires a software trigger
// every second; and the SDK's delivery thread, which runs dhOnFrame for each frame.
// The callback waits, with automatic exposure, until the exposure time has settled,
// saves that frame through stb_image_write and wakes the caller.
#include "dh_takephoto/dh_photo.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "IMVApi.h"
#include "swapi/swlog.h"
#include "swapi/swsync.h"
#include "swapi/swthrd.h"
#include "swapi/xutil.h"
#include "takephoto/photo_core.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

// The record crosses the exported interface: the same layout on every target.
static_assert(offsetof(DhPhotoInfo, modelName) == 0);
static_assert(offsetof(DhPhotoInfo, serialNumber) == 256);
static_assert(offsetof(DhPhotoInfo, exposureTime) == 512);
static_assert(sizeof(DhPhotoInfo) == 520);
static_assert(sizeof(double) == 8);

namespace {

constexpr unsigned kInterfaceMask = interfaceTypeGige | interfaceTypeUsb3;  // 3
constexpr int kRgbComponents = 3;
constexpr int kStbSuccess = 1;

// Results of this module beside the shared ones.
constexpr int kSemaphoreFailed = -7;
constexpr int kThreadFailed = -8;
constexpr int kTimedOut = -9;
constexpr int kNoMemoryForName = -17;
constexpr int kNoMemoryForRgb = -18;
constexpr int kImageWriterFailed = -19;

constexpr int32_t kEndThread = -1;

constexpr const char* kEnumFailedLog = "[%s] 枚举相机,执行错误, errCode=%d!!";

const char* const kHuarayVendors[] = {"Huaray Technology", "Machine Vision"};

const takephoto::Model kHuaray = {
    .tag = "HrTakePhoto",
    .lockFileName = "dh_takephoto.lock",
    .vendorNames = kHuarayVendors,
    .vendorCount = sizeof kHuarayVendors / sizeof kHuarayVendors[0],
    .vendorShown = "Huaray Technology",
};

// One photo, shared by the caller, the trigger thread and the frame callback. The
// caller fills it before grabbing starts; it lives until no callback can run.
struct DhTakePhotoCtx {
    IMV_HANDLE handle;
    char vendorName[IMV_MAX_STRING_LENTH];
    int32_t format;
    const char* path;
    uint8_t autoExposure;
    timespec startTime;
    takephoto::SettleState settle;  // written by the callback only
    SemaphoreHandle semaphore;
    takephoto::ResultSlot result;
    // Whoever stops the trigger thread takes it out first (callback or caller).
    std::atomic<ThreadControlBlock*> triggerThread;
};

takephoto::CameraEntry dhEntry(const void* list, uint32_t index) {
    const auto* devices = static_cast<const IMV_DeviceList*>(list);
    takephoto::CameraEntry e;
    if (devices->pDevInfo == nullptr) return e;
    const IMV_DeviceInfo& d = devices->pDevInfo[index];
    e.present = true;
    e.type = static_cast<uint32_t>(d.nCameraType);
    e.knownType = d.nCameraType == typeGigeCamera || d.nCameraType == typeU3vCamera;
    e.vendor = takephoto::Text(d.vendorName);
    e.model = takephoto::Text(d.modelName);
    e.serial = takephoto::Text(d.serialNumber);
    return e;
}

// ---- trigger thread ----

bool dhTriggerStopRequested(void* context) {
    auto* ctx = static_cast<DhTakePhotoCtx*>(context);
    ThreadControlBlock* self = ctx->triggerThread.load();
    return self == nullptr || sw_thrd_isAlive(self) == 0;
}

// Called once; loops by itself until a stop is requested or a trigger fails.
int32_t dhTriggerThreadProc(void* param1, void* /*param2*/) {
    auto* ctx = static_cast<DhTakePhotoCtx*>(param1);
    while (!dhTriggerStopRequested(ctx)) {
        TAKEPHOTO_LOG(SW_LOG_DEBUG, "[%s] 触发一次拍照", kHuaray.tag);
        const int rc = IMV_ExecuteCommandFeature(ctx->handle, "TriggerSoftware");
        if (rc != 0) {
            // No result is given: the caller's wait runs into its time-out.
            TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 触发拍照失败, errCode=%d!!", kHuaray.tag, rc);
            return kEndThread;
        }
        takephoto::PauseUnless(takephoto::CurrentTimings().triggerPeriodMs, dhTriggerStopRequested, ctx);
    }
    return kEndThread;
}

void dhStopTrigger(DhTakePhotoCtx& ctx) {
    if (ThreadControlBlock* t = ctx.triggerThread.exchange(nullptr))
        sw_thrd_destroy(t, takephoto::kThreadStopTimeoutMs);
}

// ---- saving ----

// Converts the frame to packed RGB8 in a buffer of its own and hands it to `write`,
// whose result (0, or kImageWriterFailed) becomes the save's.
template <typename Write>
int dhWithRgb(IMV_HANDLE handle, const IMV_Frame& frame, Write write) {
    // Counted in 64 bits whatever the width of size_t (32 on the board); the SDK takes
    // the size as 32 bits, which then also fits size_t.
    uint64_t bytes = 0;
    const IMV_FrameInfo& info = frame.frameInfo;
    if (__builtin_mul_overflow(static_cast<uint64_t>(info.width), info.height, &bytes) ||
        __builtin_mul_overflow(bytes, static_cast<uint64_t>(kRgbComponents), &bytes) || bytes > UINT32_MAX)
        return kNoMemoryForRgb;
    const takephoto::PhotoBuffer buffer(bytes != 0 ? static_cast<size_t>(bytes) : 1, __LINE__);
    uint8_t* const rgb = buffer.Get();
    if (rgb == nullptr) return kNoMemoryForRgb;
    IMV_PixelConvertParam p{};
    p.nWidth = info.width;
    p.nHeight = info.height;
    p.ePixelFormat = info.pixelFormat;
    p.pSrcData = frame.pData;
    p.nSrcDataLen = info.size;
    p.nPaddingX = info.paddingX;
    p.nPaddingY = info.paddingY;
    p.eDstPixelFormat = gvspPixelRGB8;  // 0x02180014
    p.pDstBuf = rgb;
    p.nDstBufSize = static_cast<unsigned int>(bytes);
    int result = IMV_PixelConvert(handle, &p);
    if (result == 0) {
        const bool fits = info.width <= INT_MAX && info.height <= INT_MAX;
        result = fits ? write(static_cast<int>(info.width), static_cast<int>(info.height), rgb)
                      : kImageWriterFailed;
    }
    return result;
}

// stb writes the image through this, into the file the save opened.
struct ImageStream {
    FILE* file;
    bool failed;
};

void dhWriteChunk(void* context, void* data, int size) {
    auto* stream = static_cast<ImageStream*>(context);
    if (stream->failed || size <= 0) return;
    stream->failed =
        std::fwrite(data, 1, static_cast<size_t>(size), stream->file) != static_cast<size_t>(size);
}

// The image file is opened close-on-exec: a program the process starts while a save
// hangs on a stuck file system must not inherit it. kImageWriterFailed when the file is
// not created or written.
template <typename Encode>
int dhWriteFile(const char* fileName, Encode encode) {
    FILE* file = std::fopen(fileName, "wbe");
    if (file == nullptr) return kImageWriterFailed;
    ImageStream stream{file, false};
    const bool encoded = encode(&stream) == kStbSuccess;
    const bool closed = std::fclose(file) == 0;
    return encoded && !stream.failed && closed ? 0 : kImageWriterFailed;
}

int dhSaveFrameBmp(IMV_HANDLE handle, const IMV_Frame& frame, const char* fileName) {
    return dhWithRgb(handle, frame, [fileName](int w, int h, const uint8_t* rgb) {
        return dhWriteFile(fileName, [&](ImageStream* stream) {
            return stbi_write_bmp_to_func(dhWriteChunk, stream, w, h, kRgbComponents, rgb);
        });
    });
}

int dhSaveFrameJpg(IMV_HANDLE handle, const IMV_Frame& frame, const char* fileName) {
    return dhWithRgb(handle, frame, [fileName](int w, int h, const uint8_t* rgb) {
        return dhWriteFile(fileName, [&](ImageStream* stream) {
            return stbi_write_jpg_to_func(dhWriteChunk, stream, w, h, kRgbComponents, rgb,
                                          takephoto::kJpegQuality);
        });
    });
}

int dhSaveFrame(DhTakePhotoCtx& ctx, const IMV_Frame& frame) {
    if (ctx.handle == nullptr || ctx.path == nullptr || ctx.path[0] == '\0')
        return takephoto::kNoHandleOrPath;
    const char* extension = takephoto::ExtensionFor(ctx.format);
    if (extension == nullptr) return takephoto::kUnknownFormat;
    takephoto::FileName name;
    if (!name.Build(ctx.path, extension)) return kNoMemoryForName;
    return ctx.format == PhotoFormatBmp ? dhSaveFrameBmp(ctx.handle, frame, name.Get())
                                        : dhSaveFrameJpg(ctx.handle, frame, name.Get());
}

// ---- frame callback ----

// With automatic exposure: whether this frame is the one to save. A failed exposure
// read ends the photo with the SDK's code (the trigger thread is left to the caller).
bool dhExposureSettled(DhTakePhotoCtx& ctx) {
    double exposure = 0.0;
    const int rc = IMV_GetDoubleFeatureValue(ctx.handle, "ExposureTime", &exposure);
    if (rc != 0) {
        if (ctx.result.Claim()) ctx.result.Deliver(rc, ctx.semaphore);
        return false;
    }
    const int64_t elapsed = takephoto::ElapsedMs(ctx.startTime, takephoto::MonotonicNow());
    return takephoto::SettleSaysSave(kHuaray, ctx.settle, exposure, elapsed);
}

void dhOnFrame(IMV_Frame* frame, void* user) {
    auto* ctx = static_cast<DhTakePhotoCtx*>(user);
    // Frames after the result was decided (a save, a failure, the caller's time-out) are ignored.
    if (frame == nullptr || ctx->result.Claimed()) return;
    TAKEPHOTO_LOG(
        SW_LOG_DEBUG,
        "[%s] +++GetOneFrame+++, Width[%u], Height[%u], FrameNum[%llu], FrameLen[%u], PixelType[0x%08X]",
        kHuaray.tag, frame->frameInfo.width, frame->frameInfo.height,
        static_cast<unsigned long long>(frame->frameInfo.blockId), frame->frameInfo.size,
        static_cast<unsigned>(frame->frameInfo.pixelFormat));
    if (ctx->autoExposure != 0 && !dhExposureSettled(*ctx)) return;
    if (!ctx->result.Claim()) return;
    dhStopTrigger(*ctx);
    ctx->result.Deliver(dhSaveFrame(*ctx, *frame), ctx->semaphore);
}

// ---- the caller's steps ----

int dhOpenCamera(DhTakePhotoCtx& ctx, unsigned index) {
    int rc = IMV_CreateHandle(&ctx.handle, modeByIndex, &index);
    if (rc != 0) {
        ctx.handle = nullptr;
    } else {
        rc = IMV_Open(ctx.handle);
    }
    if (rc != 0) TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 打开相机时发生错误, errCode=%d!!", kHuaray.tag, rc);
    return rc;
}

int dhSetSoftwareTrigger(const DhTakePhotoCtx& ctx) {
    static const char* const kSettings[][2] = {
        {"TriggerSelector", "FrameStart"}, {"TriggerSource", "Software"}, {"TriggerMode", "On"}};
    for (const auto& s : kSettings) {
        const int rc = IMV_SetEnumFeatureSymbol(ctx.handle, s[0], s[1]);
        if (rc != 0) {
            TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 设置相机时发生错误, errCode=%d!!", kHuaray.tag, rc);
            return rc;
        }
    }
    return 0;
}

int dhReadExposureMode(DhTakePhotoCtx& ctx) {
    IMV_String symbol{};
    const int rc = IMV_GetEnumFeatureSymbol(ctx.handle, "ExposureAuto", &symbol);
    if (rc != 0) {
        TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 获取曝光模式时出错, errCode=%d!!", kHuaray.tag, rc);
        return rc;
    }
    symbol.str[sizeof symbol.str - 1] = '\0';
    if (xstrcasecmp(symbol.str, "Off") != 0) {
        ctx.autoExposure = 1;
        ctx.startTime = takephoto::MonotonicNow();
    }
    return 0;
}

int dhStartGrabbing(DhTakePhotoCtx& ctx) {
    int rc = IMV_AttachGrabbing(ctx.handle, dhOnFrame, &ctx);
    if (rc != 0) {
        TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 注册回调时发生错误, errCode=%d!!", kHuaray.tag, rc);
        return rc;
    }
    rc = IMV_StartGrabbing(ctx.handle);
    if (rc != 0) TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 相机取流时发生错误, errCode=%d!!", kHuaray.tag, rc);
    return rc;
}

int dhStartTriggers(DhTakePhotoCtx& ctx) {
    ThreadControlBlock* t = takephoto::CreatePhotoThread(dhTriggerThreadProc, &ctx);
    if (t == nullptr) {
        TAKEPHOTO_LOG(SW_LOG_ERROR, "[%s] 触发线程-创建失败!!", kHuaray.tag);
        return kThreadFailed;
    }
    ctx.triggerThread.store(t);  // before the first trigger, which the resume brings
    sw_thrd_resume(t);
    return 0;
}

// From the enumeration to the triggers running.
int dhPrepare(DhTakePhotoCtx& ctx, DhPhotoInfo& record, int format, const char* path) {
    IMV_DeviceList list{};
    int rc = IMV_EnumDevices(&list, kInterfaceMask);
    if (rc != 0) {
        TAKEPHOTO_LOG(SW_LOG_ERROR, kEnumFailedLog, kHuaray.tag, rc);
        return rc;
    }
    const takephoto::SearchOutput out = {ctx.vendorName, sizeof ctx.vendorName, record.modelName,
                                         record.serialNumber, sizeof record.modelName};
    const int index = takephoto::FindCamera(kHuaray, list.nDevNum, dhEntry, &list, out);
    if (index < 0) return index;
    if ((rc = dhOpenCamera(ctx, static_cast<unsigned>(index))) != 0) return rc;
    if ((rc = dhSetSoftwareTrigger(ctx)) != 0) return rc;
    if ((rc = dhReadExposureMode(ctx)) != 0) return rc;
    ctx.format = format;
    ctx.path = path;
    ctx.semaphore = sw_signal_create();
    if (ctx.semaphore == nullptr) {
        TAKEPHOTO_LOG(SW_LOG_ERROR, takephoto::kSemaphoreFailedLog, kHuaray.tag);
        return kSemaphoreFailed;
    }
    if ((rc = dhStartGrabbing(ctx)) != 0) return rc;
    return dhStartTriggers(ctx);
}

// After the result: no new save starts, the trigger thread goes, and once grabbing has
// stopped no callback runs any more.
void dhStopFrames(DhTakePhotoCtx& ctx) {
    (void)ctx.result.Claim();
    dhStopTrigger(ctx);
    if (ctx.handle != nullptr) (void)IMV_StopGrabbing(ctx.handle);
}

double dhReadExposureTime(IMV_HANDLE handle) {
    double value = 0.0;
    return IMV_GetDoubleFeatureValue(handle, "ExposureTime", &value) == 0 ? value : 0.0;
}

void dhCloseCamera(DhTakePhotoCtx& ctx) {
    if (ctx.handle != nullptr) {
        (void)IMV_Close(ctx.handle);
        (void)IMV_DestroyHandle(ctx.handle);
        ctx.handle = nullptr;
    }
    // Last: the callback gives it, and none can run after the handle is gone.
    if (ctx.semaphore != nullptr) sw_signal_destroy(ctx.semaphore);
    ctx.semaphore = nullptr;
}

// Everything one photo holds. On the heap: when its save hangs past the caller's wait,
// the call returns and the photo is finished later, after the save (FinishLater).
struct DhPhoto {
    takephoto::PhotoLock lock;  // released last, with the photo
    DhTakePhotoCtx ctx{};
    takephoto::KeptPath path;
};

// The rest of a photo whose save still ran when the call returned: stopping grabbing
// waits for the callback, and so for the save.
void dhFinish(void* held) {
    const std::unique_ptr<DhPhoto> photo(static_cast<DhPhoto*>(held));
    dhStopFrames(photo->ctx);
    dhCloseCamera(photo->ctx);
}

}  // namespace

extern "C" int DH_TakePhoto(int format, const char* path, int timeoutSeconds, DhPhotoInfo* info) {
    std::unique_ptr<DhPhoto> photo(new (std::nothrow) DhPhoto);
    if (photo == nullptr || !photo->path.Keep(path)) return takephoto::kLockFileUnavailable;
    if (const int rc = photo->lock.Acquire(kHuaray.lockFileName); rc != 0) return rc;
    DhTakePhotoCtx& ctx = photo->ctx;
    DhPhotoInfo record{};
    const int prepared = dhPrepare(ctx, record, format, photo->path.Get());
    const takephoto::Awaited awaited =
        prepared == 0 ? takephoto::AwaitResult(kHuaray, ctx.result, ctx.semaphore, timeoutSeconds, kTimedOut)
                      : takephoto::Awaited{prepared, false};
    if (awaited.saveRunning) {
        takephoto::FinishLater(dhFinish, photo.release());
        return awaited.result;
    }
    dhStopFrames(ctx);
    if (awaited.result == 0) {
        record.exposureTime = dhReadExposureTime(ctx.handle);
        if (info != nullptr) std::memcpy(info, &record, sizeof record);
    }
    dhCloseCamera(ctx);
    return awaited.result;  // the lock file is removed and released with the photo
}

extern "C" int DH_GetCameraCount(void) {
    IMV_DeviceList list{};
    const int rc = IMV_EnumDevices(&list, kInterfaceMask);
    if (rc != 0) {
        TAKEPHOTO_LOG(SW_LOG_ERROR, kEnumFailedLog, kHuaray.tag, rc);
        return -1;
    }
    return takephoto::CountCameras(kHuaray, list.nDevNum, dhEntry, &list);
}
