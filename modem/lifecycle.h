// The service-side lifecycle of a 4G module, shared by the twin packages: find and
// start the module on its AT port (power-cycling and retrying where its first answer
// calls for it), read its IMEI, SIM, registration, signal and ICCID, and keep the
// cached values fresh with a 5 s information monitor. Each package owns one Lifecycle
// with its model's table.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "baseapp/error.h"
#include "baseapp/exit.h"
#include "modem/bridge.h"
#include "modem/ticker.h"

namespace modem {

// The bridges of one model (air720U_ComInit, ...).
struct ModuleBridges {
    InitResult (*comInit)();
    baseapp::Status (*comExit)();
    baseapp::Status (*repower)();
    baseapp::Result<std::string> (*getIMEI)();
    baseapp::Result<int32_t> (*getCregState)();
    baseapp::Result<std::string> (*getRSSIFromCSQ)();
    baseapp::Result<bool> (*isSimCardReady)();
    baseapp::Result<std::string> (*getSimICCID)();
};

// What tells the twins' lifecycles apart.
struct LifecycleModel {
    const char* tag;                        // first "%s" of every log line, e.g. "Air720U"
    const char* device;                     // the AT port, looked up before the first try
    ModuleBridges bridges;                  // the model's bridges
    std::span<const int32_t> repowerCodes;  // first-try codes that power-cycle without freeing the port
    void (*freePort)();                     // frees the AT port from other processes (freeTTYUSB0)
    void (*monitor)(StopEvent stop);        // the named body of the information monitor thread
    bool (*isExit)();                       // the exit flag (baseapp::IsExit1)
};

// The waits of the lifecycle. The product keeps these values; tests shorten them.
struct LifecycleTimings {
    std::chrono::milliseconds retryPause{5000};         // before each try after a power cycle
    std::chrono::milliseconds registrationPause{1000};  // between registration queries
    std::chrono::milliseconds monitorPeriod{5000};      // information monitor
};

class Lifecycle final {
public:
    explicit Lifecycle(const LifecycleModel& model) : model_(model) {}
    Lifecycle(const Lifecycle&) = delete;
    Lifecycle& operator=(const Lifecycle&) = delete;

    // ModuleInit: true when the module is ready and its monitor runs.
    bool Init(bool repower);
    // ModuleExit: monitor ended, channel closed, cached values emptied.
    void Exit();
    // The cached values (each read under the information lock).
    std::string IMEI() const;
    std::string RSSI() const;
    std::string ICCID() const;
    // Body of the information monitor: a pass every period until `stop` is closed.
    void Monitor(const baseapp::OneShotEvent& stop);

    // Seams for tests; call only while the module is not initialised.
    void SetTimings(const LifecycleTimings& timings) { timings_ = timings; }
    void SetExitCheck(bool (*isExit)()) { model_.isExit = isExit; }

private:
    enum class RetryMode { PowerCycle, SingleRetry };

    bool OpenChannel(bool repower);
    bool RetryLoop(RetryMode mode);
    bool ReadModuleInfo();
    // False when an exit was requested (the channel is then closed).
    bool WaitForRegistration();
    bool StartMonitor();
    void RefreshInfo();
    bool IsRepowerCode(int32_t code) const;
    void Store(std::string& cached, std::string value);
    // Closes the channel and logs the error; the start fails.
    bool Fail(const baseapp::Error& err);
    void CloseChannel();

    LifecycleModel model_;
    LifecycleTimings timings_;

    std::mutex moduleMutex_;  // serialises Init and Exit; taken before infoMutex_
    bool moduleInited_ = false;
    StoppableThread infoMonitor_;  // its stop event and count of running monitors

    mutable std::mutex infoMutex_;  // the three cached values
    std::string cachedIMEI_;
    std::string cachedRSSI_;
    std::string cachedICCID_;
};

}  // namespace modem

// The lifecycle entries of one package (inside its namespace), onto its table `model`
// and its data link (`link`, a function returning its DhcpLink):
//   MODEM_DEFINE_PACKAGE_ENTRIES(kModel, eth2Link)
#define MODEM_DEFINE_PACKAGE_ENTRIES(model, link)                                              \
    const modem::LifecycleModel& lifecycleModel() { return model; }                            \
    modem::Lifecycle& lifecycle() {                                                            \
        static auto* lc = new modem::Lifecycle(model); /* its monitor may run until the end */ \
        return *lc;                                                                            \
    }                                                                                          \
    bool ModuleInit(bool repower) { return lifecycle().Init(repower); }                        \
    void ModuleExit() { lifecycle().Exit(); }                                                  \
    std::string GetIMEI() { return lifecycle().IMEI(); }                                       \
    bool Start4GNetwork() { return link().Open(); }                                            \
    void Stop4GNetwork() { link().Close(); }
