/* The information record: what the receiver last reported. */
#ifndef RTU_NMEA_INFO_H
#define RTU_NMEA_INFO_H

#include <assert.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of NmeaInfo.sentenceMask. */
enum {
    NMEA_MASK_GGA = 1,
    NMEA_MASK_GSA = 2,
    NMEA_MASK_GSV = 4,
    NMEA_MASK_RMC = 8,
    NMEA_MASK_VTG = 16,
};

#define NMEA_MAXSAT 12
#define NMEA_SATINPACK 4

typedef struct NmeaTime {
    int year;     /* years since 1900 */
    int month;    /* 0-11 */
    int day;      /* 1-31 */
    int hour;     /* 0-23 */
    int minute;   /* 0-59 */
    int second;   /* 0-60 */
    int fraction; /* digits after the point of the time field, as one integer */
} NmeaTime;

typedef struct NmeaSatellite {
    int prn;       /* satellite number */
    int used;      /* 1 once a GSA sentence listed it */
    int elevation; /* degrees */
    int azimuth;   /* degrees */
    int snr;       /* dB */
} NmeaSatellite;

typedef struct NmeaSatInfo {
    int satsInUse;
    int satsInView; /* GPS and BeiDou together */
    char reserved[12];
    NmeaSatellite entries[NMEA_MAXSAT];
} NmeaSatInfo;

typedef struct NmeaInfo {
    int sentenceMask; /* NMEA_MASK_ bits applied since the reset */
    NmeaTime utcTime;
    int quality; /* fix quality, 0 no fix */
    int fixType; /* 1 none, 2 2D, 3 3D */
    double PDOP;
    double HDOP;
    double VDOP;
    double lat; /* ddmm.mmmm, negative south */
    double lon; /* dddmm.mmmm, negative west */
    double altitude;
    double speedKmh;
    double track;         /* degrees true */
    double magneticTrack; /* degrees magnetic */
    NmeaSatInfo satellites;
} NmeaInfo;

/* Other code on the board reads these records through the exported functions: the
 * layout is the same on the board (32-bit ARM) and on a 64-bit build machine. */
static_assert(sizeof(NmeaTime) == 28 && offsetof(NmeaTime, fraction) == 24, "NmeaTime layout");
static_assert(sizeof(NmeaSatellite) == 20 && offsetof(NmeaSatellite, snr) == 16, "NmeaSatellite layout");
static_assert(offsetof(NmeaSatInfo, satsInView) == 4 && offsetof(NmeaSatInfo, reserved) == 8 &&
                  offsetof(NmeaSatInfo, entries) == 20 && sizeof(NmeaSatInfo) == 260,
              "NmeaSatInfo layout");
static_assert(offsetof(NmeaInfo, utcTime) == 4 && offsetof(NmeaInfo, quality) == 32 &&
                  offsetof(NmeaInfo, fixType) == 36 && offsetof(NmeaInfo, PDOP) == 40 &&
                  offsetof(NmeaInfo, HDOP) == 48 && offsetof(NmeaInfo, VDOP) == 56 &&
                  offsetof(NmeaInfo, lat) == 64 && offsetof(NmeaInfo, lon) == 72 &&
                  offsetof(NmeaInfo, altitude) == 80 && offsetof(NmeaInfo, speedKmh) == 88 &&
                  offsetof(NmeaInfo, track) == 96 && offsetof(NmeaInfo, magneticTrack) == 104 &&
                  offsetof(NmeaInfo, satellites) == 112 && sizeof(NmeaInfo) == 376,
              "NmeaInfo layout");

/* Satellites in view of the last accepted GPS GSV and of the last BeiDou GSV. */
extern int gps_count;
extern int bd_count;

/* Clears info, sets utcTime to now, quality 0 and fixType 1. */
void nmea_zero_INFO(NmeaInfo *info);
/* The current UTC time, fraction 0. */
void nmea_time_now(NmeaTime *time);

#ifdef __cplusplus
}
#endif

#endif
