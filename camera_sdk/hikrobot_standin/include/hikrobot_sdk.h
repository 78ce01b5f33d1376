/* Hikrobot MvCameraControl SDK, as the photo module uses it: start and end of the SDK,
 * enumeration, handles, features, frame fetching and image encoding. This is the
 * stand-in's declaration of that interface (the default build); a build with the
 * maker's SDK puts the maker's header under this name instead. Every call returns 0
 * on success and an error code otherwise (MV_CC_GetOptimalPacketSize: the size). */
#ifndef RTU_HIKROBOT_SDK_H
#define RTU_HIKROBOT_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MV_TEXT_BYTES 64
#define MV_MAX_DEVICES 256

/* Transport types, also the bits of the enumeration mask. */
#define MV_TRANSPORT_GIGE 0x1
#define MV_TRANSPORT_USB 0x4

/* No frame came within the fetch time-out. */
#define MV_NO_DATA ((int)0x80000007u)

/* Open access modes. */
#define MV_ACCESS_EXCLUSIVE 1

/* Image types of MV_CC_SaveImageEx3. */
#define MV_IMAGE_BMP 1
#define MV_IMAGE_JPEG 2

typedef struct MvCamera* MvHandle;

typedef struct MvCameraIdentity {
    char manufacturerName[MV_TEXT_BYTES];
    char modelName[MV_TEXT_BYTES];
    char serialNumber[MV_TEXT_BYTES];
} MvCameraIdentity;

typedef struct MvDeviceInfo {
    uint32_t transportType;
    MvCameraIdentity gigeInfo; /* valid for GigE cameras */
    MvCameraIdentity usbInfo;  /* valid for USB cameras */
} MvDeviceInfo;

/* Entries stay valid until the calling thread enumerates again; an entry may be NULL. */
typedef struct MvDeviceList {
    uint32_t count;
    MvDeviceInfo* entries[MV_MAX_DEVICES];
} MvDeviceList;

typedef struct MvEnumValue {
    uint32_t current;
    uint32_t supportedCount;
} MvEnumValue;

typedef struct MvIntValueEx {
    int64_t current;
    int64_t max;
    int64_t min;
    int64_t increment;
} MvIntValueEx;

typedef struct MvFloatValue {
    float current;
    float max;
    float min;
} MvFloatValue;

typedef struct MvFrameInfo {
    uint16_t width;
    uint16_t height;
    uint64_t pixelType;
    uint32_t frameNumber;
    uint32_t frameLength;
} MvFrameInfo;

/* A fetched frame: the buffer is the SDK's until MV_CC_FreeImageBuffer. */
typedef struct MvFrameOut {
    uint8_t* buffer;
    MvFrameInfo info;
} MvFrameOut;

typedef struct MvSaveImageParam {
    uint8_t* srcData;
    uint32_t srcLength;
    uint64_t pixelType;
    uint16_t width;
    uint16_t height;
    uint8_t* dstBuffer;
    uint32_t dstBufferSize;
    uint32_t imageLength; /* out: bytes of the encoded image */
    uint32_t imageType;   /* MV_IMAGE_BMP or MV_IMAGE_JPEG */
    uint32_t jpegQuality;
    uint32_t methodValue;
} MvSaveImageParam;

int MV_CC_Initialize(void);
int MV_CC_Finalize(void);
int MV_CC_EnumDevices(unsigned int transportMask, MvDeviceList* list);
int MV_CC_CreateHandleWithoutLog(MvHandle* handle, const MvDeviceInfo* device);
int MV_CC_DestroyHandle(MvHandle handle);
int MV_CC_OpenDevice(MvHandle handle, unsigned int accessMode, unsigned short switchoverKey);
int MV_CC_CloseDevice(MvHandle handle);
int MV_USB_SetTransferWays(MvHandle handle, unsigned int ways);
/* The optimal packet size of a GigE camera (above 0), or an error code. */
int MV_CC_GetOptimalPacketSize(MvHandle handle);
int MV_CC_SetIntValueEx(MvHandle handle, const char* feature, int64_t value);
int MV_CC_GetIntValueEx(MvHandle handle, const char* feature, MvIntValueEx* value);
int MV_CC_SetEnumValue(MvHandle handle, const char* feature, unsigned int value);
int MV_CC_GetExposureAutoMode(MvHandle handle, MvEnumValue* value);
int MV_CC_GetExposureTime(MvHandle handle, MvFloatValue* value);
int MV_CC_GetFloatValue(MvHandle handle, const char* feature, MvFloatValue* value);
int MV_CC_SetCommandValue(MvHandle handle, const char* feature);
int MV_CC_StartGrabbing(MvHandle handle);
int MV_CC_StopGrabbing(MvHandle handle);
int MV_CC_GetImageBuffer(MvHandle handle, MvFrameOut* frame, unsigned int timeoutMs);
int MV_CC_FreeImageBuffer(MvHandle handle, MvFrameOut* frame);
int MV_CC_SaveImageEx3(MvHandle handle, MvSaveImageParam* param);

#ifdef __cplusplus
}
#endif

#endif
