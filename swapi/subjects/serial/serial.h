/* Serial port of the driver layer: a tty opened exclusively, set raw (8 data bits,
 * 1 stop bit, one of 19 rates, odd/even/no parity), with one receiving thread that
 * reads the incoming bytes one at a time into a 65,535-byte buffer and calls the
 * driver's callbacks after every byte and whenever the line is idle. The port does
 * no framing: drivers look at the buffer from their callbacks and clear it. Every
 * operation accepts a NULL port and then gives its neutral result. */
#ifndef RTU_SWAPI_SERIAL_H
#define RTU_SWAPI_SERIAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SerialPortContext SerialPortContext;

/* Runs on the port's receiving thread with the port and the argument given at the
 * open. As receive callback: after every byte (already counted); a negative result
 * ends the thread. As idle callback: the result is the pace (below 0 ends the
 * thread, 0 polls again at once, above 0 waits that many ms). */
typedef int32_t (*SerialCallback)(SerialPortContext* port, void* callbackArg);

/* Size of the receive buffer; a zero byte always follows the last received byte. */
#define SERIAL_RECV_BUFFER_SIZE 65535

/* Opens `device` exclusively (flock) at `baud` with `parity` ("odd", "even", any other
 * text or NULL: none) and starts the receiving thread. NULL on any failure; nothing
 * is logged here. */
SerialPortContext* serial_open(const char* device, int32_t baud, const char* parity, SerialCallback recvCallback,
                               SerialCallback idleCallback, void* callbackArg);
/* Stops the receiving thread (at most timeoutMs, then it is cancelled), restores the
 * line settings found at the open, closes the device and frees the port. Never from
 * a callback. */
void serial_close(SerialPortContext* port, int32_t timeoutMs);
/* One write() of `length` bytes: its result (bytes written, or -1 with errno); -1 for NULL. */
int serial_send_data(SerialPortContext* port, const void* data, int32_t length);
/* "[device:baud(xxx parity)]", the prefix drivers put into their records; NULL for NULL. */
const char* serial_get_log_prefix(SerialPortContext* port);
/* Received bytes, oldest first, followed by a zero byte; NULL for NULL. */
uint8_t* serial_get_recv_buffer(SerialPortContext* port);
/* Number of received bytes (0 to 65,535); -1 for NULL. */
int32_t serial_get_recv_buffer_bytes(SerialPortContext* port);
/* Zeroes the buffer and its count. Only from a callback, or while the thread is parked. */
void serial_clear_recv_buffer(SerialPortContext* port);
/* Logs the buffer as lowercase hex at driver log `level`, without a source position. */
void serial_printf_recv_buffer(SerialPortContext* port, int32_t level);
/* 1 while the receiving thread runs and no stop was requested; 0 for NULL. */
int serial_recvThrd_isAlive(SerialPortContext* port);
/* The receiving thread parks at its next idle moment (the call does not wait). */
void serial_recvThrd_pause(SerialPortContext* port);
/* The receiving thread polls again at once. */
void serial_recvThrd_resume(SerialPortContext* port);

#ifdef __cplusplus
}
#endif

#endif
