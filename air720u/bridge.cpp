#include "air720u/bridge.h"

#include "air720u/air720u_drv.h"
#include "modem/entries.h"

namespace air720u {
namespace {

const modem::BridgeTexts kTexts = {
    "an error occurred while calling the C.Air720U_ComInit() function(%d)",
    "an error occurred while calling the C.Air720U_ComExit() function(%d)",
    "an error occurred while calling the C.Air720U_Repower() function(%d)",
    "an error occurred while calling the C.Air720U_GetIMEI() function(%d)",
    "an error occurred while calling the C.Air720U_GetCregState() function(%d)",
    "an error occurred while calling the C.Air720U_GetRSSIFromCSQ() function(%d)",
    "an error occurred while calling the C.Air720U_IsSimCardReady() function(%d)",
    "an error occurred while calling the C.Air720U_GetSimICCID() function(%d)",
};

}  // namespace

MODEM_DEFINE_BRIDGES(air720U, Air720U, kTexts)

}  // namespace air720u
