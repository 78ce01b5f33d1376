/*
 * Packs and unpacks the 48-byte NTP packet in network byte order, checks that a reply answers our
 * query and gives a usable time, and converts 64-bit NTP timestamps to and from wall time.
 * Encoding and decoding are plain field copies. The conversions carry the era rule, so every
 * timestamp from 1968 to 2104 maps to one wall time.
 */
#include "netmgrd/ntp_packet.h"

namespace netmgrd {

namespace {

// Seconds from 1900-01-01 (the NTP epoch) to 1970-01-01.
constexpr int64_t kNtpToUnix = 2'208'988'800LL;
// One NTP era, 2^32 seconds. It is added when the top bit of the seconds is clear.
constexpr int64_t kEraSeconds = int64_t{1} << 32;
constexpr uint32_t kTopBit = 0x8000'0000u;

// Most significant byte first, as the wire format needs.
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v >> 32));
    put32(p + 4, static_cast<uint32_t>(v));
}
uint32_t get32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint64_t get64(const uint8_t* p) { return (uint64_t{get32(p)} << 32) | get32(p + 4); }

}  // namespace

std::array<uint8_t, kNtpPacketSize> EncodeNtp(const NtpPacket& p) {
    std::array<uint8_t, kNtpPacketSize> b{};
    // Leap goes in the top two bits, version in the next three and mode in the low three. The
    // masks stop an oversized value from spilling into a neighbour. Example: leap 0, version 4,
    // mode 3 gives 0x23.
    b[0] = static_cast<uint8_t>(((p.leap & 3) << 6) | ((p.version & 7) << 3) | (p.mode & 7));
    b[1] = p.stratum;
    b[2] = static_cast<uint8_t>(p.poll);
    b[3] = static_cast<uint8_t>(p.precision);
    put32(&b[4], p.rootDelay);
    put32(&b[8], p.rootDispersion);
    put32(&b[12], p.referenceId);
    put64(&b[16], p.reference);
    put64(&b[24], p.originate);
    put64(&b[32], p.receive);
    put64(&b[40], p.transmit);
    return b;
}

std::optional<NtpPacket> DecodeNtp(const uint8_t* data, size_t size) {
    // A short datagram, such as a truncated or non-NTP one, yields nothing.
    if (data == nullptr || size < kNtpPacketSize) return std::nullopt;
    NtpPacket p;
    p.leap = data[0] >> 6;
    p.version = (data[0] >> 3) & 7;
    p.mode = data[0] & 7;
    p.stratum = data[1];
    p.poll = static_cast<int8_t>(data[2]);
    p.precision = static_cast<int8_t>(data[3]);
    p.rootDelay = get32(&data[4]);
    p.rootDispersion = get32(&data[8]);
    p.referenceId = get32(&data[12]);
    p.reference = get64(&data[16]);
    p.originate = get64(&data[24]);
    p.receive = get64(&data[32]);
    p.transmit = get64(&data[40]);
    return p;
}

bool IsAnswerTo(const NtpPacket& reply, uint64_t sentTransmit) {
    // A zero version is refused even when the echo matches.
    return reply.mode == kNtpModeServer && reply.version != 0 && reply.originate == sentTransmit;
}

bool GivesValidTime(const NtpPacket& reply, WallTime notBefore) {
    // The transmit check does not depend on notBefore. When notBefore is the zero WallTime, a zero
    // timestamp would otherwise pass, because it converts to that same value.
    return reply.stratum >= kNtpMinStratum && reply.stratum <= kNtpMaxStratum &&
           reply.leap != kNtpLeapUnsynchronised && reply.transmit != 0 && NtpToWall(reply.transmit) >= notBefore;
}

WallTime NtpToWall(uint64_t ts) {
    if (ts == 0) return WallTime{};
    const uint32_t secs = static_cast<uint32_t>(ts >> 32);
    const uint32_t frac = static_cast<uint32_t>(ts);
    // Example: secs 0xE0000000 (top bit set) gives 3758096384 − 2208988800 = 1549107584. Secs 1
    // (top bit clear) gives 1 − 2208988800 + 4294967296 = 2085978497, one second into era 1.
    int64_t unixSecs = int64_t{secs} - kNtpToUnix;
    if ((secs & kTopBit) == 0) unixSecs += kEraSeconds;
    // frac / 2^32 of a second, in nanoseconds, truncated.
    const int64_t nanos = static_cast<int64_t>((uint64_t{frac} * 1'000'000'000ULL) >> 32);
    return WallTime{std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(unixSecs) +
                                                                   std::chrono::nanoseconds(nanos))};
}

uint64_t WallToNtp(WallTime t) {
    // Floor division keeps rem in [0, 1e9) for times before 1970. Example: −1.5 s becomes secs −2
    // and rem 500000000.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    int64_t secs = ns / 1'000'000'000;
    int64_t rem = ns % 1'000'000'000;
    if (rem < 0) {
        rem += 1'000'000'000;
        --secs;
    }
    // Seconds modulo 2^32 give the era's timestamp.
    const uint32_t ntpSecs = static_cast<uint32_t>(static_cast<uint64_t>(secs + kNtpToUnix));
    // Rounded up, so that converting back (truncating) gives the same nanosecond.
    const uint32_t frac =
        static_cast<uint32_t>(((static_cast<uint64_t>(rem) << 32) + 999'999'999ULL) / 1'000'000'000ULL);
    // The rounded fraction stays below 2^32 even for rem 999999999, which gives 4294967292, so it
    // never carries into the seconds.
    const uint64_t ts = (uint64_t{ntpSecs} << 32) | frac;
    // Zero means no time; the one instant it would name (2036-02-07 06:28:16 UTC)
    // takes the next fraction instead.
    return ts == 0 ? 1 : ts;
}

std::chrono::nanoseconds NetworkRoundTrip(const NtpPacket& reply, std::chrono::nanoseconds exchange) {
    using std::chrono::nanoseconds;
    // A negative exchange counts as no round trip at all.
    if (exchange < nanoseconds(0)) return nanoseconds(0);
    // A server that leaves either timestamp at zero reports no hold, so the whole exchange counts.
    if (reply.receive == 0 || reply.transmit == 0) return exchange;
    const auto hold =
        std::chrono::duration_cast<nanoseconds>(NtpToWall(reply.transmit) - NtpToWall(reply.receive));
    // A hold outside the exchange cannot be true: nothing is taken off.
    if (hold < nanoseconds(0) || hold > exchange) return exchange;
    // Example: an exchange of 80 ms with a 5 ms hold gives 75 ms. A 90 ms hold is refused, and 80
    // ms is returned.
    return exchange - hold;
}

}  // namespace netmgrd
