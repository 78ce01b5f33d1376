/* What the two photo modules of the driver layer share at their C interface. */
#ifndef RTU_TAKEPHOTO_TAKEPHOTO_H
#define RTU_TAKEPHOTO_TAKEPHOTO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Format codes of HK_TakePhoto and DH_TakePhoto. */
enum PhotoFormat {
    PhotoFormatBmp = 1, /* BMP, file extension ".bmp" */
    PhotoFormatJpg = 2  /* JPEG of quality 90, file extension ".jpg" */
};

#ifdef __cplusplus
}
#endif

#endif
