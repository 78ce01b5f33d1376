// The dh_takephoto package: the shared start step with this module's tag and bridges.
#include "dh_takephoto/module.h"

#include "dh_takephoto/dh_usbfs_mem.h"
#include "usbfs/entries.h"

namespace dh_takephoto {

USBFS_DEFINE_PACKAGE(DH, "HuarayTakePhoto")

}  // namespace dh_takephoto
