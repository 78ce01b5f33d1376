/* Driver of the Air530Z GNSS receiver on /dev/ttymxc6: configures the receiver,
 * feeds every received line to the NMEA parser and publishes a smoothed position.
 * Plain C interface, exported by the program. */
#ifndef RTU_AIR530Z_AIR530Z_DRIVER_H
#define RTU_AIR530Z_AIR530Z_DRIVER_H

#include <stdint.h>

#include "swapi/subjects/serial/serial.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the receiver: 0; -1 the position lock could not be created; -2 the port
 * could not be opened. Call it only on a closed driver; a failure leaves it closed. */
int32_t Air530Z_ComInit(void);
/* Closes the port, releases the lock and the parser and clears the state: 0.
 * Safe on a driver that is closed already. */
int32_t Air530Z_ComExit(void);
/* Copies the last published latitude and longitude (decimal degrees, "%.6f") into
 * the caller's buffers, each at least 192 bytes: 0; -1 when nothing is published
 * yet or the driver is closed (the buffers are then untouched). */
int32_t Air530Z_GetPos2D(char *lat, char *lon);
/* The port's receive and idle callback: runs the position filter once a line is
 * complete. Always 1 (the idle pace in milliseconds). */
int32_t gnssRecvCallback(SerialPortContext *port, void *arg);

#ifdef __cplusplus
}
#endif

#endif
