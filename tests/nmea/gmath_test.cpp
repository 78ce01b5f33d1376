// Angle conversions, DOP helpers, sphere and ellipsoid distances.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nmea_test_util.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double Dms(double d, double m, double s) { return (std::fabs(d) + m / 60 + s / 3600) * (d < 0 ? -1 : 1); }
double Rad(double degrees) { return degrees * kPi / 180; }

TEST(NmeaGmath, DegreeForms) {
    struct {
        double ndeg, degrees;
    } cases[] = {
        {3130.5, 31 + 30.5 / 60},
        {-3130.5, -(31 + 30.5 / 60)},
        {4739.71890, 47 + 39.7189 / 60},
        {-12219.58362, -(122 + 19.58362 / 60)},
        {0.0, 0.0},
        {59.9999, 59.9999 / 60},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(nmea_ndeg2degree(c.ndeg), c.degrees, 1e-12) << c.ndeg;
        EXPECT_NEAR(nmea_degree2ndeg(c.degrees), c.ndeg, 1e-9) << c.ndeg;
        EXPECT_NEAR(nmea_ndeg2radian(c.ndeg), Rad(c.degrees), 1e-14) << c.ndeg;
        EXPECT_NEAR(nmea_radian2ndeg(Rad(c.degrees)), c.ndeg, 1e-9) << c.ndeg;
    }
    EXPECT_DOUBLE_EQ(nmea_degree2ndeg(31.5), 3130.0);
    EXPECT_DOUBLE_EQ(nmea_degree2radian(180), kPi);
    EXPECT_DOUBLE_EQ(nmea_radian2degree(kPi), 180);
    // Not-a-number and infinite inputs stay floating point (no integer conversion).
    EXPECT_TRUE(std::isnan(nmea_ndeg2degree(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(nmea_ndeg2degree(std::nan(""))));
}

TEST(NmeaGmath, InfoAndPos) {
    NmeaInfo info{};
    info.lat = 4739.7189;
    info.lon = -12219.58362;
    info.altitude = 5;
    NmeaPos pos{};
    nmea_info2pos(&info, &pos);
    EXPECT_NEAR(pos.lat, Rad(47 + 39.7189 / 60), 1e-14);
    EXPECT_NEAR(pos.lon, Rad(-(122 + 19.58362 / 60)), 1e-14);
    NmeaInfo back{};
    nmea_pos2info(&pos, &back);
    EXPECT_NEAR(back.lat, info.lat, 1e-8);
    EXPECT_NEAR(back.lon, info.lon, 1e-8);
    EXPECT_EQ(back.altitude, 0);
}

TEST(NmeaGmath, Dop) {
    EXPECT_DOUBLE_EQ(nmea_calc_pdop(3, 4), 5);
    EXPECT_DOUBLE_EQ(nmea_dop2meters(2), 10);
    EXPECT_DOUBLE_EQ(nmea_meters2dop(10), 2);
}

TEST(NmeaGmath, SphereDistance) {
    NmeaPos a{Rad(47.5), Rad(-122.3)};
    NmeaPos b{Rad(47.5 + 0.001 / 60), Rad(-122.3)};
    // The law of cosines loses digits at this range: "about 1.85 m".
    EXPECT_NEAR(nmea_distance(&a, &b), 6378000 * Rad(0.001 / 60), 0.01);
    NmeaPos pole{Rad(90), 0}, south{Rad(-90), 0};
    EXPECT_NEAR(nmea_distance(&pole, &south), 6378000 * kPi, 1e-6);
}

TEST(NmeaGmath, SameOrNearlySamePointIsNeverNotANumber) {
    // Positions across the globe, in ddmm.mmmm. For some of them the cosine sum rounds
    // above 1; a neighbour one unit in the last place away in longitude gives the same
    // sum, so the clamp is what keeps its distance a number.
    int beyondOne = 0;
    for (double lat = -8959.9; lat <= 8959.9; lat += 37.77) {
        for (double lon = -17959.9; lon <= 17959.9; lon += 283.13) {
            NmeaPos p{nmea_ndeg2radian(lat), nmea_ndeg2radian(lon)};
            NmeaPos q{p.lat, std::nextafter(p.lon, 10.0)};
            double sum = std::sin(p.lat) * std::sin(q.lat) +
                         std::cos(p.lat) * std::cos(q.lat) * std::cos(q.lon - p.lon);
            beyondOne += sum > 1.0;
            ASSERT_EQ(nmea_distance(&p, &p), 0.0) << lat << " " << lon;
            double d = nmea_distance(&p, &q);
            ASSERT_FALSE(std::isnan(d)) << lat << " " << lon;
            ASSERT_LT(d, 0.2) << lat << " " << lon;
            if (sum > 1.0) {
                ASSERT_EQ(d, 0.0) << lat << " " << lon;
            }
        }
    }
    EXPECT_GT(beyondOne, 0);  // the fixture does reach the case the clamp is for
}

// Vincenty's own example: Flinders Peak to Buninyong (54972.271 m, 306°52'05.37",
// arriving at 127°10'25.07" + 180°).
const NmeaPos kFlinders{Rad(Dms(-37, 57, 3.72030)), Rad(Dms(144, 25, 29.52440))};
const NmeaPos kBuninyong{Rad(Dms(-37, 39, 10.15610)), Rad(Dms(143, 55, 35.38390))};
const double kFlindersAzimuth = Rad(Dms(306, 52, 5.37) - 360);
const double kBuninyongAzimuth = Rad(Dms(127, 10, 25.07) + 180 - 360);

TEST(NmeaGmath, EllipsoidInverse) {
    double az1 = 0, az2 = 0;
    EXPECT_NEAR(nmea_distance_ellipsoid(&kFlinders, &kBuninyong, &az1, &az2), 54972.271, 0.001);
    EXPECT_NEAR(az1, kFlindersAzimuth, Rad(0.01 / 3600));
    EXPECT_NEAR(az2, kBuninyongAzimuth, Rad(0.01 / 3600));
    // Reversed (the second point east of the first): same distance.
    EXPECT_NEAR(nmea_distance_ellipsoid(&kBuninyong, &kFlinders, nullptr, nullptr), 54972.271, 0.001);

    // Same meridian: the meridian arc from the equator to 45° is 4984944.4 m on WGS-84.
    NmeaPos eq{0, Rad(10)}, mid{Rad(45), Rad(10)};
    EXPECT_NEAR(nmea_distance_ellipsoid(&eq, &mid, &az1, &az2), 4984944.4, 0.5);
    EXPECT_NEAR(az1, 0, 1e-12);
    // Along the equator: a times the longitude difference.
    NmeaPos e1{0, 0}, e2{0, Rad(1)};
    EXPECT_NEAR(nmea_distance_ellipsoid(&e1, &e2, nullptr, nullptr), 6378137 * Rad(1), 1e-6);
    // Identical points: exactly 0, azimuths 0.
    az1 = az2 = 9;
    EXPECT_EQ(nmea_distance_ellipsoid(&kFlinders, &kFlinders, &az1, &az2), 0.0);
    EXPECT_EQ(az1, 0.0);
    EXPECT_EQ(az2, 0.0);
}

TEST(NmeaGmath, EllipsoidDirect) {
    NmeaPos end{};
    double endAz = 0;
    ASSERT_EQ(nmea_move_horz_ellipsoid(&kFlinders, &end, kFlindersAzimuth, 54972.271, &endAz), 1);
    EXPECT_NEAR(end.lat, kBuninyong.lat, Rad(0.0001 / 3600));
    EXPECT_NEAR(end.lon, kBuninyong.lon, Rad(0.0001 / 3600));
    EXPECT_NEAR(endAz, kBuninyongAzimuth, Rad(0.01 / 3600));

    // Zero distance copies the start and hands back the start azimuth.
    ASSERT_EQ(nmea_move_horz_ellipsoid(&kFlinders, &end, 1.25, 0.0, &endAz), 1);
    EXPECT_EQ(end.lat, kFlinders.lat);
    EXPECT_EQ(end.lon, kFlinders.lon);
    EXPECT_EQ(endAz, 1.25);

    NmeaPos bad{std::nan(""), 0};
    EXPECT_EQ(nmea_move_horz_ellipsoid(&bad, &end, 0, 100, nullptr), 0);
}

TEST(NmeaGmath, SphereMove) {
    NmeaPos start{0, 0}, end{};
    ASSERT_EQ(nmea_move_horz(&start, &end, 0, 6.378), 1);  // north by 1/1000 radian
    EXPECT_NEAR(end.lat, 0.001, 1e-15);
    EXPECT_NEAR(end.lon, 0, 1e-15);
    ASSERT_EQ(nmea_move_horz(&start, &end, 90, 6.378), 1);
    EXPECT_NEAR(end.lat, 0, 1e-15);
    EXPECT_NEAR(end.lon, 0.001, 1e-15);
    // Round trip against the distance on the same sphere (km versus m).
    NmeaPos p{Rad(47.6), Rad(-122.3)};
    ASSERT_EQ(nmea_move_horz(&p, &end, 33, 12.5), 1);
    EXPECT_NEAR(nmea_distance(&p, &end), 12500, 1e-6);
    NmeaPos bad{std::nan(""), 0};
    end = NmeaPos{5, 5};
    EXPECT_EQ(nmea_move_horz(&bad, &end, 0, 1), 0);
    EXPECT_EQ(end.lat, 0);
    EXPECT_EQ(end.lon, 0);
}

}  // namespace
