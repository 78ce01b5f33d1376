// Network links and their addresses through rtnetlink.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "baseapp/error.h"

namespace platform {

struct Link {
    int index = 0;
    std::string name;
    unsigned flags = 0;  // IFF_UP, IFF_RUNNING, ...
};

// An address with its prefix length, IPv4 or IPv6 (network byte order).
struct IpPrefix {
    int family = 0;  // AF_INET or AF_INET6
    std::array<uint8_t, 16> addr{};
    int prefixLen = 0;
};

// The link called `name`.
baseapp::Result<Link> LinkByName(const std::string& name);
// Every link of the system, in the order the kernel lists them.
baseapp::Result<std::vector<Link>> ListLinks();
// Sets the administrative state of the link to up.
baseapp::Status SetLinkUp(const Link& link);
// The addresses of the link, in the order the kernel lists them.
baseapp::Result<std::vector<IpPrefix>> ListAddrs(const Link& link);

enum class AddrAdded { Added, AlreadyPresent };
// Adds the address (with its prefix and, for IPv4, the broadcast address) to the
// link; an address the link holds already is reported as such, not as an error.
baseapp::Result<AddrAdded> AddAddr(const Link& link, const IpPrefix& prefix);

// "192.168.100.123/24" or "fd00::1/64": the address as written (host bits kept)
// and the prefix length.
baseapp::Result<IpPrefix> ParseCidr(const std::string& text);
// The address with every bit beyond the prefix cleared.
IpPrefix NetworkOf(const IpPrefix& prefix);
// Dotted or colon text of the address alone.
std::string AddrText(const IpPrefix& prefix);
// The IPv4 mask of a prefix length in dotted decimal ("255.255.255.0").
std::string DottedMask(int prefixLen);

}  // namespace platform
