// What tells the twin modem drivers apart: one table per model.
#pragma once

#include <cstdint>

namespace modem {

// A command sent after the model check, with the pause before it and what a failure
// logs and returns (the channel result minus `resultOffset`).
struct SetupStep {
    const char* cmd;
    int32_t pauseBeforeMs;
    const char* failureLog;  // format taking the tag
    int32_t resultOffset;
};

struct ModelTable {
    const char* tag;         // begins every log line, e.g. "Air720U"
    const char* modelText;   // required in the "AT+CGMM" answer (case-insensitive)
    const SetupStep* setup;  // after the model check
    int32_t setupCount;
    const char* iccidCmd;  // "AT+ICCID" or "AT+QCCID"
    const char* iccidTag;  // "+ICCID:" or "+QCCID:"
    const char* source;    // source file name carried by the driver's records and allocations
};

}  // namespace modem
