// Binds the supervisor to the real clock, exit channel, links, modem packages,
// probes, NTP and status flags.
#include "netmgrd/service.h"

#include <pthread.h>

#include <exception>
#include <thread>

#include "air720u/air720u.h"
#include "baseapp/exit.h"
#include "baseapp/logger.h"
#include "baseapp/wallclock.h"
#include "ec200u/ec200u.h"
#include "netmgrd/netmgrd.h"
#include "netmgrd/ntp.h"
#include "netmgrd/probes.h"
#include "netmgrd/supervisor.h"

namespace netmgrd {

namespace {

class SystemClock final : public SupervisorClock {
public:
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
    int64_t WallNanos() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(baseapp::WallNow().time_since_epoch())
            .count();
    }
    void Sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
    bool WaitExit(std::chrono::milliseconds d) override { return baseapp::IsExit2().WaitFor(d); }
};

// One modem package's cellular operations.
struct ModemOps {
    ModemType type;
    bool (*moduleInit)(bool);
    void (*moduleExit)();
    bool (*start)();
    void (*stop)();
    baseapp::Result<bool> (*cable)();
};

class PackageModem final : public CellularModem {
public:
    explicit PackageModem(const ModemOps& ops) : ops_(ops) {}
    const char* MakerText() const override { return String(ops_.type); }
    void Stop4GNetwork() override { ops_.stop(); }
    baseapp::Result<bool> Is4GCableConnected() override { return ops_.cable(); }
    bool Start4GNetwork() override { return ops_.start(); }
    void ModuleExit() override { ops_.moduleExit(); }
    bool ModuleInit(bool forcePowerCycle) override { return ops_.moduleInit(forcePowerCycle); }

private:
    ModemOps ops_;
};

class SystemEffects final : public SupervisorEffects {
public:
    baseapp::Result<bool> IsEth0CableConnected() override { return isEth0CableConnected(); }
    bool OpenEth0Net() override { return openEth0Net(); }
    void CloseEth0Net() override { closeEth0Net(); }
    baseapp::Status EnableEth0() override { return enableEth0(); }
    CellularModem* Modem() override {
        switch (curModemType) {
            case ModemTypeAir720U:
                return &air720u_;
            case ModemTypeEC200U:
                return &ec200u_;
            default:
                return nullptr;
        }
    }
    ProbeFlags CheckNetwork() override { return netmgrd::CheckNetwork(); }
    baseapp::Status SyncNTPTime() override { return netmgrd::SyncNTPTime(); }
    bool InetAvailable() override { return inetAvailable.Load(); }
    void SetInetAvailable(bool on) override { inetAvailable.Store(on); }
    bool NtpSynced() override { return ntpSynced.Load(); }
    void SetNtpSynced(bool on) override { ntpSynced.Store(on); }

private:
    PackageModem air720u_{{ModemTypeAir720U, air720u::ModuleInit, air720u::ModuleExit,
                           air720u::Start4GNetwork, air720u::Stop4GNetwork, air720u::Is4GCableConnected}};
    PackageModem ec200u_{{ModemTypeEC200U, ec200u::ModuleInit, ec200u::ModuleExit, ec200u::Start4GNetwork,
                          ec200u::Stop4GNetwork, ec200u::Is4GCableConnected}};
};

// The service thread's world. Never destroyed: the thread is not waited for and may
// still run while the process ends.
struct Service {
    SystemClock clock;
    SystemEffects effects;
    Supervisor supervisor{effects, clock};
};
Service* service = nullptr;

// The thread's name in the process's task list.
constexpr char kThreadName[] = "netmgrd";

void serviceRun(Service* s) {
    pthread_setname_np(pthread_self(), kThreadName);
    // The supervisor keeps its cycles going through their faults; what reaches here
    // (a record that could not be written about one) ends the thread, not the process.
    try {
        s->supervisor.serviceRun();
    } catch (const std::exception& e) {
        LOG_ERRORF("[%s] 错误: %s!!", kNetworkManagerTag, e.what());
    }
}

}  // namespace

void ModuleInit() {
    service = new Service;
    std::thread(serviceRun, service).detach();
}

bool WaitAllOK(std::chrono::milliseconds timeout) {
    SystemClock clock;
    return WaitAllOK(
        timeout, [] { return IsInetAvailable() && IsSyncedNtpTime(); }, clock);
}

}  // namespace netmgrd
