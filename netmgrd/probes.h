// Reachability probes of the uplink in use: DNS, ping, TCP and HTTP, one after the
// other, each bounded by its limit. They log nothing; a failure only clears a flag.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "netmgrd/targets.h"

namespace netmgrd {

// Where the probes look and how long each may take; the product's targets by default.
struct ProbeTargets {
    std::string webHost = kProbeWebHost;            // resolved, and asked for "/" with HEAD
    uint16_t httpPort = kProbeHttpPort;             // of the web host
    std::string resolverAddr = kProbeResolverAddr;  // pinged, and connected to on tcpPort
    uint16_t tcpPort = kProbeTcpPort;
    std::chrono::milliseconds limit = kProbeLimit;
};

// Pass flags of one CheckNetwork, in this order. `ping` is also true when the ping
// probe was not run.
struct ProbeFlags {
    bool dns = false;
    bool ping = false;
    bool tcp = false;
    bool http = false;
};

// DNS: the web host has at least one address through the system resolver.
bool test1(const ProbeTargets& t = {});
// Ping: "ping -c 3 -W 3 ADDR" ends with status 0 within the limit and its output,
// lower-cased, holds "ttl=".
bool test2(const ProbeTargets& t = {});
// TCP: a connection to the resolver's port is accepted (and closed at once).
bool test3(const ProbeTargets& t = {});
// HTTP: HEAD of the web host's root gets any response; redirects are not followed.
bool test4(const ProbeTargets& t = {});

// DNS, TCP, HTTP; ping only when TCP and HTTP both failed.
ProbeFlags CheckNetwork(const ProbeTargets& t = {});

}  // namespace netmgrd
