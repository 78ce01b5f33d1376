// The steps of the camera start as replaceable operations: the product's, or a
// test's that stand in for the link, the power line, the ping, the photo modules,
// the exit flag and the pauses.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "baseapp/error.h"

namespace camera {

struct StartSteps {
    std::function<baseapp::Status(const std::string& cidr)> setupEth1;
    std::function<baseapp::Status(bool on)> powerOn;
    std::function<baseapp::Status(const std::string& address, int timeoutSec)> ping;
    std::function<bool()> hikrobotInit;
    std::function<bool()> huarayInit;
    std::function<bool()> isExit;
    std::function<void(std::chrono::milliseconds)> pause;
};

// The real operations: this package's own, the photo modules' start steps, the
// frame's exit flag and a sleep.
StartSteps ProductSteps();

// PowerOnGigeCamera with its pause after the export made by `pause`.
baseapp::Status PowerOnGigeCameraWith(bool on, const std::function<void(std::chrono::milliseconds)>& pause);

// ModuleInit on the given steps.
bool ModuleInitWith(const StartSteps& steps, bool enableGige, const std::string& eth1CIDR,
                    const std::string& cameraCIDR);

}  // namespace camera
