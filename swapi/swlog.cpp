// Driver log writer. Keeps no state: the buffer is the caller's stack, so any thread
// (also SDK callback threads) may log at any time.
#include "swapi/swlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// The frame's entry point. Referenced weakly so that the driver layer also links
// into programs without the frame (tools, unit tests that do not look at records);
// there the records are dropped. In rtubase the frame always provides it.
extern "C" void LogFromDriver(const char* level, const char* file, int line, const char* message)
    __attribute__((weak));
// The frame's answer to whether it would write a record at a level name. Without it
// (a program that has its own LogFromDriver only) every record is formatted and passed on.
extern "C" int LogFromDriverEnabled(const char* level) __attribute__((weak));

namespace {

constexpr std::size_t kMessageBytes = 8192;

const char* levelName(int32_t level) {
    static const char* const kNames[] = {"trace", "debug", "info", "warn", "error", "fatal"};
    if (level < 0 || level >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0])) return nullptr;
    return kNames[level];
}

}  // namespace

extern "C" int sw_log_isEnabled(int32_t level) {
    const char* name = levelName(level);
    if (name == nullptr || LogFromDriver == nullptr) return 0;
    // Formatting is most of a record's cost, and the frame drops the trace records of
    // every received line at the usual levels: it is asked first. A fatal record always
    // goes on, the frame ends the process whether it writes it or not.
    if (level == SW_LOG_FATAL || LogFromDriverEnabled == nullptr) return 1;
    return LogFromDriverEnabled(name) != 0 ? 1 : 0;
}

extern "C" void sw_log_writeWithLevel(int32_t level, const char* file, int32_t line, const char* format,
                                      ...) {
    if (!sw_log_isEnabled(level)) return;
    char message[kMessageBytes];
    message[0] = '\0';  // the text of a record without format; vsnprintf terminates its own
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }
    LogFromDriver(levelName(level), file, line, message);
}
