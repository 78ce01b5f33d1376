// Signalling other processes of the system: the holders of the modem's AT port and
// DHCP clients. Never this process itself, nor pid 1.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "baseapp/error.h"

namespace modem {

// True for an id that may be signalled: above 1 (0 and negative ids address process
// groups, 1 is init) and not this process.
bool MaySignal(pid_t pid);

// SIGTERM; SIGKILL when SIGTERM fails for another reason than a process that is gone
// (ESRCH). Ids that may not be signalled are left alone.
void TerminateProcess(pid_t pid);

struct FreedDevice {
    std::vector<pid_t> pids;  // each process signalled, once
    baseapp::Status walk;     // the walk of /proc could not start
};

// Signals every process that holds `device` open: a descriptor link of the process, or
// of one of its threads, reads exactly `device`. Unreadable entries are passed over;
// nothing waits for the processes to end.
FreedDevice FreeDevice(const std::string& device);

}  // namespace modem
