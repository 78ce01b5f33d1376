// Module commands of the twin modem drivers, on a model's AtChannel. The exported
// Air720U_ and EC200U_ functions are thin entries onto these.
#pragma once

#include <cstdint>

#include "modem/at_channel.h"
#include "swapi/swthrd.h"

namespace modem {

// The AT port and the power line of the module.
inline constexpr char kAtDevice[] = "/dev/ttyUSB0";
inline constexpr int32_t kAtBaud = 115200;
inline constexpr char kAtParity[] = "none";
inline constexpr int32_t kPortCloseMs = 3000;

// Opens the channel, turns echo off, checks the model and runs the model's set-up:
// 0, -1 (lock or port), -99 (another model or no model answer), or a step's result.
int32_t ComInit(AtChannel& ch);
// Closes the channel; always 0, harmless when closed.
int32_t ComExit(AtChannel& ch);
// Power-cycles the module through GPIO 116: 0, or -2 to -5 for the failing write.
// `sleep` makes its two waits (the driver layer's delay; a test may note them instead).
int32_t Repower(int (*sleep)(int32_t ms) = sw_thrd_delay);
// IMEI into out[16]: 15, or a negative code.
int32_t GetIMEI(AtChannel& ch, char* out);
// Registration state (stat of "+CREG:"), or a negative code.
int32_t GetCregState(AtChannel& ch);
// rssi of "+CSQ:", or a negative code.
int32_t GetRSSIFromCSQ(AtChannel& ch);
// 1 when the SIM reports READY, else a negative code.
int32_t IsSimCardReady(AtChannel& ch);
// ICCID into out[21]: 20, or a negative code.
int32_t GetSimICCID(AtChannel& ch, char* out);

// Writes `text` into an existing file (no create, no truncate) with one write:
// 0, -1 when it cannot be opened, -2 when the write took fewer bytes.
int32_t WriteSysfsFile(const char* path, const char* text);

}  // namespace modem
