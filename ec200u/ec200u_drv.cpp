// The EC200U driver: the shared module commands with this model's table (the USB
// network set-up after the model check) and its own channel state.
#include "ec200u/ec200u_drv.h"

#include "modem/entries.h"
#include "modem/model.h"

namespace {

const modem::SetupStep kSetup[] = {
    {"AT+QCFG=\"usbnet\",1", 0, "[%s] failed to configure USB network mode!!", 3},
    {"AT+qnetdevctl=1,1,1", 2000, "[%s] failed to activate USB network mode!!", 4},
};

const modem::ModelTable kEC200U = {
    .tag = "EC200U",
    .modelText = "EC200U",
    .setup = kSetup,
    .setupCount = 2,
    .iccidCmd = "AT+QCCID",
    .iccidTag = "+QCCID:",
    .source = "ec200u",
};

modem::AtChannel g_channel(&kEC200U);

}  // namespace

MODEM_DEFINE_DRIVER_ENTRIES(EC200U, g_channel)
