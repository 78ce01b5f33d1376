/* Huaray camera SDK, stand-in: the types and constants of the maker's interface that
 * the photo module uses, under the maker's names and values (IMVDefines.h of the
 * maker's SDK). Records hold only the fields the module and the stand-in use, in an
 * order of our own; the maker's records have more. */
#ifndef RTU_STANDIN_IMV_DEFINES_H
#define RTU_STANDIN_IMV_DEFINES_H

#include <stdint.h>

#define IMV_OK 0
#define IMV_MAX_STRING_LENTH 256

typedef void* IMV_HANDLE;
typedef void* IMV_FRAME_HANDLE;

/* Interface bits of IMV_EnumDevices. */
typedef enum _IMV_EInterfaceType {
    interfaceTypeGige = 0x00000001,
    interfaceTypeUsb3 = 0x00000002,
    interfaceTypeAll = 0x00000000
} IMV_EInterfaceType;

/* Camera type of an enumerated device. */
typedef enum _IMV_ECameraType {
    typeGigeCamera = 0,
    typeU3vCamera = 1,
    typeUndefinedCamera = 255
} IMV_ECameraType;

/* How IMV_CreateHandle names the camera. */
typedef enum _IMV_ECreateHandleMode { modeByIndex = 0 } IMV_ECreateHandleMode;

/* GenICam pixel formats the simulated cameras deliver, and the conversion's RGB8. */
typedef enum _IMV_EPixelType {
    gvspPixelTypeUndefined = -1,
    gvspPixelMono8 = 0x01080001,
    gvspPixelMono16 = 0x01100007,
    gvspPixelRGB8 = 0x02180014,
    gvspPixelBGR8 = 0x02180015
} IMV_EPixelType;

typedef struct _IMV_String {
    char str[IMV_MAX_STRING_LENTH];
} IMV_String;

typedef struct _IMV_DeviceInfo {
    IMV_ECameraType nCameraType;
    char serialNumber[IMV_MAX_STRING_LENTH];
    char vendorName[IMV_MAX_STRING_LENTH];
    char modelName[IMV_MAX_STRING_LENTH];
} IMV_DeviceInfo;

/* The entries are the SDK's; they stay valid until the calling thread enumerates again. */
typedef struct _IMV_DeviceList {
    unsigned int nDevNum;
    IMV_DeviceInfo* pDevInfo;
} IMV_DeviceList;

typedef struct _IMV_FrameInfo {
    uint64_t blockId; /* the frame number */
    unsigned int width;
    unsigned int height;
    unsigned int size; /* bytes at pData, padding included */
    IMV_EPixelType pixelFormat;
    unsigned int paddingX; /* bytes after each line */
    unsigned int paddingY; /* bytes after the last line */
} IMV_FrameInfo;

typedef struct _IMV_Frame {
    IMV_FRAME_HANDLE frameHandle;
    unsigned char* pData;
    IMV_FrameInfo frameInfo;
} IMV_Frame;

typedef struct _IMV_PixelConvertParam {
    unsigned int nWidth;
    unsigned int nHeight;
    IMV_EPixelType ePixelFormat;
    unsigned char* pSrcData;
    unsigned int nSrcDataLen;
    unsigned int nPaddingX;
    unsigned int nPaddingY;
    IMV_EPixelType eDstPixelFormat;
    unsigned char* pDstBuf;
    unsigned int nDstBufSize;
    unsigned int nDstDataLen; /* out: bytes written */
} IMV_PixelConvertParam;

/* Called on the SDK's delivery thread for each frame; the frame is valid during the call. */
typedef void (*IMV_FrameCallBack)(IMV_Frame* pFrame, void* pUser);

#endif
