// The dh_takephoto package of the service: its start step and the bridges to its driver's
// USB memory functions.
#pragma once

namespace dh_takephoto {

// Makes sure the kernel's USB file-system memory limit is at least 200 MB: up to
// five attempts, a 1 s pause only after a refused write. False once the exit flag
// is seen (no log line) or after the fifth attempt (with this module's error line).
bool ModuleInit();

// The driver's numbers, passed through unchanged: the limit in MB or -1.
int getSysUsbfsMemCurrentSize();
// 0 when the value was written, -1 otherwise.
int setSysUsbfsMemSize(int mb);

}  // namespace dh_takephoto
