// Control of the Huaray SDK stand-in: which cameras are there, which calls fail, and
// what the SDK was asked. Internal to the program (tests and tools use it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "camera_sdk/sim/sim_camera.h"

#define HUARAY_STANDIN_API __attribute__((visibility("hidden")))

namespace huaray_standin {

// Error codes of the stand-in (decimal in the module's log lines).
inline constexpr int kErrInvalidHandle = -101;
inline constexpr int kErrInvalidParameter = -102;
inline constexpr int kErrNotOpen = -103;
inline constexpr int kErrBusy = -104;
inline constexpr int kErrNotGrabbing = -105;
inline constexpr int kErrUnknownFeature = -106;
inline constexpr int kErrBufferTooSmall = -107;

enum class Call {
    EnumDevices,
    CreateHandle,
    DestroyHandle,
    Open,
    Close,
    SetEnumFeatureSymbol,
    GetEnumFeatureSymbol,
    GetDoubleFeatureValue,
    ExecuteCommandFeature,
    AttachGrabbing,
    StartGrabbing,
    StopGrabbing,
    PixelConvert,
};

// Forgets cameras, failures, the call log and the options below. Only while no handle exists.
HUARAY_STANDIN_API void Reset();
// Plugs in a camera; it is listed after the ones before it.
HUARAY_STANDIN_API std::shared_ptr<camsim::Camera> AddCamera(camsim::CameraSpec spec);
// The call fails with `code` after `skip` successful calls, `times` times (below 0: always).
HUARAY_STANDIN_API void Inject(Call call, int code, int skip = 0, int times = 1);
// After its work the call takes `ms` longer (0: none), as a trigger or a conversion
// that hangs for a while would. Only ExecuteCommandFeature and PixelConvert take it.
HUARAY_STANDIN_API void SetCallDelay(Call call, int ms);
// Enumeration reports its count without an entry list.
HUARAY_STANDIN_API void SetListWithoutEntries(bool on);
// Every call so far with its arguments, e.g. "SetEnumFeatureSymbol TriggerMode On".
HUARAY_STANDIN_API std::vector<std::string> Calls();
// The same with the moment each call came.
HUARAY_STANDIN_API std::vector<camsim::LoggedCall> TimedCalls();
// The extra times of SetCallDelay so far, in the order they ended.
HUARAY_STANDIN_API std::vector<camsim::StallRecord> Stalls();
// Handles created and not yet destroyed.
HUARAY_STANDIN_API int LiveHandles();

}  // namespace huaray_standin
