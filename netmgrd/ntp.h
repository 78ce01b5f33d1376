// Setting the system clock from NTP: three servers asked in parallel, the best
// valid answer taken, the clock set by running `date -s`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "baseapp/error.h"
#include "netmgrd/ntp_packet.h"
#include "netmgrd/targets.h"

namespace netmgrd {

using SteadyTime = std::chrono::steady_clock::time_point;

// A server's clock as this process knows it: the server's time was `time` at the
// moment `mono` of the monotonic clock, so at `now` it is time + (now - mono).
struct AccurateTime {
    WallTime time{};
    SteadyTime mono{};
    WallTime At(SteadyTime now) const {
        return time + std::chrono::duration_cast<WallTime::duration>(now - mono);
    }
};

// One server's answer to one query.
struct NtpAnswer {
    NtpPacket packet;
    SteadyTime sent{};     // the query left
    SteadyTime arrival{};  // the answer came in
    // The network's round trip: the exchange less the server's own hold.
    std::chrono::nanoseconds RoundTrip() const { return NetworkRoundTrip(packet, arrival - sent); }
};

// One query, with `timeout` for everything (the name lookup included), on a UDP
// socket connected to the server, so datagrams from elsewhere never reach it.
// Datagrams that do not answer this query are passed over.
baseapp::Result<NtpAnswer> QueryNtp(const std::string& server, uint16_t port,
                                    std::chrono::milliseconds timeout);

// One server's outcome, as a query thread hands it to the collector.
struct ntpResult {
    WallTime t{};  // the server's transmit time; zero in a failed result
    uint8_t stratum = 0;
    std::optional<baseapp::Error> err;
    std::chrono::nanoseconds halfRoundTrip{0};
    SteadyTime arrival{};
};

// Asks every server in parallel and waits for all; of the valid answers, the first
// to arrive among those of the lowest stratum gives the time: its transmit time
// plus half the round trip, at the moment it arrived.
baseapp::Result<AccurateTime> getAccurateTime(const std::vector<std::string>& servers,
                                              std::chrono::milliseconds timeout, uint16_t port = kNtpPort);

// Runs "date -s" with the local time "YYYY-MM-DD hh:mm:ss" that `t` gives at the
// start of its next whole second, at that very moment (a wait under 1 s).
baseapp::Status SetSystemTime(const AccurateTime& t);
// The same for a time that is right now.
baseapp::Status SetSystemTime(WallTime t);

// getAccurateTime with the product's servers and 5 s, then SetSystemTime.
baseapp::Status SyncNTPTime();

}  // namespace netmgrd
