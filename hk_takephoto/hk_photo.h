/* Hikrobot photo functions of the driver layer: one photo from a Hikrobot camera (USB
 * or GigE) in software-trigger mode, encoded by the SDK as BMP or JPEG. One photo of this
 * module at a time across threads and processes (status/hk_takephoto.lock beside the
 * executable). */
#ifndef RTU_HK_TAKEPHOTO_HK_PHOTO_H
#define RTU_HK_TAKEPHOTO_HK_PHOTO_H

#include "takephoto/takephoto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copied to the caller after a successful photo. Exchanged across the exported
 * interface: fixed layout, no gaps (388 bytes). */
typedef struct HkPhotoInfo {
    char modelName[192];    /* model name of the camera used */
    char serialNumber[192]; /* its serial number */
    float exposureTime;     /* µs, read after the photo */
} HkPhotoInfo;

/* Takes one photo in `format` (PhotoFormatBmp or PhotoFormatJpg) into `path` (the
 * extension is appended unless the path holds it), waiting at most `timeoutSeconds`
 * (below 0: for ever). 0 when the file was written; else a negative code of the module
 * (-1 lock file, -2 another photo runs, -3 .. -10, -15 .. -19) or the SDK's error code.
 * `info` (may be NULL) is written on success only. */
int HK_TakePhoto(int format, const char* path, int timeoutSeconds, HkPhotoInfo* info);

/* Number of Hikrobot cameras present, -1 when the enumeration fails, the SDK's code
 * when the SDK cannot be initialised. */
int HK_GetCameraCount(void);

#ifdef __cplusplus
}
#endif

#endif
