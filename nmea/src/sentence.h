/* Sentence records: one parsed sentence each, before it is applied to NmeaInfo. */
#ifndef RTU_NMEA_SENTENCE_H
#define RTU_NMEA_SENTENCE_H

#include "nmea/src/info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of nmea_pack_type; the queue keeps GN sentences under their GP code. */
typedef enum NmeaPackType {
    NMEA_PACK_NONE = 0,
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
    int dgpsStation;
} NmeaGGA;

typedef struct NmeaGSA {
    char fixMode;
    int fixType;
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

#ifdef __cplusplus
}
#endif

#endif
