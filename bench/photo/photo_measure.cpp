// One photo of a 2448x2048 frame through each path (Huaray: SDK conversion and
// stb_image_write; Hikrobot: SDK encoding and sw_file_update), BMP and JPEG, Mono8 and
// RGB8 frames. Prints the call's wall time and the process's peak resident memory, each
// case in a fresh process:  photo_measure [DIR]   (DIR for the files, default /tmp)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "IMVApi.h"
#include "MvCameraControl.h"
#include "camera_sdk/hikrobot_standin/hikrobot_control.h"
#include "camera_sdk/huaray_standin/huaray_control.h"
#include "dh_takephoto/dh_photo.h"
#include "hk_takephoto/hk_photo.h"
#include "takephoto/photo_core.h"

namespace {

constexpr uint32_t kWidth = 2448;
constexpr uint32_t kHeight = 2048;

long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

camsim::CameraSpec camera(const char* vendor, uint32_t type, uint32_t pixelType) {
    camsim::CameraSpec s;
    s.vendor = vendor;
    s.model = "measure";
    s.serial = "0";
    s.type = type;
    s.width = kWidth;
    s.height = kHeight;
    s.pixelType = pixelType;
    s.readoutMs = 0;
    return s;
}

// Runs one case in this process and prints its line.
int measure(const std::string& path, int format, uint32_t pixelType, const std::string& dir) {
    const bool huaray = path == "dh";
    if (huaray) {
        huaray_standin::AddCamera(camera("Huaray Technology", typeU3vCamera, pixelType));
    } else {
        hikrobot_standin::AddCamera(camera("Hikrobot", MV_USB_DEVICE, pixelType));
    }
    // The Hikrobot photo thread pauses 1000 ms between trigger and fetch by design;
    // measured without that pause, the call shows its own work.
    takephoto::Timings t;
    t.triggerPeriodMs = 1;
    takephoto::SetTimingsForTest(t);
    const std::string file = dir + "/measure_" + path;
    const long before = peakKiB();
    const auto start = std::chrono::steady_clock::now();
    const int rc = huaray ? DH_TakePhoto(format, file.c_str(), 30, nullptr)
                          : HK_TakePhoto(format, file.c_str(), 30, nullptr);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long peak = peakKiB();
    const std::string written = file + (format == PhotoFormatBmp ? ".bmp" : ".jpg");
    FILE* f = std::fopen(written.c_str(), "rb");
    long bytes = -1;
    if (f != nullptr) {
        std::fseek(f, 0, SEEK_END);
        bytes = std::ftell(f);
        std::fclose(f);
    }
    std::remove(written.c_str());
    std::printf(
        "%-8s %-4s %-5s rc=%-3d %8.1f ms  peak %7ld KiB (%+7ld KiB over the start)  file %9ld bytes\n",
        huaray ? "Huaray" : "Hikrobot", format == PhotoFormatBmp ? "BMP" : "JPEG",
        pixelType == camsim::kMono8 ? "Mono8" : "RGB8", rc, ms, peak, peak - before, bytes);
    return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0) {
        return measure(argv[2], std::atoi(argv[3]), static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)),
                       std::getenv("PHOTO_MEASURE_DIR"));
    }
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    setenv("PHOTO_MEASURE_DIR", dir.c_str(), 1);
    int failed = 0;
    for (const char* path : {"dh", "hk"}) {
        for (int format : {PhotoFormatBmp, PhotoFormatJpg}) {
            for (uint32_t pixelType : {camsim::kMono8, camsim::kRgb8}) {
                std::fflush(stdout);
                const pid_t pid = fork();
                if (pid == 0) {
                    const std::string f = std::to_string(format), p = std::to_string(pixelType);
                    execl("/proc/self/exe", argv[0], "--one", path, f.c_str(), p.c_str(),
                          static_cast<char*>(nullptr));
                    _exit(127);
                }
                int status = 0;
                waitpid(pid, &status, 0);
                failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
        }
    }
    return failed == 0 ? 0 : 1;
}
