// Host lookups through the system's resolver configuration (/etc/hosts, then the
// name servers of /etc/resolv.conf) that give up at a deadline.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "baseapp/error.h"

namespace netmgrd {

struct SockAddr {
    sockaddr_storage addr{};
    socklen_t len = 0;
};

// The addresses of `host` (a name or an address literal) of `family` (AF_UNSPEC:
// any), in the resolver's order; port 0. An empty answer is an error too.
baseapp::Result<std::vector<SockAddr>> LookupHost(const std::string& host, int family,
                                                  std::chrono::steady_clock::time_point deadline);

}  // namespace netmgrd
