// The 48-byte NTP packet of a client-mode exchange (no extension fields, no
// authentication) and the conversion of its timestamps.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace netmgrd {

inline constexpr size_t kNtpPacketSize = 48;
inline constexpr uint8_t kNtpVersion = 4;
inline constexpr uint8_t kNtpModeClient = 3;
inline constexpr uint8_t kNtpModeServer = 4;
inline constexpr uint8_t kNtpLeapUnsynchronised = 3;

using WallTime = std::chrono::system_clock::time_point;

struct NtpPacket {
    uint8_t leap = 0;     // 2 bits
    uint8_t version = 0;  // 3 bits
    uint8_t mode = 0;     // 3 bits
    uint8_t stratum = 0;
    int8_t poll = 0;
    int8_t precision = 0;
    uint32_t rootDelay = 0;
    uint32_t rootDispersion = 0;
    uint32_t referenceId = 0;
    uint64_t reference = 0;  // timestamps: seconds since 1900 << 32 | fraction
    uint64_t originate = 0;
    uint64_t receive = 0;
    uint64_t transmit = 0;
};

std::array<uint8_t, kNtpPacketSize> EncodeNtp(const NtpPacket& p);
// Nothing when fewer than 48 bytes arrived; bytes beyond 48 are not looked at.
std::optional<NtpPacket> DecodeNtp(const uint8_t* data, size_t size);

// Whether a datagram on the client's socket answers the query that carried
// `sentTransmit`: a server packet echoing that timestamp. Anything else (a stray
// or forged datagram) must not end the wait.
bool IsAnswerTo(const NtpPacket& reply, uint64_t sentTransmit);
// Whether an answer gives a usable time: stratum 1 to 5 (0 is a kiss-o'-death),
// a synchronised server, and a transmit time not before `notBefore` (the earliest
// time that can be true).
inline constexpr uint8_t kNtpMinStratum = 1;
inline constexpr uint8_t kNtpMaxStratum = 5;
bool GivesValidTime(const NtpPacket& reply, WallTime notBefore);

// The network's round trip of an exchange that took `exchange` on our clock: less
// the server's hold between its receive and transmit times, when it reports one
// that fits inside the exchange. Never negative, never more than `exchange`.
std::chrono::nanoseconds NetworkRoundTrip(const NtpPacket& reply, std::chrono::nanoseconds exchange);

// Timestamps, with the era rule of RFC 4330: seconds with the top bit clear lie
// after 2036-02-07 (era 1), so the range is 1968 to 2104. The zero timestamp stands
// for no time and converts to the zero WallTime.
WallTime NtpToWall(uint64_t ts);
uint64_t WallToNtp(WallTime t);

}  // namespace netmgrd
