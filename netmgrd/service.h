// The network manager's service thread as the frame starts and waits for it.
#pragma once

#include <chrono>

namespace netmgrd {

// Starts the uplink supervisor's thread and returns at once. Called once, after
// ModemInit answered true; the thread ends at its next wait after the exit channel
// closed, and is not waited for. The thread is named "netmgrd".
void ModuleInit();
// Waits until the internet is reachable and the clock synchronised (true), or until
// `timeout` has passed (false), looking every 50 ms.
bool WaitAllOK(std::chrono::milliseconds timeout);

}  // namespace netmgrd
