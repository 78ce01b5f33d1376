/*
 * Starts and stops the GNSS receiver through the bridge: ModuleInit retries the driver's open only
 * while its lock cannot be created, then logs whatever failure remains.
 */
#include "air530z/air530z.h"

#include <chrono>
#include <thread>

#include "air530z/bridge.h"
#include "baseapp/exit.h"
#include "baseapp/logger.h"

namespace air530z {

namespace {

constexpr const char* kTag = "Air530Z";
constexpr int kAttempts = 5;
constexpr int kLockNotCreated = -1;  // the only code worth another attempt (memory)
constexpr auto kPause = std::chrono::seconds(1);

}  // namespace

void ModuleInit() {
    baseapp::Status last;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (baseapp::IsExit1()) return;
        CallResult r = air530Z_ComInit();
        last = std::move(r.status);
        // Success (0) and a port that does not open (-2) both end the loop; only -1 earns a pause
        // and another attempt.
        if (r.code != kLockNotCreated) break;
        std::this_thread::sleep_for(kPause);
    }
    if (!last) LOG_ERRORF("[%s] 错误: %s!!", kTag, last.error().Message().c_str());
}

void ModuleExit() { (void)air530Z_ComExit(); }

}  // namespace air530z
