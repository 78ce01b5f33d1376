// Feeds nmea_parse arbitrary bytes in chunks of varying size and checks the parser's
// invariants after every chunk; the geodesic functions then get whatever position the
// bytes produced. Chunk sizes come from a hash of the input so that the seeds (NMEA
// lines and epochs) stay readable as they are.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The field readers read plain numbers and times where they lie: the bytes, taken as one
// field, must read as the C library reads them on a terminated copy (and the field alone
// in memory of its size, so that a read past it is found).
void CheckFieldReaders(const uint8_t* data, size_t size) {
    if (size > 255) size = 255;
    const std::string field(reinterpret_cast<const char*>(data), size);
    char* alone = static_cast<char*>(std::malloc(size + 1));
    if (alone == nullptr) return;
    std::memcpy(alone, field.data(), size);
    const int n = static_cast<int>(size);
    const double got = nmea_atof(alone, n), want = std::strtod(field.c_str(), nullptr);
    if (std::memcmp(&got, &want, sizeof got) != 0 && !(std::isnan(got) && std::isnan(want))) std::abort();
    for (int radix : {10, 16, 8}) {
        long w = std::strtol(field.c_str(), nullptr, radix);
        const int wanted = w > INT_MAX ? INT_MAX : w < INT_MIN ? INT_MIN : static_cast<int>(w);
        if (nmea_atoi(alone, n, radix) != wanted) std::abort();
    }
    if (n == 6 || (n >= 8 && n <= 10)) {
        NmeaTime t1{}, t2{};
        const int r1 = _nmea_parse_time(alone, n, &t1);
        const int r2 =
            n == 6
                ? (nmea_scanf(alone, n, "%2d%2d%2d", &t2.hour, &t2.minute, &t2.second) == 3 ? 0 : -1)
                : (nmea_scanf(alone, n, "%2d%2d%2d.%d", &t2.hour, &t2.minute, &t2.second, &t2.fraction) == 4
                       ? 0
                       : -1);
        if (r1 != r2 || std::memcmp(&t1, &t2, sizeof t1) != 0) std::abort();
    }
    std::free(alone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NmeaParserContext parser{};
    if (!nmea_parser_init(&parser)) return 0;
    NmeaInfo info;
    nmea_zero_INFO(&info);
    NmeaPos last{};
    CheckFieldReaders(data, size);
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
