// Feeds nmea_parse arbitrary bytes in chunks of varying size and checks the parser's
// invariants after every chunk; the geodesic functions then get whatever position the
// bytes produced. Chunk sizes come from a hash of the input so that the seeds (NMEA
// lines and epochs) stay readable as they are.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nmea/src/nmea.h"

namespace {

uint64_t Hash(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// xorshift: cheap, deterministic per input.
uint64_t Next(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

void CheckGeodesy(const NmeaInfo& info, const NmeaPos& last) {
    NmeaPos pos;
    nmea_info2pos(&info, &pos);
    double d = nmea_distance(&pos, &pos);
    if (!std::isnan(pos.lat) && !std::isnan(pos.lon) && d != 0.0) std::abort();
    (void)nmea_distance(&last, &pos);
    double az1, az2;
    (void)nmea_distance_ellipsoid(&last, &pos, &az1, &az2);
    NmeaPos moved;
    (void)nmea_move_horz(&pos, &moved, info.track, info.speedKmh);
    (void)nmea_move_horz_ellipsoid(&pos, &moved, az1, info.altitude, nullptr);
    NmeaInfo back = info;
    nmea_pos2info(&pos, &back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NmeaParserContext parser{};
    if (!nmea_parser_init(&parser)) return 0;
    NmeaInfo info;
    nmea_zero_INFO(&info);
    NmeaPos last{};
    uint64_t state = Hash(data, size) | 1;
    // Mostly line-sized chunks, sometimes single bytes, sometimes more than the buffer.
    const size_t limits[] = {1, 16, 128, 3000};
    size_t pos = 0;
    do {
        size_t limit = limits[Next(state) % 4];
        size_t n = Next(state) % (limit + 1);
        if (n > size - pos) n = size - pos;
        int applied =
            nmea_parse(&parser, reinterpret_cast<const char*>(data + pos), static_cast<int>(n), &info);
        if (applied < 0 || parser.firstNode || parser.lastNode) std::abort();
        // A whole buffer-sized chunk without a complete sentence fills the buffer exactly.
        if (parser.bufferUsed < 0 || parser.bufferUsed > parser.bufferSize) std::abort();
        CheckGeodesy(info, last);
        nmea_info2pos(&info, &last);
        pos += n;
    } while (pos < size);
    nmea_parser_destroy(&parser);
    return 0;
}
