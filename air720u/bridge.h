// Service side of the Air720U driver: one bridge per driver function, returning a value
// and an error value ("an error occurred while calling the C.Air720U_...() function(%d)").
// The bridges log nothing.
#pragma once

#include <cstdint>
#include <string>

#include "baseapp/error.h"
#include "modem/bridge.h"

namespace air720u {

modem::InitResult air720U_ComInit();  // code 0, or the driver's code and an error
baseapp::Status air720U_ComExit();
baseapp::Status air720U_Repower();
baseapp::Result<std::string> air720U_GetIMEI();        // the 15 characters
baseapp::Result<int32_t> air720U_GetCregState();
baseapp::Result<std::string> air720U_GetRSSIFromCSQ();  // the value as decimal text
baseapp::Result<bool> air720U_IsSimCardReady();         // a SIM not ready is an error (-5)
baseapp::Result<std::string> air720U_GetSimICCID();     // the 20 characters

}  // namespace air720u
