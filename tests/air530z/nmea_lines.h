// Synthetic receiver lines for the driver tests.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "fakes/nmea_feeder.h"

namespace nmealines {

struct Fix {
    double lat;  // ddmm.mmmm, north positive
    double lon;  // dddmm.mmmm, east positive
    int quality = 1;
    double hdop = 0.9;
    int satsInUse = 8;
};

// A GPGGA line with every field filled in.
inline std::string Gga(const Fix& f) {
    char body[160];
    std::snprintf(body, sizeof body, "GPGGA,123519.00,%010.5f,%c,%011.5f,%c,%d,%02d,%.1f,545.4,M,46.9,M,1.0,0001",
                  std::fabs(f.lat), f.lat < 0 ? 'S' : 'N', std::fabs(f.lon), f.lon < 0 ? 'W' : 'E', f.quality,
                  f.satsInUse, f.hdop);
    return fakes::NmeaFeeder::Sentence(body);
}

// The first GPGSV line of a group reporting `inView` GPS satellites.
inline std::string Gsv(int inView) {
    char body[160];
    std::snprintf(body, sizeof body, "GPGSV,%d,1,%02d,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45",
                  (inView + 3) / 4, inView);
    return fakes::NmeaFeeder::Sentence(body);
}

// ddmm.mmmm to decimal degrees, as the published texts show them.
inline double Degrees(double ndeg) {
    double d = std::trunc(ndeg / 100.0);
    return d + (ndeg - d * 100.0) / 60.0;
}

inline std::string Text(double degrees) {
    char t[64];
    std::snprintf(t, sizeof t, "%.6f", degrees);
    return t;
}

}  // namespace nmealines
