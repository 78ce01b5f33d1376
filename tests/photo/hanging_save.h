// The photo whose save hangs (a stuck USB or network file system), checked the same way
// for both makers: what the caller sees, what the photo keeps while the save hangs, and
// what is left once the save ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace phototest {

// One maker's photo module and its SDK stand-in, as these checks drive them.
struct MakerUnderTest {
    const char* tag;  // of the log lines: "HrTakePhoto", "HkTakePhoto"
    int timedOut;     // the time-out result
    // A fresh stand-in with one camera whose BMP (256 x 160) is more than a pipe takes.
    std::function<void()> plugCamera;
    // A BMP photo into `path` with the time-out; the module's result.
    std::function<int(const std::string& path, int timeoutSeconds)> takePhoto;
    // When the stand-in received the first call `text`.
    std::function<std::chrono::steady_clock::time_point(const std::string& text)> callAt;
    std::function<std::vector<std::string>()> calls;
    // The last SDK calls of a photo, in their order.
    std::vector<std::string> closingCalls;
    // 0 once every handle, frame and initialisation of the SDK is given back.
    std::function<int()> heldBySdk;
    std::vector<std::string> probe;  // another process asking for a photo of this maker
};

// Photos whose saves hang past the caller's time-out of 1 s, round after round
// (PHOTO_HANG_ROUNDS, 3 unless given, after one that warms up), each save let go after
// the call returned; `dir` holds the image, `lockPath` is the module's lock file.
void CheckSavesThatHang(const MakerUnderTest& maker, const std::string& dir, const std::string& lockPath);

// A save let go just as the caller gives up on it (at the time-out line).
void CheckSaveFreedAsTheCallGivesUp(const MakerUnderTest& maker, const std::string& dir,
                                    const std::string& lockPath);

}  // namespace phototest
