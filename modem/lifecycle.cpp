#include "modem/lifecycle.h"

#include <sys/stat.h>

#include <algorithm>

#include "baseapp/logger.h"
#include "modem/ticker.h"

namespace modem {
namespace {

constexpr int kMaxTries = 6;
constexpr int kRegistrationQueries = 30;
constexpr int32_t kRegisteredHome = 1;
constexpr int32_t kRegisteredRoaming = 5;
// First-try codes of _ComInit with their own handling.
constexpr int32_t kOtherModel = -99;      // another model, or no model answer
constexpr int32_t kPortUnavailable = -1;  // port or command lock cannot be opened

}  // namespace

bool Lifecycle::Init(bool repower) {
    std::lock_guard lk(moduleMutex_);
    if (moduleInited_) return true;
    if (!OpenChannel(repower)) return false;
    if (!ReadModuleInfo()) return false;
    if (!StartMonitor()) return false;
    moduleInited_ = true;
    return true;
}

void Lifecycle::Exit() {
    std::lock_guard lk(moduleMutex_);
    if (!moduleInited_) return;
    infoMonitor_.Stop();
    CloseChannel();
    {
        std::lock_guard info(infoMutex_);
        cachedIMEI_.clear();
        cachedRSSI_.clear();
        cachedICCID_.clear();
    }
    moduleInited_ = false;
}

std::string Lifecycle::IMEI() const {
    std::lock_guard lk(infoMutex_);
    return cachedIMEI_;
}

std::string Lifecycle::RSSI() const {
    std::lock_guard lk(infoMutex_);
    return cachedRSSI_;
}

std::string Lifecycle::ICCID() const {
    std::lock_guard lk(infoMutex_);
    return cachedICCID_;
}

// A missing port, or a caller that asks for it, begins with a power cycle; otherwise
// the first answer of the module decides how to go on.
bool Lifecycle::OpenChannel(bool repower) {
    struct stat st {};
    if (repower || stat(model_.device, &st) != 0) {
        (void)model_.bridges.repower();  // the tries that follow show what went wrong
        return RetryLoop(RetryMode::PowerCycle);
    }
    const InitResult first = model_.bridges.comInit();
    if (first.ok()) return true;
    if (first.code == kOtherModel) {
        CloseChannel();  // not this driver's module: the next driver tries
        return false;
    }
    if (first.code == kPortUnavailable) {
        // Another process may hold the port; the power cycle gives it back to us.
        model_.freePort();
        (void)model_.bridges.repower();
        return RetryLoop(RetryMode::PowerCycle);
    }
    if (IsRepowerCode(first.code)) {
        (void)model_.bridges.repower();
        return RetryLoop(RetryMode::PowerCycle);
    }
    return RetryLoop(RetryMode::SingleRetry);
}

// After a power cycle the port takes a while to come back: only "port unavailable"
// is worth another try, 5 s later. Otherwise one more try at once.
bool Lifecycle::RetryLoop(RetryMode mode) {
    baseapp::Error last;
    for (int tryNo = 0; tryNo < kMaxTries; ++tryNo) {
        if (model_.isExit()) {
            CloseChannel();
            return false;
        }
        if (mode == RetryMode::PowerCycle) std::this_thread::sleep_for(timings_.retryPause);
        const InitResult r = model_.bridges.comInit();
        if (r.ok()) return true;
        last = r.status.error();
        if (mode != RetryMode::PowerCycle || r.code != kPortUnavailable) break;
    }
    return Fail(last);
}

bool Lifecycle::ReadModuleInfo() {
    const ModuleBridges& b = model_.bridges;
    auto imei = b.getIMEI();
    Store(cachedIMEI_, imei.value_or(""));
    if (!imei) return Fail(imei.error());
    LOG_INFOF("[%s] 模块IMEI: %s", model_.tag, imei->c_str());

    const bool simReady = b.isSimCardReady().value_or(false);  // an error means not ready
    LOG_INFOF("[%s] SIM卡状态: %s", model_.tag, simReady ? "true" : "false");
    if (!simReady) return true;  // RSSI and ICCID wait for the monitor

    if (!WaitForRegistration()) return false;
    auto rssi = b.getRSSIFromCSQ();
    Store(cachedRSSI_, rssi.value_or(""));
    if (!rssi) return Fail(rssi.error());
    LOG_INFOF("[%s] 模块RSSI: %s", model_.tag, rssi->c_str());

    auto iccid = b.getSimICCID();
    Store(cachedICCID_, iccid.value_or(""));
    if (!iccid) return Fail(iccid.error());
    LOG_INFOF("[%s] SIM卡ICCID: %s", model_.tag, iccid->c_str());
    return true;
}

// Registered (home or roaming), a failed query or 30 queries end the wait; a module
// still searching after that is no failure.
bool Lifecycle::WaitForRegistration() {
    for (int query = 0; query < kRegistrationQueries; ++query) {
        if (model_.isExit()) {
            CloseChannel();
            return false;
        }
        const auto state = model_.bridges.getCregState();
        if (!state || *state == kRegisteredHome || *state == kRegisteredRoaming) break;
        std::this_thread::sleep_for(timings_.registrationPause);
    }
    return true;
}

bool Lifecycle::StartMonitor() {
    if (auto st = infoMonitor_.Start(model_.monitor, model_.tag, "Info"); !st) return Fail(st.error());
    return true;
}

void Lifecycle::Monitor(const baseapp::OneShotEvent& stop) {
    Ticker ticker(timings_.monitorPeriod);
    while (ticker.Wait(stop)) RefreshInfo();
}

// One pass under the information lock; the IMEI is not read again.
void Lifecycle::RefreshInfo() {
    const ModuleBridges& b = model_.bridges;
    std::lock_guard lk(infoMutex_);
    cachedRSSI_ = b.getRSSIFromCSQ().value_or("");
    if (b.isSimCardReady().value_or(false)) {
        cachedICCID_ = b.getSimICCID().value_or("");
    } else {
        cachedICCID_.clear();  // the SIM was pulled
    }
}

bool Lifecycle::IsRepowerCode(int32_t code) const {
    return std::ranges::find(model_.repowerCodes, code) != model_.repowerCodes.end();
}

void Lifecycle::Store(std::string& cached, std::string value) {
    std::lock_guard lk(infoMutex_);
    cached = std::move(value);
}

bool Lifecycle::Fail(const baseapp::Error& err) {
    CloseChannel();
    LOG_ERRORF("[%s] 错误: %s!!", model_.tag, err.Message().c_str());
    return false;
}

void Lifecycle::CloseChannel() { (void)model_.bridges.comExit(); }

}  // namespace modem
