// The modem facade: which model is fitted, found once at start-up, and the frame's
// calls forwarded to that model's driver.
#include "air720u/air720u.h"
#include "baseapp/exit.h"
#include "baseapp/logger.h"
#include "ec200u/ec200u.h"
#include "netmgrd/netmgrd.h"
#include "netmgrd/supervisor.h"

namespace netmgrd {

ModemType curModemType = ModemTypeUnknown;

const char* String(ModemType type) {
    switch (type) {
        case ModemTypeAir720U:
            return "合宙";
        case ModemTypeEC200U:
            return "移远";
        default:
            return "未知";
    }
}

// Air720U first. A driver that refused closes itself, so its ModuleExit does nothing;
// it is called all the same, so that no driver is left open. A driver refuses a module
// of the other model without a word (the other driver is tried next), so a module of a
// third model would end the start with nothing in the log: when neither driver took
// the module and no exit was asked for, say that no known modem was found.
bool ModemInit() {
    if (air720u::ModuleInit(false)) {
        curModemType = ModemTypeAir720U;
        return true;
    }
    air720u::ModuleExit();
    if (ec200u::ModuleInit(false)) {
        curModemType = ModemTypeEC200U;
        return true;
    }
    ec200u::ModuleExit();
    if (!baseapp::IsExit1()) LOG_ERRORF("[%s] 错误: %s!!", kNetworkManagerTag, kUnknownModemType);
    return false;
}

void ModemExit() {
    switch (curModemType) {
        case ModemTypeAir720U:
            air720u::ModuleExit();
            break;
        case ModemTypeEC200U:
            ec200u::ModuleExit();
            break;
        default:
            break;
    }
}

std::string GetIMEI() {
    switch (curModemType) {
        case ModemTypeAir720U:
            return air720u::GetIMEI();
        case ModemTypeEC200U:
            return ec200u::GetIMEI();
        default:
            return kUnknownModemType;
    }
}

}  // namespace netmgrd
