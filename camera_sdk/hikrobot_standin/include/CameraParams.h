/* Hikrobot MvCameraControl SDK, stand-in: the records and constants of the maker's
 * interface that the photo module uses, under the maker's names, types and values
 * (CameraParams.h of the maker's SDK). Records hold only the fields the module and the
 * stand-in use; the maker's records have more (versions, addresses, reserved space). */
#ifndef RTU_STANDIN_MV_CAMERA_PARAMS_H
#define RTU_STANDIN_MV_CAMERA_PARAMS_H

#include "PixelType.h"

/* Transport layers: the device's type and the bits of the enumeration mask. */
#define MV_GIGE_DEVICE 0x00000001
#define MV_USB_DEVICE 0x00000004

#define MV_MAX_DEVICE_NUM 256
#define INFO_MAX_BUFFER_SIZE 64

/* Access mode of MV_CC_OpenDevice. */
#define MV_ACCESS_Exclusive 1

/* Texts of the device information are fixed-size fields, terminated only when shorter
 * than their field. */
typedef struct _MV_GIGE_DEVICE_INFO_ {
    unsigned char chManufacturerName[32];
    unsigned char chModelName[32];
    unsigned char chSerialNumber[16];
    unsigned char chUserDefinedName[16];
} MV_GIGE_DEVICE_INFO;

typedef struct _MV_USB3_DEVICE_INFO_ {
    unsigned char chManufacturerName[INFO_MAX_BUFFER_SIZE];
    unsigned char chModelName[INFO_MAX_BUFFER_SIZE];
    unsigned char chSerialNumber[INFO_MAX_BUFFER_SIZE];
    unsigned char chUserDefinedName[INFO_MAX_BUFFER_SIZE];
} MV_USB3_DEVICE_INFO;

typedef struct _MV_CC_DEVICE_INFO_ {
    unsigned int nTLayerType;
    union {
        MV_GIGE_DEVICE_INFO stGigEInfo;
        MV_USB3_DEVICE_INFO stUsb3VInfo;
    } SpecialInfo;
} MV_CC_DEVICE_INFO;

/* The entries are the SDK's; they stay valid until the calling thread enumerates
 * again. An entry may be NULL. */
typedef struct _MV_CC_DEVICE_INFO_LIST_ {
    unsigned int nDeviceNum;
    MV_CC_DEVICE_INFO* pDeviceInfo[MV_MAX_DEVICE_NUM];
} MV_CC_DEVICE_INFO_LIST;

typedef struct _MVCC_ENUMVALUE_T {
    unsigned int nCurValue;
    unsigned int nSupportedNum;
} MVCC_ENUMVALUE;

typedef struct _MVCC_INTVALUE_EX_T {
    int64_t nCurValue;
    int64_t nMax;
    int64_t nMin;
    int64_t nInc;
} MVCC_INTVALUE_EX;

typedef struct _MVCC_FLOATVALUE_T {
    float fCurValue;
    float fMax;
    float fMin;
} MVCC_FLOATVALUE;

typedef struct _MV_FRAME_OUT_INFO_EX_ {
    unsigned short nWidth;
    unsigned short nHeight;
    enum MvGvspPixelType enPixelType;
    unsigned int nFrameNum;
    unsigned int nFrameLen;
} MV_FRAME_OUT_INFO_EX;

/* A fetched frame: the buffer is the SDK's until MV_CC_FreeImageBuffer. */
typedef struct _MV_FRAME_OUT_ {
    unsigned char* pBufAddr;
    MV_FRAME_OUT_INFO_EX stFrameInfo;
} MV_FRAME_OUT;

/* Image types of MV_CC_SaveImageEx3 (the maker's spelling). */
enum MV_SAVE_IAMGE_TYPE { MV_Image_Undefined = 0, MV_Image_Bmp = 1, MV_Image_Jpeg = 2 };

typedef struct _MV_SAVE_IMAGE_PARAM_EX3_ {
    unsigned char* pData;
    unsigned int nDataLen;
    enum MvGvspPixelType enPixelType;
    unsigned int nWidth;
    unsigned int nHeight;
    unsigned char* pImageBuffer;
    unsigned int nImageLen; /* out: bytes of the encoded image */
    unsigned int nBufferSize;
    enum MV_SAVE_IAMGE_TYPE enImageType;
    unsigned int nJpgQuality;
    unsigned int iMethodValue;
} MV_SAVE_IMAGE_PARAM_EX3;

#endif
