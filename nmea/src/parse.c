/* Framing, type recognition, the sentence parsers and the converters into NmeaInfo. */
#include "nmea/src/parse.h"

#include <string.h>

#include "nmea/src/check.h"
#include "nmea/src/context.h"
#include "nmea/src/tok.h"

#define PARSE_FILE "nmea/src/parse"
#define CHECK(condition) NMEA_CHECK(PARSE_FILE, condition)

/* ---- framing ---------------------------------------------------------------- */

static const struct {
    const char header[6];
    int code;
} kPackTypes[] = {
    {"GPGGA", NMEA_GPGGA}, {"GPGSA", NMEA_GPGSA}, {"GPGSV", NMEA_GPGSV},
    {"GPRMC", NMEA_GPRMC}, {"GPVTG", NMEA_GPVTG}, {"GNGGA", NMEA_GNGGA},
    {"GNGSA", NMEA_GNGSA}, {"BDGSV", NMEA_BDGSV}, {"GNRMC", NMEA_GNRMC},
};

int nmea_pack_type(const char *buff, int buff_sz) {
    CHECK(buff);
    if (buff_sz < 5) return NMEA_PACK_NONE;
    for (size_t i = 0; i < sizeof kPackTypes / sizeof kPackTypes[0]; ++i) {
        if (memcmp(buff, kPackTypes[i].header, 5) == 0) return kPackTypes[i].code;
    }
    return NMEA_PACK_NONE;
}

/* Where the garbage that starts at a sentence with an impossible tail ends: at the next
 * '$' after its '*', or at the end of the data (everything before a '$' is garbage). */
static int skip_to_next_start(const char *buff, int from, int buff_sz) {
    const char *next = memchr(buff + from, '$', (size_t)(buff_sz - from));
    return next ? (int)(next - buff) : buff_sz;
}

int nmea_find_tail(const char *buff, int buff_sz, int *res_crc) {
    CHECK(buff && res_crc);
    *res_crc = -1;
    if (buff_sz <= 0) return 0;
    /* The first byte (normally the '$') is no garbage mark and no part of the checksum;
     * a '*' there ends a sentence without data. Otherwise the sentence ends at its first
     * '*', unless a '$' comes before it. */
    int star = 0;
    if (buff[0] != '*') {
        const char *hit = memchr(buff + 1, '*', (size_t)(buff_sz - 1));
        star = hit ? (int)(hit - buff) : buff_sz;
        const char *next = memchr(buff + 1, '$', (size_t)(star - 1));
        if (next) return (int)(next - buff); /* the bytes before it are garbage */
        if (!hit) return 0;
    }
    const int crc = star > 0 ? nmea_calc_crc(buff + 1, star - 1) : 0;
    /* '*', two checksum characters, then LF or CR LF. */
    if (buff_sz - star < 4) return 0;
    const char after = buff[star + 3];
    if (after == '\r') {
        if (buff_sz - star < 5) return 0; /* the LF may still come */
        if (buff[star + 4] != '\n') return skip_to_next_start(buff, star + 1, buff_sz);
    } else if (after != '\n') {
        /* This tail can never complete: waiting for it would hold back every
         * sentence behind it until the buffer overflows. */
        return skip_to_next_start(buff, star + 1, buff_sz);
    }
    if (nmea_atoi(buff + star + 1, 2, 16) == crc) *res_crc = crc;
    return star + 4;
}

/* ---- sentence parsers --------------------------------------------------------- */

static int is_digit(char c) { return c >= '0' && c <= '9'; }

/* Two digits as a number. */
static int two_digits(const char *text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

/* A time text of the receivers' own form, digits only: hhmmss, or for 8 to 10 bytes
 * hhmmss, '.' and the fraction's digits. Read directly into res, as the scan below
 * would read it; 0 for any other text, which is left to the scan. */
static int read_plain_time(const char *buff, int buff_sz, NmeaTime *res) {
    for (int i = 0; i < 6; ++i) {
        if (!is_digit(buff[i])) return 0;
    }
    int fraction = 0;
    if (buff_sz > 6) {
        if (buff[6] != '.') return 0;
        for (int i = 7; i < buff_sz; ++i) {
            if (!is_digit(buff[i])) return 0;
            fraction = fraction * 10 + (buff[i] - '0');
        }
        res->fraction = fraction;
    }
    res->hour = two_digits(buff);
    res->minute = two_digits(buff + 2);
    res->second = two_digits(buff + 4);
    return 1;
}

int _nmea_parse_time(const char *buff, int buff_sz, NmeaTime *res) {
    CHECK(buff && res);
    switch (buff_sz) {
        case 6:
            if (read_plain_time(buff, buff_sz, res)) return 0;
            return nmea_scanf(buff, buff_sz, "%2d%2d%2d", &res->hour, &res->minute, &res->second) == 3 ? 0
                                                                                                       : -1;
        case 8:
        case 9:
        case 10:
            if (read_plain_time(buff, buff_sz, res)) return 0;
            return nmea_scanf(buff, buff_sz, "%2d%2d%2d.%d", &res->hour, &res->minute, &res->second,
                              &res->fraction) == 4
                       ? 0
                       : -1;
        default:
            nmea_error("Parse of time error (format error)!");
            return -1;
    }
}

/* GGA and RMC sentences begin with "$" + five header characters + "," and their time
 * field, which their scan ("%s") has checked and left where it lies: from here up to
 * the next ',' or the end of the sentence. */
enum { NMEA_TIME_FIELD_AT = 7 };

/* Parses the time field in place, as the text the scan would have copied: up to the
 * field's first NUL byte, if it holds one. */
static int parse_time_field(const char *buff, int buff_sz, NmeaTime *res) {
    const char *field = buff + NMEA_TIME_FIELD_AT;
    const int room = buff_sz - NMEA_TIME_FIELD_AT;
    int length = 0;
    while (length < room && field[length] != ',' && field[length] != '\0') ++length;
    return _nmea_parse_time(field, length, res);
}

/* The texts name the talker the sentence was parsed for. */
typedef struct {
    const char *format;
    const char *scanError;
    const char *timeError;
} GgaForm;

static int parse_gga(const char *buff, int buff_sz, NmeaGGA *pack, const GgaForm *form) {
    CHECK(buff && pack);
    memset(pack, 0, sizeof *pack);
    nmea_trace_buff(buff, buff_sz);
    /* The time field is counted and checked by the scan, and read once, below. */
    if (nmea_scanf(buff, buff_sz, form->format, NULL, &pack->lat, &pack->ns, &pack->lon, &pack->ew,
                   &pack->quality, &pack->satsInUse, &pack->HDOP, &pack->altitude, &pack->altitudeUnit,
                   &pack->geoidSeparation, &pack->geoidUnit, &pack->dgpsAge, &pack->dgpsStation) != 14) {
        nmea_error("%s", form->scanError);
        return 0;
    }
    if (parse_time_field(buff, buff_sz, &pack->time) != 0) {
        nmea_error("%s", form->timeError);
        return 0;
    }
    return 1;
}

int nmea_parse_GPGGA(const char *buff, int buff_sz, NmeaGGA *pack) {
    static const GgaForm form = {"$GPGGA,%s,%f,%C,%f,%C,%d,%d,%f,%f,%C,%f,%C,%f,%d*", "GPGGA parse error!",
                                 "GPGGA time parse error!"};
    return parse_gga(buff, buff_sz, pack, &form);
}

int nmea_parse_GNGGA(const char *buff, int buff_sz, NmeaGGA *pack) {
    static const GgaForm form = {"$GNGGA,%s,%f,%C,%f,%C,%d,%d,%f,%f,%C,%f,%C,%f,%d*", "GNGGA parse error!",
                                 "GNGGA time parse error!"};
    return parse_gga(buff, buff_sz, pack, &form);
}

static int parse_gsa(const char *buff, int buff_sz, NmeaGSA *pack, const char *format, int expected) {
    CHECK(buff && pack);
    memset(pack, 0, sizeof *pack);
    nmea_trace_buff(buff, buff_sz);
    int *prn = pack->satPrn;
    if (nmea_scanf(buff, buff_sz, format, &pack->fixMode, &pack->fixType, &prn[0], &prn[1], &prn[2], &prn[3],
                   &prn[4], &prn[5], &prn[6], &prn[7], &prn[8], &prn[9], &prn[10], &prn[11], &pack->PDOP,
                   &pack->HDOP, &pack->VDOP, &pack->systemId) != expected) {
        nmea_error("GPGSA parse error!");
        return 0;
    }
    return 1;
}

int nmea_parse_GPGSA(const char *buff, int buff_sz, NmeaGSA *pack) {
    return parse_gsa(buff, buff_sz, pack, "$GPGSA,%C,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%f,%f,%f*", 17);
}

int nmea_parse_GNGSA(const char *buff, int buff_sz, NmeaGSA *pack) {
    /* Version 4.10 puts the system identifier after VDOP; "%*X" counts the checksum. */
    return parse_gsa(buff, buff_sz, pack, "$GNGSA,%C,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%f,%f,%f,%d*%*X",
                     19);
}

static int parse_gsv(const char *buff, int buff_sz, NmeaGSV *pack, const char *format) {
    CHECK(buff && pack);
    memset(pack, 0, sizeof *pack);
    nmea_trace_buff(buff, buff_sz);
    NmeaSatellite *s = pack->sats;
    int count = nmea_scanf(buff, buff_sz, format, &pack->packCount, &pack->packIndex, &pack->satsInView,
                           &s[0].prn, &s[0].elevation, &s[0].azimuth, &s[0].snr, &s[1].prn, &s[1].elevation,
                           &s[1].azimuth, &s[1].snr, &s[2].prn, &s[2].elevation, &s[2].azimuth, &s[2].snr,
                           &s[3].prn, &s[3].elevation, &s[3].azimuth, &s[3].snr);
    /* Four satellites in every sentence but the last; wide arithmetic because the
     * numbers come straight from the receiver. */
    long long start = ((long long)pack->packIndex - 1) * NMEA_SATINPACK;
    long long expected = (start + 3 < pack->satsInView) ? 19 : ((long long)pack->satsInView - start) * 4 + 3;
    if (count < expected || count > 19) {
        nmea_error("GPGSV parse error!");
        return 0;
    }
    return 1;
}

int nmea_parse_GPGSV(const char *buff, int buff_sz, NmeaGSV *pack) {
    return parse_gsv(buff, buff_sz, pack, "$GPGSV,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d*");
}

int nmea_parse_BDGSV(const char *buff, int buff_sz, NmeaGSV *pack) {
    return parse_gsv(buff, buff_sz, pack, "$BDGSV,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d*");
}

static int parse_rmc(const char *buff, int buff_sz, NmeaRMC *pack, const char *format) {
    CHECK(buff && pack);
    memset(pack, 0, sizeof *pack);
    nmea_trace_buff(buff, buff_sz);
    /* The time field is counted and checked by the scan, and read once, below. */
    int count =
        nmea_scanf(buff, buff_sz, format, NULL, &pack->status, &pack->lat, &pack->ns, &pack->lon, &pack->ew,
                   &pack->speedKnots, &pack->track, &pack->time.day, &pack->time.month, &pack->time.year,
                   &pack->magneticVariation, &pack->magneticVariationEw, &pack->mode);
    if (count != 13 && count != 14) {
        nmea_error("GPRMC parse error!");
        return 0;
    }
    if (parse_time_field(buff, buff_sz, &pack->time) != 0) {
        nmea_error("GPRMC time parse error!");
        return 0;
    }
    /* Two-digit years: 90-99 are 1990-1999, 00-89 are 2000-2089. */
    if (pack->time.year < 90) pack->time.year += 100;
    pack->time.month -= 1;
    return 1;
}

int nmea_parse_GPRMC(const char *buff, int buff_sz, NmeaRMC *pack) {
    return parse_rmc(buff, buff_sz, pack, "$GPRMC,%s,%C,%f,%C,%f,%C,%f,%f,%2d%2d%2d,%f,%C,%C*");
}

int nmea_parse_GNRMC(const char *buff, int buff_sz, NmeaRMC *pack) {
    /* No '*': version 4.10 adds a navigation status after the mode letter. */
    return parse_rmc(buff, buff_sz, pack, "$GNRMC,%s,%C,%f,%C,%f,%C,%f,%f,%2d%2d%2d,%f,%C,%C");
}

int nmea_parse_GPVTG(const char *buff, int buff_sz, NmeaVTG *pack) {
    CHECK(buff && pack);
    memset(pack, 0, sizeof *pack);
    nmea_trace_buff(buff, buff_sz);
    if (nmea_scanf(buff, buff_sz, "$GPVTG,%f,%C,%f,%C,%f,%C,%f,%C*", &pack->track, &pack->trackUnit,
                   &pack->magneticTrack, &pack->magneticTrackUnit, &pack->speedKnots, &pack->speedKnotsUnit,
                   &pack->speedKmh, &pack->speedKmhUnit) != 8) {
        nmea_error("GPVTG parse error!");
        return 0;
    }
    if (pack->trackUnit != 'T' || pack->magneticTrackUnit != 'M' || pack->speedKnotsUnit != 'N' ||
        pack->speedKmhUnit != 'K') {
        nmea_error("GPVTG parse error (format error)!");
        return 0;
    }
    return 1;
}

/* ---- converters --------------------------------------------------------------- */

/* Sums that come from the receiver wrap like the board's int instead of overflowing. */
static int wrapping_add(int a, int b) { return (int)((unsigned)a + (unsigned)b); }

static double signed_angle(double value, char letter, char positive) {
    return letter == positive ? value : -value;
}

static void gga_to_info(const NmeaGGA *pack, NmeaInfo *info, int mask) {
    CHECK(pack && info);
    info->utcTime.hour = pack->time.hour;
    info->utcTime.minute = pack->time.minute;
    info->utcTime.second = pack->time.second;
    info->utcTime.fraction = pack->time.fraction;
    info->quality = pack->quality;
    info->satellites.satsInUse = pack->satsInUse;
    info->HDOP = pack->HDOP;
    info->altitude = pack->altitude;
    info->lat = signed_angle(pack->lat, pack->ns, 'N');
    info->lon = signed_angle(pack->lon, pack->ew, 'E');
    info->sentenceMask |= mask;
}

void nmea_GPGGA2info(const NmeaGGA *pack, NmeaInfo *info) { gga_to_info(pack, info, NMEA_MASK_GGA); }

/* The GN twins mark the record with their own type code (GGA and VTG bits for GGA). */
void nmea_GNGGA2info(const NmeaGGA *pack, NmeaInfo *info) { gga_to_info(pack, info, NMEA_GNGGA); }

static void gsa_to_info(const NmeaGSA *pack, NmeaInfo *info, int mask) {
    CHECK(pack && info);
    info->fixType = pack->fixType;
    info->PDOP = pack->PDOP;
    info->HDOP = pack->HDOP;
    info->VDOP = pack->VDOP;
    int stored = info->satellites.satsInView;
    if (stored > NMEA_MAXSAT) stored = NMEA_MAXSAT;
    int matches = 0;
    for (int i = 0; i < NMEA_MAXSAT; ++i) {
        if (pack->satPrn[i] == 0) continue;
        for (int j = 0; j < stored; ++j) {
            NmeaSatellite *entry = &info->satellites.entries[j];
            if (entry->prn == pack->satPrn[i]) {
                entry->used = 1;
                ++matches;
            }
        }
    }
    info->satellites.satsInUse = matches;
    info->sentenceMask |= mask;
}

void nmea_GPGSA2info(const NmeaGSA *pack, NmeaInfo *info) { gsa_to_info(pack, info, NMEA_MASK_GSA); }

void nmea_GNGSA2info(const NmeaGSA *pack, NmeaInfo *info) { gsa_to_info(pack, info, NMEA_GNGSA); }

/* A GSV sentence beyond its own count or beyond the 12 stored entries is not applied. */
static int gsv_applies(const NmeaGSV *pack) {
    return pack->packIndex <= pack->packCount && (long long)pack->packIndex * NMEA_SATINPACK <= NMEA_MAXSAT;
}

/* Copies the sentence's satellites into their slots; GPS and BeiDou share the slots. */
static void gsv_copy(NmeaGSV *pack, NmeaInfo *info) {
    if (pack->packIndex < 1) pack->packIndex = 1;
    const int first = (pack->packIndex - 1) * NMEA_SATINPACK;
    long long n = (long long)pack->satsInView - first;
    if (n > NMEA_SATINPACK) n = NMEA_SATINPACK;
    for (int i = 0; i < n; ++i) {
        NmeaSatellite *entry = &info->satellites.entries[first + i];
        entry->prn = pack->sats[i].prn;
        entry->elevation = pack->sats[i].elevation;
        entry->azimuth = pack->sats[i].azimuth;
        entry->snr = pack->sats[i].snr;
    }
    info->sentenceMask |= NMEA_MASK_GSV;
}

void nmea_GPGSV2info(NmeaGSV *pack, NmeaInfo *info) {
    CHECK(pack && info);
    if (!gsv_applies(pack)) return;
    gps_count = pack->satsInView;
    info->satellites.satsInView = wrapping_add(pack->satsInView, bd_count);
    gsv_copy(pack, info);
}

void nmea_BDGSV2info(NmeaGSV *pack, NmeaInfo *info) {
    CHECK(pack && info);
    /* The BeiDou count is taken even from a sentence whose index is out of range. */
    bd_count = pack->satsInView;
    info->satellites.satsInView = wrapping_add(pack->satsInView, gps_count);
    if (!gsv_applies(pack)) return;
    gsv_copy(pack, info);
    info->satellites.reserved[8] = 'B';
}

static void rmc_to_info(const NmeaRMC *pack, NmeaInfo *info) {
    CHECK(pack && info);
    if (pack->status == 'A') {
        if (info->quality == 0) info->quality = 2;
        if (info->fixType == 1) info->fixType = 2;
    } else if (pack->status == 'V') {
        info->quality = 0;
        info->fixType = 1;
    }
    info->utcTime = pack->time;
    info->lat = signed_angle(pack->lat, pack->ns, 'N');
    info->lon = signed_angle(pack->lon, pack->ew, 'E');
    info->speedKmh = pack->speedKnots * 1.852;
    info->track = pack->track;
    info->sentenceMask |= NMEA_MASK_RMC;
}

void nmea_GPRMC2info(const NmeaRMC *pack, NmeaInfo *info) { rmc_to_info(pack, info); }

void nmea_GNRMC2info(const NmeaRMC *pack, NmeaInfo *info) { rmc_to_info(pack, info); }

void nmea_GPVTG2info(const NmeaVTG *pack, NmeaInfo *info) {
    CHECK(pack && info);
    info->track = pack->track;
    info->magneticTrack = pack->magneticTrack;
    info->speedKmh = pack->speedKmh;
    info->sentenceMask |= NMEA_MASK_VTG;
}
