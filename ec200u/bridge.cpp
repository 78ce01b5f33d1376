#include "ec200u/bridge.h"

#include "ec200u/ec200u_drv.h"
#include "modem/entries.h"

namespace ec200u {
namespace {

const modem::BridgeTexts kTexts = {
    "an error occurred while calling the C.EC200U_ComInit() function(%d)",
    "an error occurred while calling the C.EC200U_ComExit() function(%d)",
    "an error occurred while calling the C.EC200U_Repower() function(%d)",
    "an error occurred while calling the C.EC200U_GetIMEI() function(%d)",
    "an error occurred while calling the C.EC200U_GetCregState() function(%d)",
    "an error occurred while calling the C.EC200U_GetRSSIFromCSQ() function(%d)",
    "an error occurred while calling the C.EC200U_IsSimCardReady() function(%d)",
    "an error occurred while calling the C.EC200U_GetSimICCID() function(%d)",
};

}  // namespace

MODEM_DEFINE_BRIDGES(ec200U, EC200U, kTexts)

}  // namespace ec200u
