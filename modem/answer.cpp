#include "modem/answer.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace modem {
namespace {

constexpr int32_t kNoMatch = INT32_MIN;  // a scanner test's "not this line"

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

bool HasOk(const char* resp) { return std::strstr(resp, kAnswerOk) != nullptr; }

// An answer without OK gives `noAnswer`, as does one without a matching line.
template <typename Test>
int32_t ScanOkAnswer(const char* resp, int32_t noAnswer, Test test) {
    return HasOk(resp) ? ScanLines(resp, test, noAnswer) : noAnswer;
}

}  // namespace

int32_t ParseIMEI(const char* resp, char* out) {
    return ScanOkAnswer(resp, -5, [out](const char* line, size_t len) -> int32_t {
        if (len != 15 || !AllOf(line, len, isxdigit)) return kNoMatch;
        std::memcpy(out, line, 15);
        out[15] = '\0';
        return 15;
    });
}

int32_t ParseCregState(const char* resp) {
    // The state is the field after the first comma: "+CREG: <n>,<stat>".
    return ScanOkAnswer(resp, -7, [](const char* line, size_t len) -> int32_t {
        const char* field = AfterTag(line, len, "+CREG:");
        const char* comma = field ? FindComma(field, line + len) : nullptr;
        return comma ? DecimalField(comma + 1, line + len) : kNoMatch;
    });
}

int32_t ParseRSSI(const char* resp) {
    // The rssi is the field before the first comma: "+CSQ: <rssi>,<ber>".
    return ScanOkAnswer(resp, -7, [](const char* line, size_t len) -> int32_t {
        const char* field = AfterTag(line, len, "+CSQ:");
        const char* comma = field ? FindComma(field, line + len) : nullptr;
        return comma ? DecimalField(field, comma) : kNoMatch;
    });
}

int32_t ParseSimReady(const char* resp) {
    return HasOk(resp) && std::strstr(resp, "+CPIN: READY") != nullptr ? 1 : -5;
}

int32_t ParseICCID(const char* resp, const char* tag, char* out) {
    return ScanOkAnswer(resp, -7, [out, tag](const char* line, size_t len) -> int32_t {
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
