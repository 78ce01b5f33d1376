// Bridges from the air530z package to the receiver's driver: a driver result that
// fails becomes an error naming the driver function and the code.
#pragma once

#include "baseapp/error.h"

namespace air530z {

// A driver code and the error it means (none for 0).
struct CallResult {
    int code = 0;
    baseapp::Status status;
};

// Air530Z_ComInit: (0, no error), or (code, "an error occurred while calling the
// C.Air530Z_ComInit function(code)").
CallResult air530Z_ComInit();
// Air530Z_ComExit: no error for 0, else the twin error text with the code.
baseapp::Status air530Z_ComExit();

}  // namespace air530z
