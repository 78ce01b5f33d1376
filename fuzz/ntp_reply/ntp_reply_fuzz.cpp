// Any datagram that reaches the NTP client (the first 8 input bytes are the transmit
// timestamp our query carried, 8 more the exchange's length on our clock, the rest
// the datagram, exactly as large as it arrived) must decode without touching memory
// outside it, and only an answer that echoes our timestamp and gives a usable time
// may pass; the round trip stays inside the exchange.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netmgrd/ntp_packet.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

uint64_t Take64(const uint8_t*& data, size_t& size) {
    uint64_t v = 0;
    const size_t n = size < 8 ? size : 8;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint64_t sent = Take64(data, size);
    const int64_t exchangeNs = static_cast<int64_t>(Take64(data, size) % 20'000'000'000ULL);
    std::vector<uint8_t> datagram(data, data + size);

    const auto pkt = netmgrd::DecodeNtp(datagram.data(), datagram.size());
    Check(pkt.has_value() == (datagram.size() >= netmgrd::kNtpPacketSize));
    if (!pkt) return 0;

    const auto again = netmgrd::EncodeNtp(*pkt);
    Check(std::memcmp(again.data(), datagram.data(), netmgrd::kNtpPacketSize) == 0);

    if (netmgrd::IsAnswerTo(*pkt, sent))
        Check(pkt->mode == netmgrd::kNtpModeServer && pkt->originate == sent);
    const netmgrd::WallTime notBefore{std::chrono::seconds(static_cast<int64_t>(sent % 8'000'000'000ULL))};
    if (netmgrd::GivesValidTime(*pkt, notBefore)) {
        Check(pkt->stratum >= 1 && pkt->stratum <= 5 && pkt->leap != 3 && pkt->transmit != 0);
        Check(netmgrd::NtpToWall(pkt->transmit) >= notBefore);
    }

    const netmgrd::WallTime t = netmgrd::NtpToWall(pkt->transmit);
    Check((pkt->transmit == 0) == (t == netmgrd::WallTime{}) || (pkt->transmit >> 32) == 2208988800ULL);
    if (pkt->transmit != 0) {
        const uint64_t back = netmgrd::WallToNtp(t);
        Check(back >> 32 == pkt->transmit >> 32);
        Check(netmgrd::NtpToWall(back) == t);
    }

    const std::chrono::nanoseconds exchange(exchangeNs);
    const auto rtt = netmgrd::NetworkRoundTrip(*pkt, exchange);
    Check(rtt >= std::chrono::nanoseconds(0) && rtt <= exchange);
    return 0;
}
