// AT command channel of a modem driver: one command at a time over the module's AT
// port, the answer collected by the port's receiving thread. Each model owns one
// AtChannel (its own state); the logic is shared.
#pragma once

#include <atomic>
#include <cstdint>

#include "swapi/subjects/serial/serial.h"
#include "swapi/swsync.h"

namespace modem {

struct ModelTable;

// One command and its answer. Declared by the sending function (two 64 KiB texts on
// its stack for the duration of the command) and zero-filled before use.
struct AtCmdRecord {
    char cmd[65536];         // command text without line end
    int32_t cmdLen;          // characters of cmd
    uint32_t timeoutMs;      // set by SendCmdAndWait
    SemaphoreHandle signal;  // posted by the receiving thread when the command ends
    int32_t result;          // answer bytes (> 0) or a negative code
    char resp[65536];        // the answer as received, NUL-terminated
};

struct AtChannel {
    const ModelTable* model;
    // The millisecond tick that times the budget and the quiet time: xgettickcount
    // unless a test moves a clock of its own by hand (set it while no command runs).
    uint32_t (*tick)() = nullptr;
    SerialPortContext* port = nullptr;
    MutexHandle cmdLock = nullptr;
    // Set by the sender while it waits; taken back by the receiving thread when it
    // completes the command, so a completed record is never touched again.
    std::atomic<AtCmdRecord*> pending{nullptr};
    // Owned by the receiving thread (the callback alone reads and writes them).
    uint32_t waitStartTick = 0;
    uint32_t lastTick = 0;
    int32_t lastRecvSize = 0;
    uint32_t lastGrowthTick = 0;
    // How far the received text has been searched for a final result text, so each
    // byte costs a look at the new bytes only, not at the whole buffer.
    int32_t scannedBytes = 0;
    int32_t textEnd = -1;  // position of the first NUL byte received, -1 while none
    bool finalSeen = false;

    explicit AtChannel(const ModelTable* m) : model(m) {}
};

// Results of SendCmdAndWait besides a positive answer length.
constexpr int32_t kAtTimeout = -1;     // no lock within the budget, or no finished answer
constexpr int32_t kAtNoSignal = -2;    // semaphore not created
constexpr int32_t kAtNoMemory = -3;    // send buffer not allocated
constexpr int32_t kAtShortWrite = -4;  // the write did not take the whole command

// The whole budget of one command: lock wait plus answer.
constexpr int32_t kCmdBudgetMs = 9000;
// A finished answer is handed over once it has not grown for this long.
constexpr uint32_t kQuietMs = 50;

// Sends rec->cmd followed by CR and waits for the answer (see the constants above).
int32_t SendCmdAndWait(AtChannel& ch, AtCmdRecord* rec);
// Receive and idle callback of the AT port; the callback argument is the AtChannel.
int32_t ComRecvCallback(SerialPortContext* port, void* channel);

}  // namespace modem
