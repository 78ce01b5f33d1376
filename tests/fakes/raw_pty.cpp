/*
 * Opens a pseudo-terminal master, opens its slave end from this side and sets that line raw,
 * returning both descriptors and the slave's path.
 */
#include "fakes/raw_pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace fakes {

RawPty OpenRawPty(const char* who) {
    RawPty p;
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On any failure the master, if it was opened, is closed before throwing.
    if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) {
        if (p.master >= 0) close(p.master);
        throw std::runtime_error(std::string(who) + ": no pseudo-terminal");
    }
    char name[128] = {};
    ptsname_r(p.master, name, sizeof name);
    p.slavePath = name;
    p.slaveHold = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // If the slave cannot be opened, slaveHold stays negative, the line keeps its default
    // settings, and the master is still returned.
    if (p.slaveHold >= 0) {
        termios t{};
        tcgetattr(p.slaveHold, &t);
        cfmakeraw(&t);
        tcsetattr(p.slaveHold, TCSANOW, &t);
    }
    return p;
}

}  // namespace fakes
