#include "netmgrd/resolve.h"

#include <ares.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace netmgrd {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct LookupState {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<SockAddr> addrs;
};

void onAddrInfo(void* arg, int status, int /*timeouts*/, ares_addrinfo* res) {
    auto* st = static_cast<LookupState*>(arg);
    st->done = true;
    st->status = status;
    if (res == nullptr) return;
    for (const ares_addrinfo_node* n = res->nodes; n != nullptr; n = n->ai_next) {
        if (n->ai_addr == nullptr || n->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SockAddr a;
        std::memcpy(&a.addr, n->ai_addr, n->ai_addrlen);
        a.len = n->ai_addrlen;
        st->addrs.push_back(a);
    }
    ares_freeaddrinfo(res);
}

// The library keeps process-wide state that must be set up once, before any channel.
int initLibrary() {
    static const int status = ares_library_init(ARES_LIB_INIT_ALL);
    return status;
}

// Owns a channel: destroying it ends a lookup still in progress (its callback runs
// with ARES_EDESTRUCTION before the destroy returns).
struct Channel {
    ares_channel ch = nullptr;
    ~Channel() {
        if (ch != nullptr) ares_destroy(ch);
    }
};

int millisUntil(SteadyClock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Runs the channel's sockets until the lookup is done or the deadline has passed.
void drive(ares_channel ch, const LookupState& st, SteadyClock::time_point deadline) {
    while (!st.done) {
        const int left = millisUntil(deadline);
        if (left == 0) return;
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short ev = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
            if (ev != 0) fds[n++] = pollfd{socks[i], ev, 0};
        }
        // The library's own retry timer may be due before our deadline.
        timeval maxTv{left / 1000, (left % 1000) * 1000};
        timeval tv{};
        const timeval* next = ares_timeout(ch, &maxTv, &tv);
        const int waitMs = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
        const int ready = poll(fds, n, waitMs);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) {
            ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // timers only
            continue;
        }
        for (nfds_t i = 0; i < n; ++i) {
            const bool r = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool w = (fds[i].revents & POLLOUT) != 0;
            ares_process_fd(ch, r ? fds[i].fd : ARES_SOCKET_BAD, w ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
}

}  // namespace

baseapp::Result<std::vector<SockAddr>> LookupHost(const std::string& host, int family,
                                                  SteadyClock::time_point deadline) {
    const std::string what = "lookup " + host + ": ";
    if (int st = initLibrary(); st != ARES_SUCCESS) return baseapp::Fail(what + ares_strerror(st));
    LookupState state;  // outlives the channel, whose destruction may still call back
    Channel channel;
    // Default options: the system's /etc/resolv.conf and /etc/hosts.
    if (int st = ares_init_options(&channel.ch, nullptr, 0); st != ARES_SUCCESS) {
        return baseapp::Fail(what + ares_strerror(st));
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = family;
    ares_getaddrinfo(channel.ch, host.c_str(), nullptr, &hints, onAddrInfo, &state);
    drive(channel.ch, state, deadline);
    if (!state.done) return baseapp::Fail(what + "i/o timeout");
    if (state.status != ARES_SUCCESS) return baseapp::Fail(what + ares_strerror(state.status));
    if (state.addrs.empty()) return baseapp::Fail(what + "no such host");
    return state.addrs;
}

}  // namespace netmgrd
