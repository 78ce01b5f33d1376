// The Air720U package as the network manager uses it: the module's lifecycle on
// /dev/ttyUSB0 and the cellular data link on eth2.
#pragma once

#include <string>

#include "baseapp/error.h"

namespace air720u {

// Finds and starts the module (power-cycling it first when `repower` is set, or when
// the port is missing), reads IMEI, SIM, registration, signal and ICCID, and starts
// the 5 s information monitor. True when ready (at once when already initialised);
// false for another model, an exit request or a failure (the channel is then closed).
// Blocks for seconds to minutes.
bool ModuleInit(bool repower);
// Stops the monitor, closes the channel and empties the cached values; nothing when
// not initialised.
void ModuleExit();
// The IMEI read by the last start (empty before, after a failed read and after
// ModuleExit).
std::string GetIMEI();

// Opens the data link: kills every DHCP client, takes eth0 down, raises eth2, runs
// udhcpc and reads the address; then a 5 s watchdog restarts the client when it dies.
// True when eth2 has an address (or the link was open already).
bool Start4GNetwork();
// Stops the watchdog and the eth2 DHCP client; nothing when not open.
void Stop4GNetwork();
// True when eth2 has carrier within 2000 ms, its link raised first when it is down.
baseapp::Result<bool> Is4GCableConnected();

}  // namespace air720u
