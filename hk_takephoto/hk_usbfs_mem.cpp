// The Hikrobot driver's USB memory functions: the shared parameter file code, reading
// at most 191 characters of the first line.
#include "hk_takephoto/hk_usbfs_mem.h"

#include "usbfs/entries.h"

USBFS_DEFINE_DRIVER_ENTRIES(HK, 191)
