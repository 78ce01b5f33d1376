#include "modem/module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "modem/model.h"
#include "swapi/swlog.h"
#include "swapi/swthrd.h"
#include "swapi/xutil.h"

namespace modem {
namespace {

constexpr char kOk[] = "\r\nOK\r\n";
constexpr int32_t kNoMatch = INT32_MIN;  // a scanner test's "not this line"

int32_t Send(AtChannel& ch, AtCmdRecord& rec, const char* cmd) {
    std::memset(&rec, 0, sizeof rec);
    std::snprintf(rec.cmd, sizeof rec.cmd, "%s", cmd);
    rec.cmdLen = static_cast<int32_t>(std::strlen(rec.cmd));
    return SendCmdAndWait(ch, &rec);
}

bool HasOk(const AtCmdRecord& rec) { return std::strstr(rec.resp, kOk) != nullptr; }

// Walks the answer line by line as the module writes it (CR LF, line, CR LF): a line
// needs an opening and a closing CR LF; an empty line's closing pair opens the next
// one, a tested line's closing pair does not. `test` gives kNoMatch to go on, anything
// else ends the scan with that result.
template <typename Test>
int32_t ScanLines(const char* text, Test test, int32_t noLine) {
    const char* pos = text;
    for (;;) {
        if (*pos == '\0') return noLine;
        const char* open = std::strstr(pos, "\r\n");
        if (open == nullptr) return noLine;
        const char* begin = open + 2;
        const char* close = std::strstr(begin, "\r\n");
        if (close == nullptr) return noLine;
        if (close == begin) {
            pos = close;
            continue;
        }
        const int32_t r = test(begin, static_cast<size_t>(close - begin));
        if (r != kNoMatch) return r;
        pos = close + 2;
    }
}

// Just past `tag` in the line, or NULL when the line does not hold it.
const char* AfterTag(const char* line, size_t len, const char* tag) {
    const size_t tagLen = std::strlen(tag);
    const char* at = static_cast<const char*>(memmem(line, len, tag, tagLen));
    return at ? at + tagLen : nullptr;
}

const char* FindComma(const char* from, const char* end) {
    return static_cast<const char*>(std::memchr(from, ',', static_cast<size_t>(end - from)));
}

bool AllOf(const char* s, size_t len, int (*pred)(int)) {
    for (size_t i = 0; i < len; ++i) {
        if (!pred(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// A one- or two-digit decimal field: its value, -5 for another length, -6 for another character.
int32_t DecimalField(const char* field, const char* end) {
    while (field < end && *field == ' ') ++field;
    const size_t len = static_cast<size_t>(end - field);
    if (len != 1 && len != 2) return -5;
    if (!AllOf(field, len, isdigit)) return -6;
    int32_t v = 0;
    for (size_t i = 0; i < len; ++i) v = v * 10 + (field[i] - '0');
    return v;
}

// Sends `cmd` and scans its answer's lines with `test`. `noAnswer` is the result for
// an answer without OK and for one without a matching line.
template <typename Test>
int32_t QueryLines(AtChannel& ch, const char* cmd, int32_t noAnswer, Test test) {
    AtCmdRecord rec;
    const int32_t r = Send(ch, rec, cmd);
    if (r < 0) return r;
    if (!HasOk(rec)) return noAnswer;
    return ScanLines(rec.resp, test, noAnswer);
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
        sw_log_writeWithLevel(SW_LOG_ERROR, m.source, __LINE__, "[%s] failed to open the \"%s:%d(%s parity)\" device!!",
                              m.tag, kAtDevice, kAtBaud, kAtParity);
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
    if (r < 0) {
        sw_log_writeWithLevel(SW_LOG_ERROR, m.source, __LINE__, "[%s] failed to get module model(%d)!!", m.tag,
                              static_cast<int>(r));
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

int32_t Repower() {
    // The line may not be exported yet: a failed unexport is expected.
    WriteSysfsFile("/sys/class/gpio/unexport", "116");
    if (WriteSysfsFile("/sys/class/gpio/export", "116") != 0) return -2;
    sw_thrd_delay(50);
    if (WriteSysfsFile("/sys/class/gpio/gpio116/direction", "out") != 0) return -3;
    if (WriteSysfsFile("/sys/class/gpio/gpio116/value", "1") != 0) return -4;
    sw_thrd_delay(5000);
    if (WriteSysfsFile("/sys/class/gpio/gpio116/value", "0") != 0) return -5;
    return 0;
}

int32_t GetIMEI(AtChannel& ch, char* out) {
    return QueryLines(ch, "AT+CGSN", -5, [out](const char* line, size_t len) -> int32_t {
        if (len != 15 || !AllOf(line, len, isxdigit)) return kNoMatch;
        std::memcpy(out, line, 15);
        out[15] = '\0';
        return 15;
    });
}

int32_t GetCregState(AtChannel& ch) {
    // The state is the field after the first comma: "+CREG: <n>,<stat>".
    return QueryLines(ch, "AT+CREG?", -7, [](const char* line, size_t len) -> int32_t {
        const char* field = AfterTag(line, len, "+CREG:");
        const char* comma = field ? FindComma(field, line + len) : nullptr;
        return comma ? DecimalField(comma + 1, line + len) : kNoMatch;
    });
}

int32_t GetRSSIFromCSQ(AtChannel& ch) {
    // The rssi is the field before the first comma: "+CSQ: <rssi>,<ber>".
    return QueryLines(ch, "AT+CSQ", -7, [](const char* line, size_t len) -> int32_t {
        const char* field = AfterTag(line, len, "+CSQ:");
        const char* comma = field ? FindComma(field, line + len) : nullptr;
        return comma ? DecimalField(field, comma) : kNoMatch;
    });
}

int32_t IsSimCardReady(AtChannel& ch) {
    AtCmdRecord rec;
    const int32_t r = Send(ch, rec, "AT+CPIN?");
    if (r < 0) return r;
    return HasOk(rec) && std::strstr(rec.resp, "+CPIN: READY") != nullptr ? 1 : -5;
}

int32_t GetSimICCID(AtChannel& ch, char* out) {
    const char* tag = ch.model->iccidTag;
    return QueryLines(ch, ch.model->iccidCmd, -7, [out, tag](const char* line, size_t len) -> int32_t {
        const char* field = AfterTag(line, len, tag);
        if (field == nullptr) return kNoMatch;
        const char* end = line + len;
        while (field < end && *field == ' ') ++field;
        const size_t flen = static_cast<size_t>(end - field);
        if (flen != 20) return -5;
        if (!AllOf(field, flen, isxdigit)) return -6;
        std::memcpy(out, field, 20);
        out[20] = '\0';
        return 20;
    });
}

}  // namespace modem
