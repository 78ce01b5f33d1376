// Reading the module's finished answers (the text the channel handed over, NUL-
// terminated). Each gives the query's result: the value, or -5 / -6 / -7 as the
// module commands define them. Nothing is written to `out` on failure.
#pragma once

#include <cstdint>

namespace modem {

// The final result text that marks a successful answer.
inline constexpr char kAnswerOk[] = "\r\nOK\r\n";

// A line of exactly 15 hex digits into out[16]: 15; else -5.
int32_t ParseIMEI(const char* resp, char* out);
// The stat field of a "+CREG:" line: its value; -5 wrong length, -6 not a digit, -7 none.
int32_t ParseCregState(const char* resp);
// The rssi field of a "+CSQ:" line: its value; -5, -6, -7 as above.
int32_t ParseRSSI(const char* resp);
// 1 for an answer with OK and "+CPIN: READY"; else -5.
int32_t ParseSimReady(const char* resp);
// The 20 hex digits after `tag` into out[21]: 20; -5 wrong length, -6 not hex, -7 none.
int32_t ParseICCID(const char* resp, const char* tag, char* out);

}  // namespace modem
