// Inside the network manager: the wired link's object and its steps as the package
// names them (open, close, cable check and enableEth0 are in netmgrd.h).
#pragma once

#include <string>

#include "baseapp/error.h"
#include "modem/dhcp_link.h"

namespace netmgrd {

// The link object of eth0 (lives as long as the process).
modem::DhcpLink& eth0Link();

// The wired side's other-side-down step: each of eth2 and usb0 that exists is taken
// down, in the order the system lists them; the first failure ends the step.
baseapp::Status disable4GInterfaces();
baseapp::Status dialupEth0();
baseapp::Result<bool> udhcpcEth0Exists();
baseapp::Status killEth0Udhcpc();
void killAllUdhcpc();
baseapp::Result<modem::LinkAddr> getEth0Addr();
void monitorEth0Udhcpc(modem::StopEvent stop);
baseapp::Result<bool> isInterfaceUp(const std::string& name);
baseapp::Result<bool> waitEth0Carrier(int timeoutMs);

}  // namespace netmgrd
