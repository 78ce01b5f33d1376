/* Low-level driver of the Air720U 4G module: AT commands on /dev/ttyUSB0 and the power
 * line GPIO 116. Results are signed 32-bit codes (see each function). */
#ifndef RTU_AIR720U_DRV_H
#define RTU_AIR720U_DRV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the AT port, turns echo off and checks the model: 0; -1 (lock or port),
 * -99 (another model, or no model answer), or the failing step's code. */
int32_t Air720U_ComInit(void);
/* Closes the AT port; always 0. */
int32_t Air720U_ComExit(void);
/* Power-cycles the module (GPIO 116 high for 5 s): 0, or -2 to -5. */
int32_t Air720U_Repower(void);
/* IMEI into imei[16]: 15, or a negative code. */
int32_t Air720U_GetIMEI(char* imei);
/* Network registration state: 0 or more, or a negative code. */
int32_t Air720U_GetCregState(void);
/* Raw rssi of the signal quality (99: unknown), or a negative code. */
int32_t Air720U_GetRSSIFromCSQ(void);
/* 1 when the SIM is ready, else a negative code. */
int32_t Air720U_IsSimCardReady(void);
/* ICCID into iccid[21]: 20, or a negative code. */
int32_t Air720U_GetSimICCID(char* iccid);

#ifdef __cplusplus
}
#endif

#endif
