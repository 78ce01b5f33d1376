/*
 * Generates one service bridge per Air720U driver function from the shared modem macro.
 */
#include "air720u/bridge.h"

#include "air720u/air720u_drv.h"
#include "modem/entries.h"

namespace air720u {

MODEM_DEFINE_BRIDGES(air720U, Air720U)

}  // namespace air720u
