// Control of the Hikrobot SDK stand-in: which cameras are there, which calls fail, and
// what the SDK was asked. Internal to the program (tests and tools use it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera_sdk/sim/sim_camera.h"

#define HIKROBOT_STANDIN_API __attribute__((visibility("hidden")))

namespace hikrobot_standin {

// Error codes of the stand-in (hexadecimal in the module's log lines).
inline constexpr int kErrHandle = static_cast<int>(0x80A00001u);
inline constexpr int kErrParameter = static_cast<int>(0x80A00002u);
inline constexpr int kErrNotInitialised = static_cast<int>(0x80A00003u);
inline constexpr int kErrBusy = static_cast<int>(0x80A00004u);
inline constexpr int kErrState = static_cast<int>(0x80A00005u);
inline constexpr int kErrUnknownFeature = static_cast<int>(0x80A00006u);
inline constexpr int kErrBufferTooSmall = static_cast<int>(0x80A00007u);

// Frames kept for fetching; an older one is dropped when a newer one finds the queue full.
inline constexpr size_t kFrameQueueDepth = 4;

enum class Call {
    Initialize,
    Finalize,
    EnumDevices,
    CreateHandle,
    DestroyHandle,
    OpenDevice,
    CloseDevice,
    SetTransferWays,
    GetOptimalPacketSize,
    SetIntValue,
    GetIntValue,
    SetEnumValue,
    GetExposureAutoMode,
    GetExposureTime,
    GetFloatValue,
    SetCommandValue,
    StartGrabbing,
    StopGrabbing,
    GetImageBuffer,
    FreeImageBuffer,
    SaveImage,
};

// The last encoding request as the module filled it.
struct SaveRequest {
    uint32_t srcLength = 0;
    uint64_t pixelType = 0;
    uint32_t width = 0, height = 0;
    uint32_t dstBufferSize = 0;
    uint32_t imageType = 0, jpegQuality = 0, methodValue = 0;
    uint32_t frameNumber = 0;  // of the fetched frame whose buffer was the source; 0 when none
};

// Forgets cameras, failures, the call log, the delays and the counters. Only while no
// handle exists.
HIKROBOT_STANDIN_API void Reset();
HIKROBOT_STANDIN_API std::shared_ptr<camsim::Camera> AddCamera(camsim::CameraSpec spec);
// The call fails with `code` after `skip` successful calls, `times` times (below 0: always).
HIKROBOT_STANDIN_API void Inject(Call call, int code, int skip = 0, int times = 1);
// After its work the call takes `ms` longer (0: none), as a trigger or an encoding that
// hangs for a while would. Only SetCommandValue and SaveImage take it.
HIKROBOT_STANDIN_API void SetCallDelay(Call call, int ms);
// Every call so far with its arguments, e.g. "SetEnumValue TriggerMode 1".
HIKROBOT_STANDIN_API std::vector<std::string> Calls();
// The same with the moment each call came.
HIKROBOT_STANDIN_API std::vector<camsim::LoggedCall> TimedCalls();
// The extra times of SetCallDelay so far, in the order they ended.
HIKROBOT_STANDIN_API std::vector<camsim::StallRecord> Stalls();
HIKROBOT_STANDIN_API int LiveHandles();
// Initialisations not yet finalised.
HIKROBOT_STANDIN_API int InitialiseDepth();
// Fetched frames not yet handed back.
HIKROBOT_STANDIN_API int OutstandingFrames();
HIKROBOT_STANDIN_API SaveRequest LastSave();

}  // namespace hikrobot_standin
