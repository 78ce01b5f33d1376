// Service side of the EC200U driver: one bridge per driver function, returning a value
// and an error value ("an error occurred while calling the C.EC200U_...() function(%d)").
// The bridges log nothing.
#pragma once

#include <cstdint>
#include <string>

#include "baseapp/error.h"
#include "modem/bridge.h"

namespace ec200u {

modem::InitResult ec200U_ComInit();  // code 0, or the driver's code and an error
baseapp::Status ec200U_ComExit();
baseapp::Status ec200U_Repower();
baseapp::Result<std::string> ec200U_GetIMEI();        // the 15 characters
baseapp::Result<int32_t> ec200U_GetCregState();
baseapp::Result<std::string> ec200U_GetRSSIFromCSQ();  // the value as decimal text
baseapp::Result<bool> ec200U_IsSimCardReady();         // a SIM not ready is an error (-5)
baseapp::Result<std::string> ec200U_GetSimICCID();     // the 20 characters

}  // namespace ec200u
