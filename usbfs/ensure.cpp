// The photo modules' start step: the USB memory limit raised to what USB cameras need.
#include <thread>

#include "baseapp/exit.h"
#include "baseapp/logger.h"
#include "usbfs/usbfs.h"

namespace usbfs {

namespace {
constexpr int kWriteFailed = -1;
}  // namespace

Waits ProductWaits() {
    return {
        .isExit = [] { return baseapp::IsExit1(); },
        .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

bool EnsureMinimum(const PhotoModule& module, const Waits& waits) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (waits.isExit()) return false;
        // Signed: an unreadable limit (-1) counts as too low.
        if (module.currentSizeMb() >= kMinimumMb) return true;
        // A write that went through is confirmed by the next read, at once; only a
        // refused one is worth waiting for.
        if (module.setSizeMb(kMinimumMb) == kWriteFailed) waits.pause(kPauseAfterFailedWrite);
    }
    LOG_ERRORF("[%s] 无法将系统\"usbfs\"的内存大小设置为: %dMB, 相机模块初始化失败!!", module.tag,
               kMinimumMb);
    return false;
}

}  // namespace usbfs
