// The process-wide logger of the service.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace baseapp {

// Record levels; a record is written when its number is at most the configured one.
enum class Level : uint32_t { Panic = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

// A writable stream whose text becomes one record per line at a fixed level (the
// line's ending CR and LF removed). Used for a child process's output.
class LineWriter final {
public:
    // The records show the position of the statement that made the writer.
    explicit LineWriter(Level level, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : level_(level), file_(file), line_(line) {}
    ~LineWriter();  // a last line without its newline is logged too
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    void Write(std::string_view bytes);

private:
    void emit(std::string_view text);

    Level level_;
    const char* file_;
    int line_;
    std::string pending_;
};

class Logger final {
public:
    // Formatted records, printf-style. The position shown with caller reporting on
    // is the calling statement's (the macros below fill it in).
    void Logf(Level level, const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 5, 6)));
    // One record whose message is `message` as it stands (never a format).
    void Log(Level level, const char* file, int line, std::string_view message);

    Level GetLevel() const;
    // Debug and trace show the calling file and line in each record.
    bool ReportsCaller() const { return GetLevel() == Level::Debug || GetLevel() == Level::Trace; }
    bool Enabled(Level level) const { return static_cast<uint32_t>(level) <= static_cast<uint32_t>(GetLevel()); }
};

// The name a record prints for its level ("warning" for warn).
const char* LevelName(Level level);
// One record's text, in the layout with or without the caller's position.
std::string FormatRecord(std::time_t when, Level level, const char* file, int line, std::string_view message,
                         bool withCaller);

// The one logger of the process; usable (console, trace) before InitLogger.
Logger& AppLogger();

// Reads [Log] from `configPath` (empty: ConfigDir/config.ini) and builds AppLogger.
void InitLogger(const std::string& configPath);
// Output switched to a discarding sink, the log file closed.
void ExitLogger();

}  // namespace baseapp

// Formatted records at the calling position. A fatal record ends the process with
// status 1 after it is written.
#define LOG_TRACEF(...) ::baseapp::AppLogger().Logf(::baseapp::Level::Trace, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_DEBUGF(...) ::baseapp::AppLogger().Logf(::baseapp::Level::Debug, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_INFOF(...) ::baseapp::AppLogger().Logf(::baseapp::Level::Info, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_WARNF(...) ::baseapp::AppLogger().Logf(::baseapp::Level::Warn, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERRORF(...) ::baseapp::AppLogger().Logf(::baseapp::Level::Error, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_FATALF(...) ::baseapp::AppLogger().Logf(::baseapp::Level::Fatal, __FILE__, __LINE__, __VA_ARGS__)
