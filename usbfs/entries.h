// The named entry points of one photo module onto the shared USB memory code. Each
// is used once in its module's folder:
//   USBFS_DEFINE_DRIVER_ENTRIES(HK, 191)            the two exported C functions
//   USBFS_DEFINE_PACKAGE(HK, "HikrobotTakePhoto")   the bridges and ModuleInit, inside
//                                                   the package's namespace
#pragma once

#include "usbfs/usbfs.h"

// lineChars: the longest first line of the parameter file this driver reads.
#define USBFS_DEFINE_DRIVER_ENTRIES(P, lineChars)                                                        \
    extern "C" {                                                                                         \
    int P##_GetSysUsbfsMemCurrentSize(void) { return usbfs::ReadLimitMb(usbfs::kParamFile, lineChars); } \
    int P##_SetSysUsbfsMemSize(int mb) { return usbfs::WriteLimitMb(usbfs::kParamFile, mb); }            \
    }

// The bridges pass the driver's plain numbers through unchanged.
#define USBFS_DEFINE_PACKAGE(P, tagText)                                        \
    int getSysUsbfsMemCurrentSize() { return P##_GetSysUsbfsMemCurrentSize(); } \
    int setSysUsbfsMemSize(int mb) { return P##_SetSysUsbfsMemSize(mb); }       \
    bool ModuleInit() {                                                         \
        static const usbfs::PhotoModule kModule = {                             \
            .tag = tagText,                                                     \
            .currentSizeMb = &getSysUsbfsMemCurrentSize,                        \
            .setSizeMb = &setSysUsbfsMemSize,                                   \
        };                                                                      \
        return usbfs::EnsureMinimum(kModule);                                   \
    }
