/* Huaray camera SDK, stand-in: the functions of the maker's interface that the photo
 * module calls, with the maker's signatures (IMVApi.h of the maker's SDK), served by
 * simulated cameras. Every call returns IMV_OK (0) on success, an error code otherwise. */
#ifndef RTU_STANDIN_IMV_API_H
#define RTU_STANDIN_IMV_API_H

#include "IMVDefines.h"

#ifdef __cplusplus
extern "C" {
#endif

int IMV_EnumDevices(IMV_DeviceList* pDeviceList, unsigned int interfaceType);
int IMV_CreateHandle(IMV_HANDLE* handle, IMV_ECreateHandleMode mode, void* pIdentifier);
int IMV_DestroyHandle(IMV_HANDLE handle);
int IMV_Open(IMV_HANDLE handle);
int IMV_Close(IMV_HANDLE handle);
int IMV_SetEnumFeatureSymbol(IMV_HANDLE handle, const char* pFeatureName, const char* pEnumSymbol);
int IMV_GetEnumFeatureSymbol(IMV_HANDLE handle, const char* pFeatureName, IMV_String* pEnumSymbol);
int IMV_GetDoubleFeatureValue(IMV_HANDLE handle, const char* pFeatureName, double* pDoubleValue);
int IMV_ExecuteCommandFeature(IMV_HANDLE handle, const char* pFeatureName);
int IMV_AttachGrabbing(IMV_HANDLE handle, IMV_FrameCallBack proc, void* pUser);
int IMV_StartGrabbing(IMV_HANDLE handle);
/* No frame callback runs any more once this returns. */
int IMV_StopGrabbing(IMV_HANDLE handle);
int IMV_PixelConvert(IMV_HANDLE handle, IMV_PixelConvertParam* pstPixelConvertParam);

#ifdef __cplusplus
}
#endif

#endif
