/* The driver layer's way into the frame's logger. */
#ifndef BASEAPP_DRIVERLOG_H
#define BASEAPP_DRIVERLOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* One record from the driver layer: level name ("trace", "debug", "info", "warn",
 * "error", "fatal"; anything else is dropped), source file, line (<= 0: none) and
 * the finished message. "fatal" ends the process with status 1. */
void LogFromDriver(const char *level, const char *file, int line, const char *message);

/* 1 when LogFromDriver would write a record at `level` (a name as above) at the
 * configured level, 0 when it would drop it (an unknown name included), so that the
 * driver layer can skip formatting such records. */
int LogFromDriverEnabled(const char *level);

#ifdef __cplusplus
}
#endif

#endif
