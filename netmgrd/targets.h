// The outside hosts the network manager talks to: reachability probe targets and
// NTP servers. They are constants of the product; the simulated internet of the
// test bed answers on these very names and addresses (tests/fakes/fake_inet_main.cpp).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace netmgrd {

// A public web site reachable over plain HTTP: its name is resolved (DNS probe) and
// its root is requested with HEAD (HTTP probe).
inline constexpr char kProbeWebHost[] = "www.baidu.com";
// A public DNS resolver that accepts TCP on port 53 and answers ping.
inline constexpr char kProbeResolverAddr[] = "114.114.114.114";
inline constexpr uint16_t kProbeTcpPort = 53;
inline constexpr uint16_t kProbeHttpPort = 80;
// Every probe's deadline.
inline constexpr std::chrono::milliseconds kProbeLimit{5000};

// The NTP servers, asked in parallel: an IPv4 literal first, then two host names.
inline constexpr std::array<const char*, 3> kNtpServers = {"203.107.6.88", "ntp.aliyun.com",
                                                           "ntp.tencent.com"};
inline constexpr uint16_t kNtpPort = 123;
// Each query's time-out.
inline constexpr std::chrono::milliseconds kNtpQueryTimeout{5000};

}  // namespace netmgrd
