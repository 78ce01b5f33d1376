/* Sentence records: one parsed sentence each, before it is applied to NmeaInfo. */
#ifndef RTU_NMEA_SENTENCE_H
#define RTU_NMEA_SENTENCE_H

#include "nmea/src/info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of nmea_pack_type; the queue keeps GN sentences under their GP code. */
typedef enum NmeaPackType {
    /* Zero is the code that nmea_parser_top, nmea_parser_peek and nmea_parser_pop return for an
       empty queue, so no sentence may take it. */
    NMEA_PACK_NONE = 0,
    /* The five GP codes are distinct powers of two. */
    NMEA_GPGGA = 1,
    NMEA_GPGSA = 2,
    NMEA_GPGSV = 4,
    NMEA_GPRMC = 8,
    NMEA_GPVTG = 16,
    NMEA_GNGGA = 17,
    NMEA_GNGSA = 32,
    NMEA_BDGSV = 68,
    NMEA_GNRMC = 128,
} NmeaPackType;

/* Field order is fixed by the static_assert below. lat at offset 32 leaves the first 32 bytes to
   time plus any padding. */
typedef struct NmeaGGA {
    NmeaTime time; /* hour to fraction only */
    double lat;    /* ddmm.mmmm, unsigned */
    char ns;
    double lon;
    char ew;
    int quality;
    int satsInUse;
    double HDOP;
    double altitude;
    char altitudeUnit;
    double geoidSeparation;
    char geoidUnit;
    double dgpsAge;
    /* dgpsStation ends at 124, and the struct pads to 128 because it holds doubles. */
    int dgpsStation;
} NmeaGGA;

typedef struct NmeaGSA {
    char fixMode;
    int fixType;
    /* The layout assert pins this array at 48 bytes (offset 8 to 56), which is 12 four-byte ints. */
    int satPrn[NMEA_MAXSAT]; /* 0 where empty */
    double PDOP;
    double HDOP;
    double VDOP;
    int systemId; /* the field after VDOP of GNGSA; not applied */
} NmeaGSA;

typedef struct NmeaGSV {
    int packCount;
    int packIndex;
    int satsInView;
    NmeaSatellite sats[NMEA_SATINPACK];
} NmeaGSV;

typedef struct NmeaRMC {
    NmeaTime time; /* with the date */
    char status;
    double lat;
    char ns;
    double lon;
    char ew;
    double speedKnots;
    double track;
    double magneticVariation;
    char magneticVariationEw;
    char mode;
} NmeaRMC;

/* Each value is followed by its unit letter, and each char is padded to 8 bytes so that the next
   double stays aligned. For example, trackUnit sits at 8 and magneticTrack at 16. */
typedef struct NmeaVTG {
    double track;
    char trackUnit; /* 'T' */
    double magneticTrack;
    char magneticTrackUnit; /* 'M' */
    double speedKnots;
    char speedKnotsUnit; /* 'N' */
    double speedKmh;
    char speedKmhUnit; /* 'K' */
} NmeaVTG;

/* Same layout on the board (32-bit ARM) and on a 64-bit build machine. */
static_assert(offsetof(NmeaGGA, lat) == 32 && offsetof(NmeaGGA, ns) == 40 && offsetof(NmeaGGA, lon) == 48 &&
                  offsetof(NmeaGGA, ew) == 56 && offsetof(NmeaGGA, quality) == 60 &&
                  offsetof(NmeaGGA, satsInUse) == 64 && offsetof(NmeaGGA, HDOP) == 72 &&
                  offsetof(NmeaGGA, altitude) == 80 && offsetof(NmeaGGA, altitudeUnit) == 88 &&
                  offsetof(NmeaGGA, geoidSeparation) == 96 && offsetof(NmeaGGA, geoidUnit) == 104 &&
                  offsetof(NmeaGGA, dgpsAge) == 112 && offsetof(NmeaGGA, dgpsStation) == 120 &&
                  sizeof(NmeaGGA) == 128,
              "NmeaGGA layout");
/* A change to NMEA_MAXSAT breaks this assert: PDOP at 56 depends on satPrn holding exactly 48
   bytes. */
static_assert(offsetof(NmeaGSA, fixType) == 4 && offsetof(NmeaGSA, satPrn) == 8 &&
                  offsetof(NmeaGSA, PDOP) == 56 && offsetof(NmeaGSA, HDOP) == 64 &&
                  offsetof(NmeaGSA, VDOP) == 72 && offsetof(NmeaGSA, systemId) == 80 && sizeof(NmeaGSA) == 88,
              "NmeaGSA layout");
/* NmeaGSV has no double, so its three ints take bytes 0 to 12 and sats fills the remaining 80
   bytes up to 92. */
static_assert(offsetof(NmeaGSV, satsInView) == 8 && offsetof(NmeaGSV, sats) == 12 && sizeof(NmeaGSV) == 92,
              "NmeaGSV layout");
/* status at 28 bounds time at 28 bytes here. mode packs at 89 directly after magneticVariationEw,
   and the size pads to 96. */
static_assert(offsetof(NmeaRMC, status) == 28 && offsetof(NmeaRMC, lat) == 32 &&
                  offsetof(NmeaRMC, ns) == 40 && offsetof(NmeaRMC, lon) == 48 &&
                  offsetof(NmeaRMC, ew) == 56 && offsetof(NmeaRMC, speedKnots) == 64 &&
                  offsetof(NmeaRMC, track) == 72 && offsetof(NmeaRMC, magneticVariation) == 80 &&
                  offsetof(NmeaRMC, magneticVariationEw) == 88 && offsetof(NmeaRMC, mode) == 89 &&
                  sizeof(NmeaRMC) == 96,
              "NmeaRMC layout");
/* Four doubles and four padded chars give 64 bytes on both targets. */
static_assert(offsetof(NmeaVTG, trackUnit) == 8 && offsetof(NmeaVTG, magneticTrack) == 16 &&
                  offsetof(NmeaVTG, magneticTrackUnit) == 24 && offsetof(NmeaVTG, speedKnots) == 32 &&
                  offsetof(NmeaVTG, speedKnotsUnit) == 40 && offsetof(NmeaVTG, speedKmh) == 48 &&
                  offsetof(NmeaVTG, speedKmhUnit) == 56 && sizeof(NmeaVTG) == 64,
              "NmeaVTG layout");

#ifdef __cplusplus
}
#endif

#endif
