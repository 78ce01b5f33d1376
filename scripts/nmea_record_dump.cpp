// nmea_record_dump FILE...: everything the NMEA parser makes of each file, as text, for
// comparing two versions of the parser (scripts/nmea-differential.sh). Per line of a file:
// the nmea_parse result, the satellite counters, the bytes left in the sentence buffer,
// the hook texts and NmeaInfo in hex; then per sentence of the line its framing and the
// record its own parser fills, in hex.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "nmea/src/nmea.h"

namespace {

std::string g_hooks;  // what the trace and error hooks heard since the last look

void Hex(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) std::printf("%02x", b[i]);
    std::printf("\n");
}

// Parses the sentence of `length` bytes with the parser of its header and prints the record.
void DumpSentence(const char* text, int length, int room) {
    union {
        NmeaGGA gga;
        NmeaGSA gsa;
        NmeaGSV gsv;
        NmeaRMC rmc;
        NmeaVTG vtg;
    } r;
    std::memset(&r, 0x5a, sizeof r);  // what a parser leaves alone shows
    const int code = nmea_pack_type(text + 1, room - 1);
    int result = -1;
    size_t size = 0;
    g_hooks.clear();
    switch (code) {
        case NMEA_GPGGA:
            result = nmea_parse_GPGGA(text, length, &r.gga), size = sizeof r.gga;
            break;
        case NMEA_GNGGA:
            result = nmea_parse_GNGGA(text, length, &r.gga), size = sizeof r.gga;
            break;
        case NMEA_GPGSA:
            result = nmea_parse_GPGSA(text, length, &r.gsa), size = sizeof r.gsa;
            break;
        case NMEA_GNGSA:
            result = nmea_parse_GNGSA(text, length, &r.gsa), size = sizeof r.gsa;
            break;
        case NMEA_GPGSV:
            result = nmea_parse_GPGSV(text, length, &r.gsv), size = sizeof r.gsv;
            break;
        case NMEA_BDGSV:
            result = nmea_parse_BDGSV(text, length, &r.gsv), size = sizeof r.gsv;
            break;
        case NMEA_GPRMC:
            result = nmea_parse_GPRMC(text, length, &r.rmc), size = sizeof r.rmc;
            break;
        case NMEA_GNRMC:
            result = nmea_parse_GNRMC(text, length, &r.rmc), size = sizeof r.rmc;
            break;
        case NMEA_GPVTG:
            result = nmea_parse_GPVTG(text, length, &r.vtg), size = sizeof r.vtg;
            break;
        default:
            break;
    }
    std::printf("  type %d parsed %d hooks %s ", code, result, g_hooks.c_str());
    Hex(&r, size);
}

void DumpFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    std::printf("file %s\n", path);
    NmeaParserContext parser{};
    nmea_parser_init(&parser);
    NmeaInfo info;
    nmea_zero_INFO(&info);
    std::memset(&info.utcTime, 0, sizeof info.utcTime);  // the clock's time is no result
    gps_count = bd_count = 0;
    int number = 0;
    for (size_t start = 0; start < data.size();) {
        const size_t nl = data.find('\n', start);
        const size_t end = nl == std::string::npos ? data.size() : nl + 1;
        const std::string line = data.substr(start, end - start);
        start = end;
        g_hooks.clear();
        const int applied = nmea_parse(&parser, line.data(), static_cast<int>(line.size()), &info);
        std::printf("line %d applied %d gps %d bd %d held %d hooks %s\n", ++number, applied, gps_count,
                    bd_count, parser.bufferUsed, g_hooks.c_str());
        Hex(&info, sizeof info);
        const int n = static_cast<int>(line.size());
        for (int offset = 0;;) {
            int checksum;
            const int length = nmea_find_tail(line.data() + offset, n - offset, &checksum);
            if (length == 0) break;
            std::printf(" tail %d checksum %d\n", length, checksum);
            if (checksum >= 0) DumpSentence(line.data() + offset, length, n - offset);
            offset += length;
        }
    }
    nmea_parser_destroy(&parser);
}

}  // namespace

int main(int argc, char** argv) {
    nmea_property()->traceHook = [](const char* text, int n) {
        g_hooks += "trace " + std::to_string(n) + "|";
    };
    nmea_property()->errorHook = [](const char* text, int n) {
        g_hooks.append(text, static_cast<size_t>(n)) += '|';
    };
    for (int i = 1; i < argc; ++i) DumpFile(argv[i]);
    return 0;
}
