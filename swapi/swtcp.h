/* IPv4 TCP socket wrappers and a one-descriptor select with a millisecond time-out.
 * Addresses and ports are passed in network byte order, exactly as they stand in a
 * socket address; nothing is converted. Each call returns what the system call
 * returned, errno as it left it; nothing is logged. */
#ifndef SWAPI_SWTCP_H
#define SWAPI_SWTCP_H

#include <stdint.h>
#include <sys/select.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A close-on-exec IPv4 stream socket; the descriptor or -1. */
int sw_tcp_socket(void);
/* Closes fd; 0 or -1. */
int sw_tcp_close(int fd);
/* Connects fd to addr:port (both network order); 0 or -1. */
int sw_tcp_connect(int fd, uint32_t addr, uint16_t port);
/* Binds fd to addr:port (both network order); 0 or -1. */
int sw_tcp_bind(int fd, uint32_t addr, uint16_t port);
/* Listens on fd; 0 or -1. */
int sw_tcp_listen(int fd, int backlog);
/* Accepts a connection; stores the peer's address and port (network order) where the
 * pointers are not NULL, only on success. The new descriptor or -1. */
int sw_tcp_accept(int fd, uint32_t* addr, uint16_t* port);
/* Sends length bytes with flags 0; bytes sent or -1. */
int sw_tcp_send(int fd, const void* data, int length);
/* Receives up to size bytes; bytes received, 0 at the peer's shutdown, or -1. */
int sw_tcp_recv(int fd, void* buffer, int size);
/* Passes request and argument to ioctl unchanged. */
int sw_tcp_ioctl(int fd, unsigned long request, void* argument);
/* Waits until fd is ready in one of the given sets (NULL sets are not watched; each
 * given set is cleared and fd marked) or ms milliseconds passed (ms < 0: no limit).
 * Ready conditions, 0 on time-out, -1 with errno. A descriptor outside the sets'
 * range (negative, or FD_SETSIZE and above) is refused with EBADF when a set is given. */
int sw_tcp_select(int fd, fd_set* readset, fd_set* writeset, fd_set* errorset, int32_t ms);

#ifdef __cplusplus
}
#endif

#endif
