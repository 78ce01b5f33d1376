// The EC200U package's lifecycle and the operations the network manager calls.
#include "ec200u/ec200u.h"

#include "baseapp/exit.h"
#include "ec200u/bridge.h"
#include "ec200u/internal.h"
#include "ec200u/usb0net.h"
#include "modem/entries.h"
#include "modem/module.h"

namespace ec200u {
namespace {

// Echo off, or one of the two USB network set-up commands, not answered in time:
// the module hangs and needs its power cycled.
constexpr int32_t kRepowerCodes[] = {-3, -4, -5};

const modem::LifecycleModel kModel = {
    .tag = "EC200U",
    .device = modem::kAtDevice,
    .bridges = MODEM_BRIDGE_TABLE(ec200U),
    .repowerCodes = kRepowerCodes,
    .freePort = [] { (void)freeTTYUSB0(); },
    .monitor = monitorEC200UInfo,
    .isExit = baseapp::IsExit1,
};

}  // namespace

MODEM_DEFINE_PACKAGE_ENTRIES(kModel, usb0Link)

void monitorEC200UInfo(modem::StopEvent stop) { lifecycle().Monitor(*stop); }

}  // namespace ec200u
