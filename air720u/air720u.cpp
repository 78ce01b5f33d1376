// The Air720U package's lifecycle and the operations the network manager calls.
#include "air720u/air720u.h"

#include "air720u/bridge.h"
#include "air720u/eth2net.h"
#include "air720u/internal.h"
#include "baseapp/exit.h"
#include "modem/entries.h"
#include "modem/module.h"

namespace air720u {
namespace {

// "echo off not answered in time": the module hangs and needs its power cycled.
constexpr int32_t kRepowerCodes[] = {-3};

const modem::LifecycleModel kModel = {
    .tag = "Air720U",
    .device = modem::kAtDevice,
    .bridges = MODEM_BRIDGE_TABLE(air720U),
    .repowerCodes = kRepowerCodes,
    .freePort = [] { (void)freeTTYUSB0(); },
    .monitor = monitorAir720UInfo,
    .isExit = baseapp::IsExit1,
};

}  // namespace

MODEM_DEFINE_PACKAGE_ENTRIES(kModel, eth2Link)

void monitorAir720UInfo(modem::StopEvent stop) { lifecycle().Monitor(*stop); }

}  // namespace air720u
