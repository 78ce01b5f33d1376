// The uplink supervisor: opens the best uplink, then runs probe cycles for the life
// of the process (switching uplink on cable changes, keeping the status flags, the
// clock synchronised, and re-activating the modem after 60 s offline).
//
// Its decisions are here; what it acts on (links, modem, probes, NTP, the status
// flags) and the clocks are small interfaces, bound to the real ones by the
// service (netmgrd/service.cpp) and replaced by unit tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "baseapp/error.h"
#include "netmgrd/probes.h"

namespace netmgrd {

enum class NetType : int32_t { None = 0, Wired = 1, Cellular = 2 };
// "未知", "有线", "蜂窝"; any other value "未知".
const char* NetTypeText(NetType t);

inline constexpr char kNetworkManagerTag[] = "NetworkManager";

// The periods of the supervisor.
struct SupervisorTimes {
    std::chrono::milliseconds firstCycle{1000};      // after the initial openNetwork
    std::chrono::milliseconds retryCycle{1000};      // after an unreachable cycle or a failed sync
    std::chrono::milliseconds steadyCycle{5000};     // after a reachable cycle, clock synchronised
    std::chrono::milliseconds resyncAge{3'600'000};  // a success this old makes a new sync due
    std::chrono::milliseconds offlineLimit{60'000};  // offline this long: re-activate the modem
    std::chrono::milliseconds cellularSettle{500};   // after the cellular start, before eth0 is raised
    std::chrono::milliseconds waitStep{50};          // WaitAllOK's look at the flags
};

// Time as the supervisor sees it.
class SupervisorClock {
public:
    virtual ~SupervisorClock() = default;
    virtual std::chrono::steady_clock::time_point Now() = 0;  // monotonic
    virtual int64_t WallNanos() = 0;                          // since 1970-01-01 UTC
    virtual void Sleep(std::chrono::milliseconds d) = 0;
    // Waits `d` or until the exit channel closes; true when it closed.
    virtual bool WaitExit(std::chrono::milliseconds d) = 0;
};

// The cellular side of the modem model found at start-up.
class CellularModem {
public:
    virtual ~CellularModem() = default;
    virtual const char* MakerText() const = 0;  // "合宙", "移远"
    virtual void Stop4GNetwork() = 0;
    virtual baseapp::Result<bool> Is4GCableConnected() = 0;
    virtual bool Start4GNetwork() = 0;
    virtual void ModuleExit() = 0;
    virtual bool ModuleInit(bool forcePowerCycle) = 0;
};

// Everything the supervisor acts on besides time.
class SupervisorEffects {
public:
    virtual ~SupervisorEffects() = default;
    // The wired link.
    virtual baseapp::Result<bool> IsEth0CableConnected() = 0;
    virtual bool OpenEth0Net() = 0;
    virtual void CloseEth0Net() = 0;
    virtual baseapp::Status EnableEth0() = 0;
    // The modem found at start-up; null when none was.
    virtual CellularModem* Modem() = 0;
    // Probes and clock.
    virtual ProbeFlags CheckNetwork() = 0;
    virtual baseapp::Status SyncNTPTime() = 0;
    // The two status flags behind the exported queries.
    virtual bool InetAvailable() = 0;
    virtual void SetInetAvailable(bool on) = 0;
    virtual bool NtpSynced() = 0;
    virtual void SetNtpSynced(bool on) = 0;
};

class Supervisor final {
public:
    Supervisor(SupervisorEffects& fx, SupervisorClock& clock, const SupervisorTimes& times = {})
        : fx_(fx), clock_(clock), times_(times) {}

    // The service thread's body: openNetwork, then cycles until the exit channel
    // closes (a cycle in progress runs to its end first). A fault thrown in a cycle
    // is logged, and the next cycle follows after the retry delay.
    void serviceRun();
    // Closes both links, then opens the wired one when it has carrier and an
    // address, else the modem's cellular link.
    void openNetwork();
    // One probe cycle; returns the delay before the next, counted from its end.
    std::chrono::milliseconds RunCycle();
    // How long the network has been unreachable (0 while reachable).
    std::chrono::nanoseconds offlineDuration();

    NetType CurNetType() const { return curNetType_; }

private:
    bool startCellular(CellularModem* modem);
    std::chrono::milliseconds onReachable();
    std::chrono::milliseconds onUnreachable();
    // The modem power-cycled and started again, then the network opened anew.
    void reactivate();

    SupervisorEffects& fx_;
    SupervisorClock& clock_;
    SupervisorTimes times_;
    NetType curNetType_ = NetType::None;
    // Wall-clock nanoseconds at which unreachability was first seen; 0: not set.
    std::atomic<int64_t> offlineSince_{0};
    std::optional<std::chrono::steady_clock::time_point> lastNtpSync_;
};

// Waits until allOk() answers true (true) or `timeout` has passed (false), looking
// every `step`.
bool WaitAllOK(std::chrono::milliseconds timeout, const std::function<bool()>& allOk, SupervisorClock& clock,
               std::chrono::milliseconds step = SupervisorTimes{}.waitStep);

}  // namespace netmgrd
