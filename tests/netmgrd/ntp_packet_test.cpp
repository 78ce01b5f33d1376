// The NTP packet: layout, timestamps and eras, and which datagrams answer a query
// and give a usable time.
#include "netmgrd/ntp_packet.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using netmgrd::NtpPacket;
using netmgrd::WallTime;

// Expected values are built from Unix seconds plus nanoseconds, the same units in which NtpToWall
// must return them.
WallTime Unix(int64_t secs, int64_t nanos = 0) {
    return WallTime{std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)};
}

// Checks the big-endian wire offsets of a 48-byte packet, then that DecodeNtp gives every field
// back. Byte 0 packs leap into the top two bits, version into the next three and mode into the low
// three: 3<<6 | 4<<3 | 3 = 0xE3.
TEST(NtpPacket, EncodesTheFieldsAtTheirPlaces) {
    NtpPacket p;
    p.leap = 3;
    p.version = 4;
    p.mode = 3;
    p.stratum = 2;
    p.poll = -6;
    p.precision = -20;
    p.rootDelay = 0x01020304;
    p.referenceId = 0x52415445;  // "RATE"
    p.originate = 0x1122334455667788ULL;
    p.transmit = 0xE5A1B2C3D4E5F607ULL;
    const auto b = netmgrd::EncodeNtp(p);
    EXPECT_EQ(b[0], 0xE3);  // LI 3, VN 4, mode 3
    EXPECT_EQ(b[1], 2);
    // Poll -6 is stored as a two's-complement byte: 256 - 6 = 250 = 0xFA.
    EXPECT_EQ(b[2], 0xFA);
    // Root delay fills bytes 4 to 7, most significant first, and the reference id follows at byte
    // 12.
    EXPECT_EQ(b[4], 0x01);
    EXPECT_EQ(b[7], 0x04);
    EXPECT_EQ(b[12], 'R');
    // Originate spans bytes 24 to 31 and transmit spans bytes 40 to 47.
    EXPECT_EQ(b[24], 0x11);
    EXPECT_EQ(b[31], 0x88);
    EXPECT_EQ(b[40], 0xE5);
    EXPECT_EQ(b[47], 0x07);
    const auto d = netmgrd::DecodeNtp(b.data(), b.size());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->leap, 3);
    EXPECT_EQ(d->version, 4);
    EXPECT_EQ(d->mode, 3);
    EXPECT_EQ(d->poll, -6);
    EXPECT_EQ(d->precision, -20);
    EXPECT_EQ(d->rootDelay, 0x01020304u);
    EXPECT_EQ(d->originate, p.originate);
    EXPECT_EQ(d->transmit, p.transmit);
}

TEST(NtpPacket, ShortDatagramsAreNoPacket) {
    uint8_t b[48] = {};
    // A datagram one byte short is refused, and so is a null buffer, even one with a full length.
    EXPECT_FALSE(netmgrd::DecodeNtp(b, 47));
    EXPECT_FALSE(netmgrd::DecodeNtp(nullptr, 48));
    EXPECT_TRUE(netmgrd::DecodeNtp(b, 48));
}

TEST(NtpTimestamp, ConvertsWithTheEraRule) {
    // 1970-01-01 is 2208988800 s after 1900.
    EXPECT_EQ(netmgrd::NtpToWall(2208988800ULL << 32), Unix(0));
    // 2036-02-07 06:28:16 UTC: the top bit clear again, era 1.
    EXPECT_EQ(netmgrd::NtpToWall(uint64_t{1} << 32), Unix(2085978496 + 1));
    // Half a second in the fraction.
    EXPECT_EQ(netmgrd::NtpToWall((uint64_t{3913056000} << 32) | 0x80000000u), Unix(1704067200, 500'000'000));
    // Zero stands for no time.
    EXPECT_EQ(netmgrd::NtpToWall(0), WallTime{});
    // The instant whose timestamp would be zero (no time) gets the next fraction.
    EXPECT_EQ(netmgrd::WallToNtp(Unix(2085978496)), 1u);
    // The single fraction step (about 0.23 ns) is finer than a nanosecond, so it reads back as the
    // era boundary itself.
    EXPECT_EQ(netmgrd::NtpToWall(1), Unix(2085978496));
    // These instants cover era 0, the last nanosecond of the boundary's second, era 1 and a whole
    // second, and each must come back exactly.
    for (WallTime t : {Unix(1704067200, 123'456'789), Unix(2085978496, 999'999'999), Unix(2200000000, 1),
                       Unix(1000000000)}) {
        EXPECT_EQ(netmgrd::NtpToWall(netmgrd::WallToNtp(t)), t);
    }
}

TEST(NtpReply, OnlyAServerPacketEchoingOurTransmitAnswers) {
    const uint64_t sent = 0xE5A1B2C3DEADBEEFULL;
    NtpPacket r;
    r.version = 4;
    r.mode = 4;
    r.originate = sent;
    EXPECT_TRUE(netmgrd::IsAnswerTo(r, sent));
    // Only mode 4 (server) can answer, so every other mode value is tried.
    for (uint8_t mode : {0, 1, 2, 3, 5, 6, 7}) {
        NtpPacket x = r;
        x.mode = mode;
        EXPECT_FALSE(netmgrd::IsAnswerTo(x, sent)) << int(mode);
    }
    NtpPacket other = r;
    // A difference of one bit in the echoed originate is already a different query.
    other.originate = sent ^ 1;
    EXPECT_FALSE(netmgrd::IsAnswerTo(other, sent));
    NtpPacket v0 = r;
    v0.version = 0;
    EXPECT_FALSE(netmgrd::IsAnswerTo(v0, sent));
}

TEST(NtpReply, UsableTimeNeedsStratumOneToFiveASyncedServerAndATransmitTime) {
    NtpPacket r;
    r.mode = 4;
    r.version = 4;
    r.transmit = 0xE5A1B2C3D4E5F607ULL;
    struct Case {
        uint8_t stratum, leap;
        bool zero, valid;
    };
    // Strata 1 and 5 pass, while 0, 6 and 16 fail. Leap 3 (unsynchronised) fails but leap 1
    // passes, and a zero transmit time fails.
    const Case cases[] = {{1, 0, false, true},  {5, 0, false, true},   {0, 0, false, false},
                          {6, 0, false, false}, {16, 0, false, false}, {2, 3, false, false},
                          {2, 1, false, true},  {2, 0, true, false}};
    for (const Case& c : cases) {
        NtpPacket x = r;
        x.stratum = c.stratum;
        x.leap = c.leap;
        if (c.zero) x.transmit = 0;
        EXPECT_EQ(netmgrd::GivesValidTime(x, netmgrd::WallTime{}), c.valid)
            << int(c.stratum) << " " << int(c.leap) << " " << c.zero;
    }
}

TEST(NtpReply, UsableTimeIsNotBeforeTheEarliestTrueOne) {
    const netmgrd::WallTime earliest{std::chrono::seconds(1769543140)};
    NtpPacket r;
    r.mode = 4;
    r.version = 4;
    r.stratum = 2;
    r.transmit = netmgrd::WallToNtp(earliest);
    EXPECT_TRUE(netmgrd::GivesValidTime(r, earliest));
    // One fraction before the earliest instant is already too early.
    --r.transmit;  // the smallest step before
    EXPECT_FALSE(netmgrd::GivesValidTime(r, earliest));
    r.transmit = netmgrd::WallToNtp(earliest - std::chrono::years(40));
    EXPECT_FALSE(netmgrd::GivesValidTime(r, earliest));
}

}  // namespace
