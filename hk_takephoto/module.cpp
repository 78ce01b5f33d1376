// The hk_takephoto package: the shared start step with this module's tag and bridges.
#include "hk_takephoto/module.h"

#include "hk_takephoto/hk_usbfs_mem.h"
#include "usbfs/entries.h"

namespace hk_takephoto {

USBFS_DEFINE_PACKAGE(HK, "HikrobotTakePhoto")

}  // namespace hk_takephoto
