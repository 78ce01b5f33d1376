/* Huaray camera SDK, as the photo module uses it: enumeration, handles, enum, double
 * and command features, frame callback and pixel conversion. This is the stand-in's
 * declaration of that interface (the default build); a build with the maker's SDK puts
 * the maker's header under this name instead. Every call returns 0 on success and an
 * error code otherwise. */
#ifndef RTU_HUARAY_SDK_H
#define RTU_HUARAY_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMV_TEXT_BYTES 256

typedef struct ImvCamera* ImvHandle;

/* Camera types in the device list. */
#define IMV_CAMERA_GIGE 0
#define IMV_CAMERA_USB3 1
/* Interface mask bits of IMV_EnumDevices. */
#define IMV_INTERFACE_GIGE 1
#define IMV_INTERFACE_USB3 2
/* IMV_CreateHandle modes. */
#define IMV_MODE_BY_INDEX 0

typedef struct ImvDeviceInfo {
    uint32_t cameraType;
    char serialNumber[IMV_TEXT_BYTES];
    char vendorName[IMV_TEXT_BYTES];
    char modelName[IMV_TEXT_BYTES];
} ImvDeviceInfo;

/* Entries stay valid until the calling thread enumerates again. */
typedef struct ImvDeviceList {
    uint32_t count;
    ImvDeviceInfo* entries;
} ImvDeviceList;

typedef struct ImvText {
    char text[IMV_TEXT_BYTES];
} ImvText;

typedef struct ImvFrame {
    uint8_t* data;
    uint64_t frameNumber;
    uint32_t width;
    uint32_t height;
    uint32_t length; /* bytes at data, padding included */
    uint32_t pixelType;
    uint32_t paddingX; /* bytes after each line */
    uint32_t paddingY; /* bytes after the last line */
} ImvFrame;

/* Called on the SDK's delivery thread for each frame; the frame is the SDK's and is
 * valid during the call only. */
typedef void (*ImvFrameCallback)(ImvFrame* frame, void* user);

typedef struct ImvPixelConvertParam {
    uint32_t width;
    uint32_t height;
    uint32_t srcPixelType;
    uint8_t* srcData;
    uint32_t srcLength;
    uint32_t paddingX;
    uint32_t paddingY;
    uint32_t dstPixelType;
    uint8_t* dstBuffer;
    uint32_t dstBufferSize;
    uint32_t dstLength; /* out: bytes written */
} ImvPixelConvertParam;

int IMV_EnumDevices(ImvDeviceList* list, unsigned int interfaceMask);
int IMV_CreateHandle(ImvHandle* handle, int mode, void* identifier);
int IMV_DestroyHandle(ImvHandle handle);
int IMV_Open(ImvHandle handle);
int IMV_Close(ImvHandle handle);
int IMV_SetEnumFeatureSymbol(ImvHandle handle, const char* feature, const char* symbol);
int IMV_GetEnumFeatureSymbol(ImvHandle handle, const char* feature, ImvText* symbol);
int IMV_GetDoubleFeatureValue(ImvHandle handle, const char* feature, double* value);
int IMV_ExecuteCommandFeature(ImvHandle handle, const char* feature);
int IMV_AttachGrabbing(ImvHandle handle, ImvFrameCallback callback, void* user);
int IMV_StartGrabbing(ImvHandle handle);
/* No frame callback runs any more once this returns. */
int IMV_StopGrabbing(ImvHandle handle);
int IMV_PixelConvert(ImvHandle handle, ImvPixelConvertParam* param);

#ifdef __cplusplus
}
#endif

#endif
