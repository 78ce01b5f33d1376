/* Angle conversions, DOP helpers and distances on the sphere and the WGS-84 ellipsoid. */
#ifndef RTU_NMEA_GMATH_H
#define RTU_NMEA_GMATH_H

#include "nmea/src/info.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NMEA_PI180 0.017453292519943295 /* degrees to radians */
#define NMEA_EARTHRADIUS_M 6378000.0    /* sphere of nmea_distance */
#define NMEA_EARTHRADIUS_KM 6378.0      /* sphere of nmea_move_horz */
#define NMEA_EARTH_SEMIMAJORAXIS_M 6378137.0
#define NMEA_EARTH_FLATTENING (1.0 / 298.257223563)
#define NMEA_DOP_FACTOR 5.0

typedef struct NmeaPos {
    double lat; /* radians, north positive */
    double lon; /* radians, east positive */
} NmeaPos;

static_assert(offsetof(NmeaPos, lon) == 8 && sizeof(NmeaPos) == 16, "NmeaPos layout");

double nmea_degree2radian(double x);
double nmea_radian2degree(double x);
/* ddmm.mmmm to decimal degrees, and back. */
double nmea_ndeg2degree(double x);
double nmea_degree2ndeg(double x);
double nmea_ndeg2radian(double x);
double nmea_radian2ndeg(double x);

double nmea_calc_pdop(double hdop, double vdop);
double nmea_dop2meters(double dop);
double nmea_meters2dop(double metres);

/* Great-circle distance in metres (sphere of 6378000 m); identical points give 0. */
double nmea_distance(const NmeaPos *from, const NmeaPos *to);
/* Vincenty inverse on WGS-84, metres; azimuths in radians, either pointer may be NULL. */
double nmea_distance_ellipsoid(const NmeaPos *from, const NmeaPos *to, double *fromAzimuth,
                               double *toAzimuth);
/* Moves start by azimuth (degrees) and distance (km) on the sphere: 1, or 0 when not a number. */
int nmea_move_horz(const NmeaPos *start, NmeaPos *end, double azimuth, double distance);
/* Vincenty direct on WGS-84: azimuth in radians, distance in metres: 1, or 0 when not a number. */
int nmea_move_horz_ellipsoid(const NmeaPos *start, NmeaPos *end, double azimuth, double distance,
                             double *endAzimuth);

/* lat/lon of info (ddmm.mmmm) to radians, and back (only lat and lon change). */
void nmea_info2pos(const NmeaInfo *info, NmeaPos *pos);
void nmea_pos2info(const NmeaPos *pos, NmeaInfo *info);

#ifdef __cplusplus
}
#endif

#endif
