// The Air720U's cellular data link on eth2 (the link bring-up with this package's
// texts and state) and the freeing of the AT port.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "baseapp/error.h"
#include "modem/dhcp_link.h"
#include "modem/processes.h"

namespace air720u {

// The link object of eth2 (lives as long as the process).
modem::DhcpLink& eth2Link();

// Signals every other process that holds "/dev/ttyUSB0" open (not this one, nor pid
// 1): the ids signalled and the error of the walk of /proc.
modem::FreedDevice freeTTYUSB0();

// The steps of the link, as the package names them.
baseapp::Status disableEth0();
baseapp::Status enableEth2();
baseapp::Status dialupEth2();
baseapp::Result<bool> udhcpcEth2Exists();
baseapp::Status killEth2Udhcpc();
void killAllUdhcpc();
baseapp::Result<modem::LinkAddr> getEth2Addr();
void monitorEth2Udhcpc(modem::StopEvent stop);
baseapp::Result<bool> isInterfaceUp(const std::string& name);
baseapp::Result<bool> waitEth2Carrier(int timeoutMs);

}  // namespace air720u
