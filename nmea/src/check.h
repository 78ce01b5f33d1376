/* Programming errors in the NMEA parser stop the process, in every build type:
 * a NULL record or a parser without a buffer is a caller bug, never bad input. */
#ifndef RTU_NMEA_CHECK_H
#define RTU_NMEA_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((noreturn, visibility("hidden"))) void nmea_check_failed(const char *file, int line,
                                                                       const char *function,
                                                                       const char *condition);

#ifdef __cplusplus
}
#endif

/* file: the module's name as the messages show it ("nmea/src/parse"). */
#define NMEA_CHECK(file, condition) \
    ((condition) ? (void)0 : nmea_check_failed(file, __LINE__, __func__, #condition))

#endif
