// The camera start of the service: the GigE camera's link on eth1 (its address, the
// camera's power through GPIO line 22, a ping), then the photo modules' USB memory.
// Keeps no state; what it changes outlives the process.
#pragma once

#include <string>

#include "baseapp/error.h"

namespace camera {

// True when the cameras are ready. With enableGige: both CIDR texts in one network,
// eth1 up with eth1CIDR, the camera at cameraCIDR's address answering a ping (after
// a power cycle and up to 15 more pings when the first fails). Then the Hikrobot and
// the Huaray USB memory steps. A failure is logged (tag "Camera") and gives false;
// the exit flag seen before one of the later pings gives false without a line.
bool ModuleInit(bool enableGige, const std::string& eth1CIDR, const std::string& cameraCIDR);

// eth1 raised and given the address; an address it holds already is no error.
baseapp::Status SetupEth1ForGigeCamera(const std::string& cidr);
// GPIO 22 exported, an output, high (on) or low: the camera's power.
baseapp::Status PowerOnGigeCamera(bool on);
// One ping of `address`, waiting at most `timeoutSec` whole seconds for the answer;
// no error when it came.
baseapp::Status PingOnce(const std::string& address, int timeoutSec);
// Whether the two CIDR texts name the same network (address with the host bits
// cleared, prefix length and address size); an error only when a text does not parse.
baseapp::Result<bool> cidrEqualSemantic(const std::string& first, const std::string& second);

}  // namespace camera
