/* Framing, type recognition, sentence parsers and converters into NmeaInfo. */
#ifndef RTU_NMEA_PARSE_H
#define RTU_NMEA_PARSE_H

#include "nmea/src/info.h"
#include "nmea/src/sentence.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NmeaPackType code of the five header characters after the '$'; 0 when unknown. */
int nmea_pack_type(const char *text, int length);
/* Length of the next complete sentence (ending before its LF, or at its CR of CR LF)
 * or of garbage to skip; 0 when nothing is complete yet. checksum: the sentence's
 * XOR when it matches its tail, else -1. */
int nmea_find_tail(const char *text, int length, int *checksum);

/* "hhmmss" or "hhmmss.f" to "hhmmss.fff": 0, or -1 when the text is no time. */
int _nmea_parse_time(const char *text, int length, NmeaTime *time);

/* Sentence parsers: 1 when the record is filled, 0 when the sentence is rejected. */
int nmea_parse_GPGGA(const char *text, int length, NmeaGGA *pack);
int nmea_parse_GNGGA(const char *text, int length, NmeaGGA *pack);
int nmea_parse_GPGSA(const char *text, int length, NmeaGSA *pack);
int nmea_parse_GNGSA(const char *text, int length, NmeaGSA *pack);
int nmea_parse_GPGSV(const char *text, int length, NmeaGSV *pack);
int nmea_parse_BDGSV(const char *text, int length, NmeaGSV *pack);
int nmea_parse_GPRMC(const char *text, int length, NmeaRMC *pack);
int nmea_parse_GNRMC(const char *text, int length, NmeaRMC *pack);
int nmea_parse_GPVTG(const char *text, int length, NmeaVTG *pack);

/* Converters: apply a record to info. The GSV ones may correct the record's index. */
void nmea_GPGGA2info(const NmeaGGA *pack, NmeaInfo *info);
void nmea_GPGSA2info(const NmeaGSA *pack, NmeaInfo *info);
void nmea_GPGSV2info(NmeaGSV *pack, NmeaInfo *info);
void nmea_BDGSV2info(NmeaGSV *pack, NmeaInfo *info);
void nmea_GPRMC2info(const NmeaRMC *pack, NmeaInfo *info);
void nmea_GPVTG2info(const NmeaVTG *pack, NmeaInfo *info);
void nmea_GNGGA2info(const NmeaGGA *pack, NmeaInfo *info);
void nmea_GNGSA2info(const NmeaGSA *pack, NmeaInfo *info);
void nmea_GNRMC2info(const NmeaRMC *pack, NmeaInfo *info);

#ifdef __cplusplus
}
#endif

#endif
