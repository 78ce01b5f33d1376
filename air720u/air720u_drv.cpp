// The Air720U driver: the shared module commands with this model's table and its own
// channel state.
#include "air720u/air720u_drv.h"

#include "modem/entries.h"
#include "modem/model.h"

namespace {

const modem::ModelTable kAir720U = {
    .tag = "Air720U",
    .modelText = "Air72",
    .setup = nullptr,
    .setupCount = 0,
    .iccidCmd = "AT+ICCID",
    .iccidTag = "+ICCID:",
    .source = "air720u",
};

modem::AtChannel g_channel(&kAir720U);

}  // namespace

MODEM_DEFINE_DRIVER_ENTRIES(Air720U, g_channel)
