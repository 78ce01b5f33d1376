// Thin by design: callers (the serial receiving thread above all) rely on seeing the
// system call's own result and errno, so nothing here retries or translates.
#include "swapi/swtcp.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Copies addr and port into the socket address unchanged, since callers already pass both in
// network byte order; the zero-initialisation clears the padding bytes.
sockaddr_in MakeAddress(uint32_t addr, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = port;
    sa.sin_addr.s_addr = addr;
    return sa;
}

// Clears the caller's set and marks only fd, so any other descriptors the caller had marked are
// dropped; a NULL set is left alone and stays unwatched.
void MarkOnly(fd_set* set, int fd)
{
    if (set != nullptr) {
        FD_ZERO(set);
        FD_SET(fd, set);
    }
}

}  // namespace

extern "C" {

int sw_tcp_socket(void) { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

int sw_tcp_close(int fd) { return ::close(fd); }

int sw_tcp_connect(int fd, uint32_t addr, uint16_t port)
{
    const sockaddr_in sa = MakeAddress(addr, port);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

int sw_tcp_bind(int fd, uint32_t addr, uint16_t port)
{
    const sockaddr_in sa = MakeAddress(addr, port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

int sw_tcp_listen(int fd, int backlog) { return ::listen(fd, backlog); }

int sw_tcp_accept(int fd, uint32_t* addr, uint16_t* port)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const int nfd = ::accept(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // On failure the output pointers are left untouched, and errno stays as accept set it.
    if (nfd < 0)
        return -1;
    if (addr != nullptr)
        *addr = sa.sin_addr.s_addr;
    if (port != nullptr)
        *port = sa.sin_port;
    return nfd;
}

int sw_tcp_send(int fd, const void* data, int length)
{
    // Casting a negative length to size_t would ask for a huge send, so it is refused the way a
    // system call would refuse it.
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::send(fd, data, static_cast<size_t>(length), 0));
}

int sw_tcp_recv(int fd, void* buffer, int size)
{
    // Same refusal as in sw_tcp_send: a negative size would become a huge size_t.
    if (size < 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::recv(fd, buffer, static_cast<size_t>(size), 0));
}

int sw_tcp_ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

int sw_tcp_select(int fd, fd_set* readset, fd_set* writeset, fd_set* errorset, int32_t ms)
{
    // With no set given, fd is never checked, so sw_thrd_delay's -1 turns this into a plain sleep.
    const bool watched = readset != nullptr || writeset != nullptr || errorset != nullptr;
    // FD_SET outside [0, FD_SETSIZE) writes past the caller's set.
    if (watched && (fd < 0 || fd >= FD_SETSIZE)) {
        errno = EBADF;
        return -1;
    }
    MarkOnly(readset, fd);
    MarkOnly(writeset, fd);
    MarkOnly(errorset, fd);
    timeval tv{};
    timeval* limit = nullptr;
    // Example: ms = 2500 gives tv_sec 2 and tv_usec 500000; a negative ms leaves the limit NULL
    // and waits without end.
    if (ms >= 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
        limit = &tv;
    }
    // The nfds argument is fd + 1 because select only looks at descriptors below it; 0 watches
    // nothing.
    return ::select(watched ? fd + 1 : 0, readset, writeset, errorset, limit);
}

}  // extern "C"
