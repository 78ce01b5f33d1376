/* Angle conversions, DOP helpers and distances on the sphere and the WGS-84 ellipsoid. */
#include "nmea/src/gmath.h"

#include <math.h>

#include "nmea/src/check.h"

#define GMATH_FILE "nmea/src/gmath"
#define CHECK(condition) NMEA_CHECK(GMATH_FILE, condition)

/* Iteration limit and tolerance of both Vincenty formulae. */
enum { VINCENTY_MAX_ITERATIONS = 20 };
static const double kVincentyTolerance = 1e-12;
/* The starting sigma_prev, so the loop's first test normally passes and at least one refinement
   runs. */
static const double kTwoPi = 6.283185307179586;

double nmea_degree2radian(double x) { return x * NMEA_PI180; }

double nmea_radian2degree(double x) { return x / NMEA_PI180; }

/* ndeg is dddmm.mmmm: 4807.038 gives trunc(48.07038) = 48 and 7.038 minutes, so 48 + 7.038 / 60 =
   48.1173°. For -4807.038, trunc keeps the sign on both parts: -48.1173°. */
double nmea_ndeg2degree(double x) {
    /* trunc, not a cast: a receiver's "inf" must not reach an integer conversion. */
    double degrees = trunc(x / 100.0);
    return degrees + (x - degrees * 100.0) / 60.0;
}

/* Inverse of nmea_ndeg2degree: 48.1173 splits into 48 and 0.1173, giving 0.1173 × 60 + 4800 =
   4807.038. */
double nmea_degree2ndeg(double x) {
    double whole;
    double fraction = modf(x, &whole);
    return fraction * 60.0 + whole * 100.0;
}

double nmea_ndeg2radian(double x) { return nmea_degree2radian(nmea_ndeg2degree(x)); }

double nmea_radian2ndeg(double x) { return nmea_degree2ndeg(nmea_radian2degree(x)); }

/* Horizontal and vertical DOP combine as a right triangle: 3 and 4 give 5. */
double nmea_calc_pdop(double hdop, double vdop) { return sqrt(hdop * hdop + vdop * vdop); }

double nmea_dop2meters(double dop) { return dop * NMEA_DOP_FACTOR; }

double nmea_meters2dop(double metres) { return metres / NMEA_DOP_FACTOR; }

/* NmeaInfo holds ndeg values and NmeaPos holds radians; only lat and lon are converted. */
void nmea_info2pos(const NmeaInfo *info, NmeaPos *pos) {
    pos->lat = nmea_ndeg2radian(info->lat);
    pos->lon = nmea_ndeg2radian(info->lon);
}

void nmea_pos2info(const NmeaPos *pos, NmeaInfo *info) {
    info->lat = nmea_radian2ndeg(pos->lat);
    info->lon = nmea_radian2ndeg(pos->lon);
}

double nmea_distance(const NmeaPos *from_pos, const NmeaPos *to_pos) {
    /* A steady fix must measure 0 m, not the few centimetres that acos makes of a sum
     * rounded just below 1. */
    if (from_pos->lat == to_pos->lat && from_pos->lon == to_pos->lon) return 0.0;
    /* Spherical law of cosines: the central angle times NMEA_EARTHRADIUS_M gives metres. */
    double c = sin(from_pos->lat) * sin(to_pos->lat) +
               cos(from_pos->lat) * cos(to_pos->lat) * cos(to_pos->lon - from_pos->lon);
    /* Rounding can push the sum of nearly identical points just past 1, where acos is
     * not a number. */
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    return NMEA_EARTHRADIUS_M * acos(c);
}

static const double kA = NMEA_EARTH_SEMIMAJORAXIS_M;
static const double kF = NMEA_EARTH_FLATTENING;
/* The semi-minor axis b, derived from the semi-major axis and the flattening. */
#define SEMI_MINOR_AXIS ((1.0 - NMEA_EARTH_FLATTENING) * NMEA_EARTH_SEMIMAJORAXIS_M)

/* Vincenty's A and B series for u² = cos²α (a² − b²) / b². */
static void vincenty_series(double cos2_alpha, double *a_coef, double *b_coef) {
    const double b = SEMI_MINOR_AXIS;
    /* u² grows with cos²α. It is 0 on the equator, where A = 1 and B = 0. */
    double u2 = cos2_alpha * (kA * kA - b * b) / (b * b);
    *a_coef = 1.0 + u2 / 16384.0 * (4096.0 + u2 * (-768.0 + u2 * (320.0 - 175.0 * u2)));
    *b_coef = u2 / 1024.0 * (256.0 + u2 * (-128.0 + u2 * (74.0 - 47.0 * u2)));
}

/* The correction Δσ between the auxiliary-sphere arc σ and the ellipsoid arc. Both Vincenty
   directions use it. */
static double vincenty_delta_sigma(double b_coef, double sin_sigma, double cos_sigma, double cos_2sigma_m) {
    double c2 = cos_2sigma_m * cos_2sigma_m;
    return b_coef * sin_sigma *
           (cos_2sigma_m +
            b_coef / 4.0 *
                (cos_sigma * (-1.0 + 2.0 * c2) -
                 b_coef / 6.0 * cos_2sigma_m * (-3.0 + 4.0 * sin_sigma * sin_sigma) * (-3.0 + 4.0 * c2)));
}

/* Inverse Vincenty: it iterates λ until one round changes it by at most 1e-12 or 20 rounds have
   run, then uses the last values. The distance is in metres and the azimuths in radians.
   Coincident points give 0 for all three without iterating. */
double nmea_distance_ellipsoid(const NmeaPos *from_pos, const NmeaPos *to_pos, double *from_azimuth,
                               double *to_azimuth) {
    CHECK(from_pos != 0);
    CHECK(to_pos != 0);
    if (from_pos->lat == to_pos->lat && from_pos->lon == to_pos->lon) {
        if (from_azimuth) *from_azimuth = 0;
        if (to_azimuth) *to_azimuth = 0;
        return 0;
    }

    const double L = to_pos->lon - from_pos->lon;
    /* Reduced latitudes: the geodetic latitudes mapped onto the auxiliary sphere through 1 − f. */
    const double U1 = atan((1.0 - kF) * tan(from_pos->lat));
    const double U2 = atan((1.0 - kF) * tan(to_pos->lat));
    const double sin_U1 = sin(U1), cos_U1 = cos(U1);
    const double sin_U2 = sin(U2), cos_U2 = cos(U2);

    double lambda = L;
    double lambda_prev;
    double sin_sigma, cos_sigma, sigma, cos2_alpha, cos_2sigma_m;
    int remaining = VINCENTY_MAX_ITERATIONS;
    do {
        const double sin_lambda = sin(lambda), cos_lambda = cos(lambda);
        const double t1 = cos_U2 * sin_lambda;
        const double t2 = cos_U1 * sin_U2 - sin_U1 * cos_U2 * cos_lambda;
        sin_sigma = sqrt(t1 * t1 + t2 * t2);
        cos_sigma = sin_U1 * sin_U2 + cos_U1 * cos_U2 * cos_lambda;
        sigma = atan2(sin_sigma, cos_sigma);
        /* Coincident points, where sin σ is 0, were returned above before this division. */
        const double sin_alpha = cos_U1 * cos_U2 * sin_lambda / sin_sigma;
        cos2_alpha = 1.0 - sin_alpha * sin_alpha;
        /* On the equator cos²α is 0 and the term vanishes; dividing would give NaN. */
        cos_2sigma_m = cos2_alpha != 0.0 ? cos_sigma - 2.0 * sin_U1 * sin_U2 / cos2_alpha : 0.0;
        const double C = kF / 16.0 * cos2_alpha * (4.0 + kF * (4.0 - 3.0 * cos2_alpha));
        lambda_prev = lambda;
        lambda =
            L + (1.0 - C) * kF * sin_alpha *
                    (sigma + C * sin_sigma *
                                 (cos_2sigma_m + C * cos_sigma * (-1.0 + 2.0 * cos_2sigma_m * cos_2sigma_m)));
    } while (fabs(lambda - lambda_prev) > kVincentyTolerance && --remaining > 0);

    double a_coef, b_coef;
    vincenty_series(cos2_alpha, &a_coef, &b_coef);
    const double delta_sigma = vincenty_delta_sigma(b_coef, sin_sigma, cos_sigma, cos_2sigma_m);
    /* b is in metres, so the distance is too. */
    const double distance = SEMI_MINOR_AXIS * a_coef * (sigma - delta_sigma);

    const double sin_lambda = sin(lambda), cos_lambda = cos(lambda);
    /* The azimuths use the final λ, not the one from the last pass, so they match the converged
       longitude difference. */
    if (from_azimuth)
        *from_azimuth = atan2(cos_U2 * sin_lambda, cos_U1 * sin_U2 - sin_U1 * cos_U2 * cos_lambda);
    if (to_azimuth) *to_azimuth = atan2(cos_U1 * sin_lambda, cos_U1 * sin_U2 * cos_lambda - sin_U1 * cos_U2);
    return distance;
}

int nmea_move_horz(const NmeaPos *start_pos, NmeaPos *end_pos, double azimuth, double distance) {
    /* Here distance is divided by NMEA_EARTHRADIUS_KM, so it is in kilometres, and azimuth is in
       degrees. nmea_move_horz_ellipsoid takes metres and radians instead. */
    const double delta = distance / NMEA_EARTHRADIUS_KM;
    const double theta = nmea_degree2radian(azimuth);
    const double phi1 = start_pos->lat;
    const double lambda1 = start_pos->lon;
    const double phi2 = asin(sin(phi1) * cos(delta) + cos(phi1) * sin(delta) * cos(theta));
    const double lambda2 =
        lambda1 + atan2(sin(theta) * sin(delta) * cos(phi1), cos(delta) - sin(phi1) * sin(phi2));
    /* A NaN from asin or atan2 sets end_pos to 0,0 and returns 0. Otherwise the spherical
       destination is stored and 1 is returned. */
    if (isnan(phi2) || isnan(lambda2)) {
        end_pos->lat = 0;
        end_pos->lon = 0;
        return 0;
    }
    end_pos->lat = phi2;
    end_pos->lon = lambda2;
    return 1;
}

int nmea_move_horz_ellipsoid(const NmeaPos *start_pos, NmeaPos *end_pos, double azimuth, double distance,
                             double *end_azimuth) {
    CHECK(start_pos != 0);
    CHECK(end_pos != 0);
    /* Distances below the tolerance copy the start and keep the azimuth, without evaluating the
       series. */
    if (fabs(distance) < kVincentyTolerance) {
        *end_pos = *start_pos;
        if (end_azimuth) *end_azimuth = azimuth;
        return 1;
    }

    const double b = SEMI_MINOR_AXIS;
    /* Unlike nmea_move_horz, the azimuth is taken in radians. */
    const double sin_alpha1 = sin(azimuth), cos_alpha1 = cos(azimuth);
    const double tan_U1 = (1.0 - kF) * tan(start_pos->lat);
    const double cos_U1 = 1.0 / sqrt(1.0 + tan_U1 * tan_U1);
    const double sin_U1 = tan_U1 * cos_U1;
    const double sigma1 = atan2(tan_U1, cos_alpha1);
    const double sin_alpha = cos_U1 * sin_alpha1;
    const double cos2_alpha = 1.0 - sin_alpha * sin_alpha;
    double a_coef, b_coef;
    vincenty_series(cos2_alpha, &a_coef, &b_coef);

    /* The first guess for σ treats the whole distance as the auxiliary-sphere arc. Each pass adds
       Δσ, and the loop stops at the 1e-12 tolerance or after 20 passes. */
    const double sigma0 = distance / (b * a_coef);
    double sigma = sigma0;
    double sigma_prev = kTwoPi;
    for (int i = 0; i < VINCENTY_MAX_ITERATIONS && fabs(sigma - sigma_prev) > kVincentyTolerance; ++i) {
        const double cos_2sigma_m = cos(2.0 * sigma1 + sigma);
        const double delta_sigma = vincenty_delta_sigma(b_coef, sin(sigma), cos(sigma), cos_2sigma_m);
        sigma_prev = sigma;
        sigma = sigma0 + delta_sigma;
    }

    const double sin_sigma = sin(sigma), cos_sigma = cos(sigma);
    const double cos_2sigma_m = cos(2.0 * sigma1 + sigma);
    const double x = sin_U1 * sin_sigma - cos_U1 * cos_sigma * cos_alpha1;
    const double phi2 = atan2(sin_U1 * cos_sigma + cos_U1 * sin_sigma * cos_alpha1,
                              (1.0 - kF) * sqrt(sin_alpha * sin_alpha + x * x));
    const double lambda = atan2(sin_sigma * sin_alpha1, cos_U1 * cos_sigma - sin_U1 * sin_sigma * cos_alpha1);
    const double C = kF / 16.0 * cos2_alpha * (4.0 + kF * (4.0 - 3.0 * cos2_alpha));
    /* L is the ellipsoid longitude difference, recovered from the auxiliary-sphere λ with the same
       C term as the inverse formula. */
    const double L =
        lambda - (1.0 - C) * kF * sin_alpha *
                     (sigma + C * sin_sigma *
                                  (cos_2sigma_m + C * cos_sigma * (2.0 * cos_2sigma_m * cos_2sigma_m - 1.0)));
    end_pos->lat = phi2;
    end_pos->lon = start_pos->lon + L;
    if (end_azimuth) *end_azimuth = atan2(sin_alpha, -x);
    /* end_pos is written even when it holds NaN; only the return value tells 1 from 0. */
    return (isnan(end_pos->lat) || isnan(end_pos->lon)) ? 0 : 1;
}
