/*
 * Sends one AT command at a time over a serial port and hands back its answer. SendCmdAndWait
 * holds the channel's command lock, writes the command ended by CR, publishes the record in
 * `pending` and blocks on the record's signal. ComRecvCallback then inspects the receive buffer,
 * finds OK or ERROR, waits until the text has stopped growing for kQuietMs, copies it into the
 * record, clears `pending` and gives the signal. One budget, kCmdBudgetMs, covers both the lock
 * wait and the answer; once it is spent the record gets kAtTimeout. Data arriving while nothing is
 * pending is logged and thrown away.
 */
#include "modem/at_channel.h"

#include <cstring>

#include "modem/model.h"
#include "swapi/swalloc.h"
#include "swapi/swlog.h"
#include "swapi/swthrd.h"
#include "swapi/xutil.h"

namespace modem {
namespace {

constexpr int32_t kPauseBeforeWriteMs = 10;
constexpr char kFinalOk[] = "\r\nOK\r\n";
constexpr char kFinalError[] = "ERROR";
// The longest final text's length; HasFinalText searches this many already-scanned bytes again, so
// a final text split across two looks is still found.
constexpr int32_t kLongestFinal = sizeof kFinalOk - 1;

// An injected tick source wins over the system tick count.
uint32_t Tick(const AtChannel& ch) {
    if (ch.tick != nullptr) return ch.tick();
    uint32_t t = 0;
    xgettickcount(&t);
    return t;
}

void ResetScan(AtChannel& ch) {
    ch.scannedBytes = 0;
    ch.textEnd = -1;
    ch.finalSeen = false;
}

// Whether the received text (up to its first NUL) holds a final result text. Only
// the bytes added since the last look are searched, with an overlap for a final
// text split across two looks; a buffer that shrank or shifted is searched anew.
bool HasFinalText(AtChannel& ch, const uint8_t* buf, int32_t n) {
    // A count below the scanned bytes means the buffer was cleared or replaced, and a full buffer
    // is searched from its start again.
    if (n < ch.scannedBytes || n >= SERIAL_RECV_BUFFER_SIZE) ResetScan(ch);
    if (ch.finalSeen || n == ch.scannedBytes) return ch.finalSeen;
    int32_t from = ch.scannedBytes;
    // Once the first NUL is found, textEnd stays fixed, so bytes after it are never searched.
    if (ch.textEnd < 0) {
        const void* nul = std::memchr(buf + from, 0, static_cast<size_t>(n - from));
        if (nul != nullptr) ch.textEnd = static_cast<int32_t>(static_cast<const uint8_t*>(nul) - buf);
    }
    int32_t end = ch.textEnd >= 0 ? ch.textEnd : n;
    // Example: 20 bytes scanned before gives start 14, so "\r\nOK" ending at byte 20 and "\r\n"
    // arriving next are found together.
    int32_t start = from > kLongestFinal ? from - kLongestFinal : 0;
    if (end > start) {
        const size_t len = static_cast<size_t>(end - start);
        ch.finalSeen = memmem(buf + start, len, kFinalOk, sizeof kFinalOk - 1) != nullptr ||
                       memmem(buf + start, len, kFinalError, sizeof kFinalError - 1) != nullptr;
    }
    ch.scannedBytes = n;
    return ch.finalSeen;
}

void Discard(AtChannel& ch, SerialPortContext* port, int32_t n, const char* prefix) {
    serial_printf_recv_buffer(port, SW_LOG_TRACE);
    sw_log_writeWithLevel(SW_LOG_WARN, ch.model->source, __LINE__,
                          "[%s] %s discarded %d bytes of meaningless data!", ch.model->tag, prefix,
                          static_cast<int>(n));
    serial_clear_recv_buffer(port);
    ResetScan(ch);
}

// Ends the pending command: the record goes back to its sender and is not touched
// after the post.
void Complete(AtChannel& ch, AtCmdRecord* rec) {
    // Zero marks the timing as unset for the next command. `pending` is cleared before the signal
    // is given, so the callback cannot reach a record whose signal the sender is about to destroy.
    ch.waitStartTick = 0;
    ch.lastGrowthTick = 0;
    ch.lastRecvSize = 0;
    ch.pending.store(nullptr);
    sw_signal_give(rec->signal);
}

void TimeOut(AtChannel& ch, SerialPortContext* port, AtCmdRecord* rec, int32_t n, const char* prefix) {
    sw_log_writeWithLevel(SW_LOG_ERROR, ch.model->source, __LINE__,
                          "[%s] %s timeout occurred while waiting for the \"%s\" command's ack!!",
                          ch.model->tag, prefix, rec->cmd);
    rec->resp[0] = '\0';
    rec->result = kAtTimeout;
    Complete(ch, rec);
    // The record is completed first; only then is the partial answer logged and cleared.
    if (n > 0) Discard(ch, port, n, prefix);
}

}  // namespace

int32_t ComRecvCallback(SerialPortContext* port, void* channel) {
    AtChannel& ch = *static_cast<AtChannel*>(channel);
    AtCmdRecord* rec = ch.pending.load();
    const uint8_t* buf = serial_get_recv_buffer(port);
    const int32_t n = serial_get_recv_buffer_bytes(port);
    const char* prefix = serial_get_log_prefix(port);
    // With no command pending, every received byte counts as unsolicited and is dropped.
    if (rec == nullptr) {
        if (n > 0) Discard(ch, port, n, prefix);
        return 1;
    }
    const uint32_t now = Tick(ch);
    if (ch.waitStartTick == 0) ch.waitStartTick = now;
    ch.lastTick = now;
    // Unsigned subtraction gives the right interval even when the tick counter wraps.
    const uint32_t waited = now - ch.waitStartTick;
    if (HasFinalText(ch, buf, n)) {
        // The budget bounds a finished answer too: once it is spent, the answer is
        // handed over as it stands, even one that is still growing (it might never stop)
        // or has not been quiet for long enough yet.
        if (waited < rec->timeoutMs) {
            // Each growth restarts the quiet period; the answer is handed over only on a later
            // call that sees the same size kQuietMs after the last growth.
            if (n > ch.lastRecvSize) {
                ch.lastRecvSize = n;
                ch.lastGrowthTick = now;
                return 1;
            }
            if (now - ch.lastGrowthTick < kQuietMs) return 1;
        }
        // rec->resp must hold n + 1 bytes for the added NUL.
        std::memcpy(rec->resp, buf, static_cast<size_t>(n));
        rec->resp[n] = '\0';
        rec->result = n;
        sw_log_writeWithLevel(SW_LOG_TRACE, ch.model->source, __LINE__,
                              "[%s] %s received a cmd ack(%d bytes): %s", ch.model->tag, prefix,
                              static_cast<int>(n), rec->resp);
        Complete(ch, rec);
        serial_clear_recv_buffer(port);
        ResetScan(ch);
        return 1;
    }
    if (waited < rec->timeoutMs) return 1;
    TimeOut(ch, port, rec, n, prefix);
    return 1;
}

int32_t SendCmdAndWait(AtChannel& ch, AtCmdRecord* rec) {
    const char* prefix = serial_get_log_prefix(ch.port);
    const uint32_t t0 = Tick(ch);
    // Waiting for another command's turn spends the same budget; failing to get the lock leaves
    // the record without a signal.
    if (sw_mutex_lock(ch.cmdLock, kCmdBudgetMs) != 0) {
        rec->result = kAtTimeout;
        return kAtTimeout;
    }
    const uint32_t t1 = Tick(ch);
    rec->signal = sw_signal_create();
    if (rec->signal == nullptr) {
        rec->result = kAtNoSignal;
    } else {
        const size_t cmdLen = rec->cmdLen > 0 ? static_cast<size_t>(rec->cmdLen) : 0;
        auto* sendBuf = static_cast<char*>(sw_alloc_object(cmdLen + 2, ch.model->source, __LINE__));
        if (sendBuf == nullptr) {
            rec->result = kAtNoMemory;
        } else {
            std::memcpy(sendBuf, rec->cmd, cmdLen);
            sendBuf[cmdLen] = '\r';
            sendBuf[cmdLen + 1] = '\0';
            const int32_t toWrite = static_cast<int32_t>(std::strlen(sendBuf));
            // The receive thread is paused until `pending` is stored, so an early answer is not
            // discarded as data with no command.
            serial_recvThrd_pause(ch.port);
            sw_thrd_delay(kPauseBeforeWriteMs);
            const int written = serial_send_data(ch.port, sendBuf, toWrite);
            sw_free_object(sendBuf, ch.model->source, __LINE__);
            if (written != toWrite) {
                sw_log_writeWithLevel(SW_LOG_ERROR, ch.model->source, __LINE__,
                                      "[%s] %s failed to send a cmd(%d bytes, ret=%d): %s!!", ch.model->tag,
                                      prefix, static_cast<int>(rec->cmdLen), written, rec->cmd);
                serial_recvThrd_resume(ch.port);
                rec->result = kAtShortWrite;
            } else {
                sw_log_writeWithLevel(SW_LOG_TRACE, ch.model->source, __LINE__,
                                      "[%s] %s send a cmd(%d bytes): %s", ch.model->tag, prefix,
                                      static_cast<int>(rec->cmdLen), rec->cmd);
                const uint32_t lockWait = t1 - t0;
                // Example: a lock wait of 300 ms leaves the budget minus 300 ms for the answer. A
                // wait longer than the budget leaves 0, so the first callback either hands over a
                // finished answer as it stands or times out.
                rec->timeoutMs = lockWait > static_cast<uint32_t>(kCmdBudgetMs) ? 0 : kCmdBudgetMs - lockWait;
                ch.pending.store(rec);
                serial_recvThrd_resume(ch.port);
                // The wait has no limit of its own; only Complete, called from the callback, ends
                // it.
                sw_signal_wait(rec->signal, -1);
            }
        }
        sw_signal_destroy(rec->signal);
        rec->signal = nullptr;
    }
    // On the failure paths `pending` was never cleared by Complete; this also leaves it empty for
    // the next sender.
    ch.pending.store(nullptr);
    sw_mutex_unlock(ch.cmdLock);
    return rec->result;
}

}  // namespace modem
