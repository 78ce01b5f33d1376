/* Hikrobot MvCameraControl SDK, stand-in: the functions of the maker's interface that
 * the photo module calls, with the maker's signatures (MvCameraControl.h of the maker's
 * SDK), served by simulated cameras. Every call returns MV_OK (0) on success and an
 * error code otherwise (MV_CC_GetOptimalPacketSize: the size, or an error code). */
#ifndef RTU_STANDIN_MV_CAMERA_CONTROL_H
#define RTU_STANDIN_MV_CAMERA_CONTROL_H

#include "CameraParams.h"
#include "MvErrorDefine.h"

#ifdef __cplusplus
extern "C" {
#endif

int MV_CC_Initialize(void);
int MV_CC_Finalize(void);
int MV_CC_EnumDevices(unsigned int nTLayerType, MV_CC_DEVICE_INFO_LIST* pstDevList);
int MV_CC_CreateHandleWithoutLog(void** handle, const MV_CC_DEVICE_INFO* pstDevInfo);
int MV_CC_DestroyHandle(void* handle);
#ifdef __cplusplus
/* As the maker's header: the access mode and key may be left out in C++. */
int MV_CC_OpenDevice(void* handle, unsigned int nAccessMode = MV_ACCESS_Exclusive,
                     unsigned short nSwitchoverKey = 0);
#else
int MV_CC_OpenDevice(void* handle, unsigned int nAccessMode, unsigned short nSwitchoverKey);
#endif
int MV_CC_CloseDevice(void* handle);
int MV_USB_SetTransferWays(void* handle, unsigned int nTransferWays);
int MV_CC_GetOptimalPacketSize(void* handle);
int MV_CC_SetIntValueEx(void* handle, const char* strKey, int64_t nValue);
int MV_CC_GetIntValueEx(void* handle, const char* strKey, MVCC_INTVALUE_EX* pstIntValue);
int MV_CC_SetEnumValue(void* handle, const char* strKey, unsigned int nValue);
int MV_CC_GetExposureAutoMode(void* handle, MVCC_ENUMVALUE* pstValue);
int MV_CC_GetExposureTime(void* handle, MVCC_FLOATVALUE* pstValue);
int MV_CC_GetFloatValue(void* handle, const char* strKey, MVCC_FLOATVALUE* pstFloatValue);
int MV_CC_SetCommandValue(void* handle, const char* strKey);
int MV_CC_StartGrabbing(void* handle);
int MV_CC_StopGrabbing(void* handle);
int MV_CC_GetImageBuffer(void* handle, MV_FRAME_OUT* pstFrame, unsigned int nMsec);
int MV_CC_FreeImageBuffer(void* handle, MV_FRAME_OUT* pstFrame);
int MV_CC_SaveImageEx3(void* handle, MV_SAVE_IMAGE_PARAM_EX3* pstSaveParam);

#ifdef __cplusplus
}
#endif

#endif
