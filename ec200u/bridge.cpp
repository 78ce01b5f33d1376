/*
 * The bridges that bridge.h declares, defined by the shared modem macro.
 */
#include "ec200u/bridge.h"

#include "ec200u/ec200u_drv.h"
#include "modem/entries.h"

namespace ec200u {

MODEM_DEFINE_BRIDGES(ec200U, EC200U)

}  // namespace ec200u
