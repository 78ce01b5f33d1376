/* Status queries of the network manager for any code in the process (plain C).
 * Nothing in the service calls them; both may be called from any thread. */
#ifndef RTU_NETMGRD_STATUS_H
#define RTU_NETMGRD_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the last probe cycle found the internet reachable, else 0. */
int32_t RTU_IsInetAvailable(void);
/* 1 when the clock is synchronised from NTP and no new synchronisation is due, else 0. */
int32_t RTU_IsSyncedNtpTime(void);

#ifdef __cplusplus
}
#endif

#endif
