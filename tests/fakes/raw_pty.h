// The far end of a serial line for the fakes of the board: a pseudo-terminal whose
// line is raw from the start (no echo of what the fake sends before the driver sets
// the line up) and held open from this side (no hang-up of the master while no
// driver has the terminal open).
#pragma once

#include <string>

namespace fakes {

struct RawPty {
    int master = -1;
    int slaveHold = -1;
    std::string slavePath;  // e.g. "/dev/pts/3"
};

// Throws std::runtime_error("<who>: no pseudo-terminal") when none is free.
RawPty OpenRawPty(const char* who);

}  // namespace fakes
