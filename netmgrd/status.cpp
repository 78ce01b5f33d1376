// The network manager's two status flags and the queries that answer them.
#include "netmgrd/netmgrd.h"
#include "netmgrd/rtu_status.h"

namespace netmgrd {

StatusFlag inetAvailable;
StatusFlag ntpSynced;

bool IsInetAvailable() { return inetAvailable.Load(); }
bool IsSyncedNtpTime() { return ntpSynced.Load(); }

}  // namespace netmgrd

extern "C" int32_t RTU_IsInetAvailable(void) { return netmgrd::IsInetAvailable() ? 1 : 0; }
extern "C" int32_t RTU_IsSyncedNtpTime(void) { return netmgrd::IsSyncedNtpTime() ? 1 : 0; }
