// The network manager's shared state and the pieces its supervisor builds on: the
// modem facade (which model was found, its close and IMEI), the two status flags
// behind the exported queries, and the wired link on eth0.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "baseapp/error.h"

namespace netmgrd {

// The 4G module model found at start-up.
enum ModemType : int32_t {
    ModemTypeUnknown = 0,  // none found
    ModemTypeAir720U = 1,  // driver air720u
    ModemTypeEC200U = 2,   // driver ec200u
};
// GetIMEI's answer while no model was found.
inline constexpr char kUnknownModemType[] = "未知的调制解调器类型";

// The module maker's name: "合宙", "移远"; "未知" for none and any other value.
const char* String(ModemType type);

// The model whose driver initialised. Written only by ModemInit, before the
// supervisor's thread starts, and never reset; read without a lock afterwards.
extern ModemType curModemType;

// A status flag: one atomic 32-bit word holding 0 or 1; no lock guards it.
class StatusFlag final {
public:
    void Store(bool on) { word_.store(on ? 1 : 0); }
    bool Load() const { return word_.load() != 0; }

private:
    std::atomic<int32_t> word_{0};
};

// The last probe cycle found the internet reachable. Written by the supervisor only.
extern StatusFlag inetAvailable;
// The clock was set from NTP and no new synchronisation has become due since.
// Written by the supervisor only.
extern StatusFlag ntpSynced;

// Finds the modem: the Air720U driver first, then the EC200U driver, neither with a
// forced power cycle; a driver that fails is closed before the next. True when one
// initialised (curModemType is then set). Can take minutes.
bool ModemInit();
// Closes the driver of the model found; nothing when none was found.
void ModemExit();
// The IMEI cached by the model's driver (empty while it has none), or
// kUnknownModemType when no model was found. Safe from any thread.
std::string GetIMEI();
// Atomic loads of the two flags.
bool IsInetAvailable();
bool IsSyncedNtpTime();

// The wired link: the DHCP link bring-up on eth0, with its own state and watchdog.
// Open and close are called from the supervisor's thread only.
//
// True when eth0 got an IPv4 address from its DHCP client and the watchdog runs, or
// when the link was open already (then nothing is done). Kills every DHCP client of
// the system and takes eth2 and usb0 down first.
bool openEth0Net();
// Stops the watchdog and the eth0 DHCP client; the interface keeps its state and
// address. Nothing when not open.
void closeEth0Net();
// True when eth0 has carrier within 2000 ms, its link raised first when it is down.
// An error (link raise failed, no carrier) comes with false.
baseapp::Result<bool> isEth0CableConnected();
// Raises the eth0 link ("ip link set dev eth0 up").
baseapp::Status enableEth0();

}  // namespace netmgrd
