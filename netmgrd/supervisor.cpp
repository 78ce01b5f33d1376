#include "netmgrd/supervisor.h"

#include <cxxabi.h>

#include <exception>

#include "baseapp/logger.h"

namespace netmgrd {

namespace {

const char* boolText(bool v) { return v ? "true" : "false"; }

// Runs one step of the service thread; a fault it throws is logged and ends only
// that step, so the flags keep following the cycles. False when it threw.
template <typename Step>
bool guarded(Step step) {
    try {
        step();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread must unwind
    } catch (const std::exception& e) {
        LOG_ERRORF("[%s] 错误: %s!!", kNetworkManagerTag, e.what());
    } catch (...) {
        LOG_ERRORF("[%s] 错误: %s!!", kNetworkManagerTag, "未知错误");
    }
    return false;
}

}  // namespace

const char* NetTypeText(NetType t) {
    switch (t) {
        case NetType::Wired:
            return "有线";
        case NetType::Cellular:
            return "蜂窝";
        case NetType::None:
            break;
    }
    return "未知";
}

void Supervisor::serviceRun() {
    guarded([this] { openNetwork(); });
    std::chrono::milliseconds next = times_.firstCycle;
    // The wait is the one-shot timer: re-armed at the end of each cycle, so the
    // delay counts from there. Only the exit channel ends the cycles: one that
    // failed is followed after the retry delay.
    while (!clock_.WaitExit(next)) {
        if (!guarded([&] { next = RunCycle(); })) next = times_.retryCycle;
    }
}

void Supervisor::openNetwork() {
    fx_.CloseEth0Net();
    CellularModem* modem = fx_.Modem();
    if (modem != nullptr) modem->Stop4GNetwork();

    if (fx_.IsEth0CableConnected().value_or(false) && fx_.OpenEth0Net()) {
        curNetType_ = NetType::Wired;
        LOG_INFOF("[%s] ✅ 有线网络已连接", kNetworkManagerTag);
        return;
    }
    if (startCellular(modem)) {
        curNetType_ = NetType::Cellular;
        LOG_INFOF("[%s] ✅ 蜂窝网络已连接(%s)", kNetworkManagerTag, modem->MakerText());
        return;
    }
    curNetType_ = NetType::None;
    LOG_WARNF("[%s] 当前无可用网络接口(有线/蜂窝均不可用)!", kNetworkManagerTag);
}

bool Supervisor::startCellular(CellularModem* modem) {
    if (modem == nullptr) return false;
    if (!modem->Is4GCableConnected().value_or(false)) return false;
    const bool started = modem->Start4GNetwork();
    // The start took eth0 down; raised again, later cycles can see a plugged cable.
    clock_.Sleep(times_.cellularSettle);
    (void)fx_.EnableEth0();
    return started;
}

std::chrono::milliseconds Supervisor::RunCycle() {
    const bool cable = fx_.IsEth0CableConnected().value_or(false);
    if (cable && curNetType_ != NetType::Wired) {
        LOG_WARNF("[%s] 检测到有线接入，切换到有线网络...", kNetworkManagerTag);
        openNetwork();
    } else if (!cable && curNetType_ == NetType::Wired) {
        LOG_WARNF("[%s] 检测到有线断开，切换到蜂窝网络...", kNetworkManagerTag);
        openNetwork();
    }

    const ProbeFlags f = fx_.CheckNetwork();
    LOG_INFOF("[%s] 联网类型: %s; 检测结果: DNS OK=%s, PING OK=%s, TCP OK=%s, HTTP OK=%s", kNetworkManagerTag,
              NetTypeText(curNetType_), boolText(f.dns), boolText(f.ping), boolText(f.tcp), boolText(f.http));
    // The ping flag is true whenever TCP passed, so this comes to DNS and TCP.
    const bool reachable = f.dns && f.ping && f.tcp;
    return reachable ? onReachable() : onUnreachable();
}

std::chrono::milliseconds Supervisor::onReachable() {
    fx_.SetInetAvailable(true);
    offlineSince_.store(0);
    if (fx_.NtpSynced()) {
        // On the monotonic clock: setting the time moves neither way.
        if (lastNtpSync_ && clock_.Now() - *lastNtpSync_ < times_.resyncAge) return times_.steadyCycle;
        fx_.SetNtpSynced(false);
    }
    if (baseapp::Status st = fx_.SyncNTPTime(); !st) {
        LOG_ERRORF("[%s] 同步NTP时间时有错误发生: %s!!", kNetworkManagerTag, st.error().Message().c_str());
        return times_.retryCycle;
    }
    fx_.SetNtpSynced(true);
    LOG_INFOF("[%s] NTP时间已同步", kNetworkManagerTag);
    lastNtpSync_ = clock_.Now();
    return times_.steadyCycle;
}

std::chrono::milliseconds Supervisor::onUnreachable() {
    if (fx_.InetAvailable()) {
        fx_.SetInetAvailable(false);
        offlineSince_.store(clock_.WallNanos());
    }
    if (offlineDuration() >= times_.offlineLimit) {
        // The count restarts when the re-activation ends, however it ends: one that
        // throws every time must not power-cycle the modem at every cycle.
        try {
            reactivate();
        } catch (...) {
            offlineSince_.store(clock_.WallNanos());
            throw;
        }
        offlineSince_.store(clock_.WallNanos());
    }
    return times_.retryCycle;
}

void Supervisor::reactivate() {
    LOG_WARNF("[%s] 网络长时间的断开, 尝试重新激活...", kNetworkManagerTag);
    if (CellularModem* modem = fx_.Modem()) {
        modem->ModuleExit();
        (void)modem->ModuleInit(true);  // the network is opened anew whatever it gave
    }
    openNetwork();
}

std::chrono::nanoseconds Supervisor::offlineDuration() {
    if (fx_.InetAvailable()) return std::chrono::nanoseconds(0);
    int64_t since = offlineSince_.load();
    if (since == 0) {
        offlineSince_.store(clock_.WallNanos());
        since = offlineSince_.load();
    }
    return std::chrono::nanoseconds(clock_.WallNanos() - since);
}

bool WaitAllOK(std::chrono::milliseconds timeout, const std::function<bool()>& allOk, SupervisorClock& clock,
               std::chrono::milliseconds step) {
    const auto deadline = clock.Now() + timeout;
    for (;;) {
        if (allOk()) return true;
        const auto remaining = deadline - clock.Now();
        if (remaining <= std::chrono::nanoseconds(0)) return false;
        clock.Sleep(std::min(std::chrono::ceil<std::chrono::milliseconds>(remaining), step));
    }
}

}  // namespace netmgrd
