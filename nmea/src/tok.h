/* Field scanner, field numbers, checksum and sentence formatter of the NMEA parser. */
#ifndef RTU_NMEA_TOK_H
#define RTU_NMEA_TOK_H

#ifdef __cplusplus
extern "C" {
#endif

/* XOR of the bytes taken as unsigned; 0 when length < 1. */
int nmea_calc_crc(const char *text, int length);
/* strtol of a field of at most 255 bytes; 0 for a longer field. */
int nmea_atoi(const char *text, int length, int radix);
/* strtod of a field of at most 255 bytes; 0.0 for a longer field. */
double nmea_atof(const char *text, int length);
/* Formats a sentence into buffer and appends "*hh\r\n" (XOR of all but the first
 * character). Returns its length; a sentence that does not fit fills the buffer with
 * size spaces and returns size. */
int nmea_printf(char *buffer, int size, const char *format, ...) __attribute__((format(printf, 3, 4)));
/* Takes a sentence apart by a format of literals and conversions (%c %C %s %S %d %i
 * %u %x %X %o %e %E %f %g %G, optional width); returns the conversions processed.
 * Empty fields and NULL targets are counted but not stored. */
int nmea_scanf(const char *text, int length, const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif
