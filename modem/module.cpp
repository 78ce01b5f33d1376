#include "modem/module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "modem/answer.h"
#include "modem/model.h"
#include "swapi/swlog.h"
#include "swapi/swthrd.h"
#include "swapi/xutil.h"

namespace modem {
namespace {

// The power cycle: the exported line is given this long to appear before it is set,
// and the module's power is held off (the line high) this long.
constexpr int32_t kExportSettleMs = 50;
constexpr int32_t kPowerPulseMs = 5000;

int32_t Send(AtChannel& ch, AtCmdRecord& rec, const char* cmd) {
    std::memset(&rec, 0, sizeof rec);
    std::snprintf(rec.cmd, sizeof rec.cmd, "%s", cmd);
    rec.cmdLen = static_cast<int32_t>(std::strlen(rec.cmd));
    return SendCmdAndWait(ch, &rec);
}

bool HasOk(const AtCmdRecord& rec) { return std::strstr(rec.resp, kAnswerOk) != nullptr; }

// Sends `cmd` and reads the finished answer with `parse`; channel failures pass through.
template <typename Parse>
int32_t Query(AtChannel& ch, const char* cmd, Parse parse) {
    AtCmdRecord rec;
    const int32_t r = Send(ch, rec, cmd);
    return r < 0 ? r : parse(rec.resp);
}

}  // namespace

int32_t ComExit(AtChannel& ch) {
    if (ch.port != nullptr) serial_close(ch.port, kPortCloseMs);
    if (ch.cmdLock != nullptr) sw_mutex_destroy(ch.cmdLock);
    ch.port = nullptr;
    ch.cmdLock = nullptr;
    ch.pending.store(nullptr);
    return 0;
}

int32_t ComInit(AtChannel& ch) {
    const ModelTable& m = *ch.model;
    ch.cmdLock = sw_mutex_create();
    ch.pending.store(nullptr);
    if (ch.cmdLock == nullptr) {
        sw_log_writeWithLevel(SW_LOG_ERROR, m.source, __LINE__, "[%s] error to create a mutex!!", m.tag);
        return -1;
    }
    ch.port = serial_open(kAtDevice, kAtBaud, kAtParity, ComRecvCallback, ComRecvCallback, &ch);
    if (ch.port == nullptr) {
        sw_log_writeWithLevel(SW_LOG_ERROR, m.source, __LINE__,
                              "[%s] failed to open the \"%s:%d(%s parity)\" device!!", m.tag, kAtDevice,
                              kAtBaud, kAtParity);
        ComExit(ch);
        return -1;
    }
    AtCmdRecord rec;
    int32_t r = Send(ch, rec, "ATE0");
    if (r < 0 || !HasOk(rec)) {
        sw_log_writeWithLevel(SW_LOG_ERROR, m.source, __LINE__, "[%s] failed to close echo mode!!", m.tag);
        ComExit(ch);
        return r - 2;
    }
    r = Send(ch, rec, "AT+CGMM");
    // A model read that got no answer is the reason a start ends here and is logged with
    // the channel's code. An answer without OK, or one that names another model, is left
    // to the next driver without a record: the facade's own record says that no driver
    // took the module.
    if (r < 0) {
        sw_log_writeWithLevel(SW_LOG_ERROR, m.source, __LINE__, "[%s] failed to get module model(%d)!!",
                              m.tag, static_cast<int>(r));
        ComExit(ch);
        return -99;
    }
    if (!HasOk(rec) || xstrcasestr(rec.resp, "left", m.modelText) == nullptr) {
        ComExit(ch);
        return -99;
    }
    for (int32_t i = 0; i < m.setupCount; ++i) {
        const SetupStep& step = m.setup[i];
        if (step.pauseBeforeMs > 0) sw_thrd_delay(step.pauseBeforeMs);
        r = Send(ch, rec, step.cmd);
        if (r < 0 || !HasOk(rec)) {
            sw_log_writeWithLevel(SW_LOG_ERROR, m.source, __LINE__, step.failureLog, m.tag);
            ComExit(ch);
            return r - step.resultOffset;
        }
    }
    return 0;
}

int32_t WriteSysfsFile(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const size_t len = std::strlen(text);
    const ssize_t w = write(fd, text, len);
    close(fd);
    return w == static_cast<ssize_t>(len) ? 0 : -2;
}

int32_t Repower(int (*sleep)(int32_t ms)) {
    // The line may not be exported yet: a failed unexport is expected.
    WriteSysfsFile("/sys/class/gpio/unexport", "116");
    if (WriteSysfsFile("/sys/class/gpio/export", "116") != 0) return -2;
    sleep(kExportSettleMs);
    if (WriteSysfsFile("/sys/class/gpio/gpio116/direction", "out") != 0) return -3;
    if (WriteSysfsFile("/sys/class/gpio/gpio116/value", "1") != 0) return -4;
    sleep(kPowerPulseMs);
    if (WriteSysfsFile("/sys/class/gpio/gpio116/value", "0") != 0) return -5;
    return 0;
}

int32_t GetIMEI(AtChannel& ch, char* out) {
    return Query(ch, "AT+CGSN", [out](const char* resp) { return ParseIMEI(resp, out); });
}

int32_t GetCregState(AtChannel& ch) { return Query(ch, "AT+CREG?", ParseCregState); }

int32_t GetRSSIFromCSQ(AtChannel& ch) { return Query(ch, "AT+CSQ", ParseRSSI); }

int32_t IsSimCardReady(AtChannel& ch) { return Query(ch, "AT+CPIN?", ParseSimReady); }

int32_t GetSimICCID(AtChannel& ch, char* out) {
    const char* tag = ch.model->iccidTag;
    return Query(ch, ch.model->iccidCmd, [out, tag](const char* resp) { return ParseICCID(resp, tag, out); });
}

}  // namespace modem
