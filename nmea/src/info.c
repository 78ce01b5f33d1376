/* The information record's reset and the satellite counters. */
#include "nmea/src/info.h"

#include <string.h>
#include <time.h>

int gps_count = 0;
int bd_count = 0;

/* Copies the struct tm fields unchanged because they already use NmeaTime's ranges (years since
   1900, month 0-11), so no offset is applied here. */
void nmea_time_now(NmeaTime *stm) {
    time_t now = time(NULL);
    struct tm tt;
    memset(&tt, 0, sizeof tt);
    gmtime_r(&now, &tt);
    stm->year = tt.tm_year;
    stm->month = tt.tm_mon;
    stm->day = tt.tm_mday;
    stm->hour = tt.tm_hour;
    stm->minute = tt.tm_min;
    stm->second = tt.tm_sec;
    stm->fraction = 0;
}

void nmea_zero_INFO(NmeaInfo *info) {
    memset(info, 0, sizeof *info);
    nmea_time_now(&info->utcTime);
    info->quality = 0;
    /* Set after the memset because 0 is not one of fixType's values, and 1 means no fix. */
    info->fixType = 1;
}
