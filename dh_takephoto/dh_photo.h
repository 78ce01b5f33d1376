/* Huaray photo functions of the driver layer: one photo from a Huaray camera (USB3 or
 * GigE) in software-trigger mode, written as BMP or JPEG. One photo of this module at a
 * time across threads and processes (status/dh_takephoto.lock beside the executable). */
#ifndef RTU_DH_TAKEPHOTO_DH_PHOTO_H
#define RTU_DH_TAKEPHOTO_DH_PHOTO_H

#include "takephoto/takephoto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copied to the caller after a successful photo. Exchanged across the exported
 * interface: fixed layout, no gaps (520 bytes). */
typedef struct DhPhotoInfo {
    char modelName[256];    /* model name of the camera used */
    char serialNumber[256]; /* its serial number */
    double exposureTime;    /* µs, read after the photo */
} DhPhotoInfo;

/* Takes one photo in `format` (PhotoFormatBmp or PhotoFormatJpg) into `path` (the
 * extension is appended unless the path holds it), waiting at most `timeoutSeconds`
 * (below 0: for ever). 0 when the file was written; else a negative code of the module
 * (-1 lock file, -2 another photo runs, -3 .. -9, -15 .. -19) or the SDK's error code.
 * `info` (may be NULL) is written on success only. */
int DH_TakePhoto(int format, const char* path, int timeoutSeconds, DhPhotoInfo* info);

/* Number of Huaray cameras present, -1 when the enumeration fails. */
int DH_GetCameraCount(void);

#ifdef __cplusplus
}
#endif

#endif
