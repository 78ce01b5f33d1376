/* The NMEA 0183 parser: everything a user of it needs. */
#ifndef RTU_NMEA_NMEA_H
#define RTU_NMEA_NMEA_H

#include "nmea/src/context.h"
#include "nmea/src/gmath.h"
#include "nmea/src/info.h"
#include "nmea/src/parse.h"
#include "nmea/src/parser.h"
#include "nmea/src/sentence.h"
#include "nmea/src/tok.h"

#endif
