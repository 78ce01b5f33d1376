// What both photo modules must do alike, checked the same way for each: the caller's
// time-out, and a save that hangs (a stuck USB or network file system): what the
// caller sees, what the photo keeps while the save hangs, what is left once it ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "camera_sdk/sim/sim_camera.h"

namespace phototest {

// One maker's photo module and its SDK stand-in, as these checks drive them.
struct MakerUnderTest {
    const char* tag;  // of the log lines: "HrTakePhoto", "HkTakePhoto"
    int timedOut;     // the time-out result
    // The maker's usual camera, and a fresh stand-in with `spec` as its only camera.
    std::function<camsim::CameraSpec()> camera;
    std::function<void(const camsim::CameraSpec& spec)> plug;
    // A BMP photo into `path` with the time-out; the module's result.
    std::function<int(const std::string& path, int timeoutSeconds)> takePhoto;
    // When the stand-in received the first call `text`.
    std::function<std::chrono::steady_clock::time_point(const std::string& text)> callAt;
    std::function<std::vector<std::string>()> calls;
    // The last SDK calls of a photo, in their order.
    std::vector<std::string> closingCalls;
    // 0 once every handle, frame and initialisation of the SDK is given back.
    std::function<int()> heldBySdk;
    // The trigger call, or the conversion or encoding of a saved frame (before the file is
    // opened), takes `ms` longer from now on; the delays so far.
    std::function<void(int ms)> delayTrigger;
    std::function<void(int ms)> delayEncoding;
    std::function<std::vector<camsim::StallRecord>()> stalls;
    std::vector<std::string> probe;  // another process asking for a photo of this maker
};

// Time-outs of 0 and 1 s end the photo with the time-out result at once and after
// 1000 ms, before the frame; below 0 waits for ever; one whose milliseconds overflow 32
// bits does not wrap. `dir` holds the image.
void CheckTimeOuts(const MakerUnderTest& maker, const std::string& dir);

// A photo thread hung in a trigger call when the caller's time-out of 1 s runs out: it
// is ended by force 3000 ms after its stop, and the call returns then.
void CheckThreadHungInATriggerIsEndedAfterItsStopTime(const MakerUnderTest& maker, const std::string& dir);

// Photos whose saves hang past the caller's time-out of 1 s, round after round
// (PHOTO_HANG_ROUNDS, 3 unless given, after one that warms up), each save let go after
// the call returned; `lockPath` is the module's lock file.
void CheckSavesThatHang(const MakerUnderTest& maker, const std::string& dir, const std::string& lockPath);

// A save that is still encoding when the call returns: the caller may reuse its path
// text then, and the file is written under the name the call was given all the same.
void CheckSaveOutlastingTheCallKeepsItsPath(const MakerUnderTest& maker, const std::string& dir,
                                            const std::string& lockPath);

// A save let go just as the caller gives up on it (at the time-out line).
void CheckSaveFreedAsTheCallGivesUp(const MakerUnderTest& maker, const std::string& dir,
                                    const std::string& lockPath);

}  // namespace phototest
