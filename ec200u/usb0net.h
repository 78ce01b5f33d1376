// The EC200U's cellular data link on usb0 (the link bring-up with this package's
// texts and state) and the freeing of the AT port.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "baseapp/error.h"
#include "modem/dhcp_link.h"
#include "modem/processes.h"

namespace ec200u {

// The link object of usb0 (lives as long as the process).
modem::DhcpLink& usb0Link();

// Signals every other process that holds "/dev/ttyUSB0" open (not this one, nor pid
// 1): the ids signalled and the error of the walk of /proc.
modem::FreedDevice freeTTYUSB0();

// The steps of the link, as the package names them.
baseapp::Status disableEth0();
baseapp::Status enableUSB0();
baseapp::Status dialupUSB0();
baseapp::Result<bool> udhcpcUSB0Exists();
baseapp::Status killUSB0Udhcpc();
void killAllUdhcpc();
baseapp::Result<modem::LinkAddr> getUSB0Addr();
void monitorUSB0Udhcpc(modem::StopEvent stop);
baseapp::Result<bool> isInterfaceUp(const std::string& name);
baseapp::Result<bool> waitUSB0Carrier(int timeoutMs);

}  // namespace ec200u
