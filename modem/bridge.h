// Service side of the twin modem drivers: each driver result turned into a value and
// an error value. The per-model bridges (air720u::air720U_ComInit, ...) are one line
// each onto these.
#pragma once

#include <cstdint>
#include <string>

#include "baseapp/error.h"

namespace modem {

// _ComInit gives its code on failure as well: the lifecycle acts on it (-1, -3, -99, ...).
struct InitResult {
    int32_t code = 0;
    baseapp::Status status;
    bool ok() const { return status.has_value(); }
};

// "an error occurred while calling the C.<function>() function(<code>)"
baseapp::Error DriverError(const char* function, int32_t code);

InitResult BridgeComInit(int32_t (*fn)(), const char* name);
baseapp::Status BridgeStatus(int32_t (*fn)(), const char* name);
// The text the driver wrote into a zero-filled buffer, when it returned `expected`.
baseapp::Result<std::string> BridgeText(int32_t (*fn)(char*), const char* name, int32_t expected);
baseapp::Result<int32_t> BridgeValue(int32_t (*fn)(), const char* name);
baseapp::Result<std::string> BridgeValueText(int32_t (*fn)(), const char* name);
baseapp::Result<bool> BridgeFlag(int32_t (*fn)(), const char* name);

}  // namespace modem
