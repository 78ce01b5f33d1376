// The Huaray driver's USB memory functions: the shared parameter file code, reading
// at most 255 characters of the first line.
#include "dh_takephoto/dh_usbfs_mem.h"

#include "usbfs/entries.h"

USBFS_DEFINE_DRIVER_ENTRIES(DH, 255)
