/*
 * Implements the process-wide logger. One LoggerState, never freed, holds an atomic level for
 * lock-free filtering, the stdout switch and an optional rotating file writer, and one mutex
 * guards the outputs. Log filters by level, formats the record and writes it to stdout and then to
 * the file under the lock; a fatal record ends the process even when it is filtered out.
 * InitLogger applies the [Log] settings and ExitLogger turns output off. Both close the writer
 * they replaced only after they release the lock. LineWriter gathers bytes into lines and logs
 * each line as one record.
 */
#include "baseapp/logger.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "baseapp/log_config.h"
#include "baseapp/paths.h"
#include "baseapp/rotating_writer.h"
#include "baseapp/strfmt.h"

namespace baseapp {

namespace {

// A line longer than this is logged in pieces, so a child that never ends its
// line cannot grow the buffer without bound.
constexpr size_t kMaxLineWriterLine = 64 * 1024;

struct LoggerState {
    // Guards toStdout and file, and keeps records from interleaving; level is atomic so Enabled
    // can read it without this lock.
    std::mutex mu;  // one record formatted and written at a time; output changes
    std::atomic<uint32_t> level{static_cast<uint32_t>(Level::Trace)};
    bool toStdout = true;
    std::unique_ptr<RotatingFileWriter> file;  // logFileWriter
};

LoggerState& state() {
    static LoggerState* s = new LoggerState;  // never destroyed: threads may log until the end
    return *s;
}

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

Status writeStdout(std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Short writes go on from where they stopped and EINTR is retried; any other error
            // ends the record's stdout output.
            return Fail(std::string("write /dev/stdout: ") + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

void reportWriteFailure(const Error& err) {
    std::string line = Sprintf("Failed to write to log, %s\n", err.Message().c_str());
    // Written straight to stderr, not through the logger, so a failing output cannot send Log back
    // into itself.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace

const char* LevelName(Level level) {
    switch (level) {
        case Level::Panic: return "panic";
        case Level::Fatal: return "fatal";
        case Level::Error: return "error";
        case Level::Warn: return "warning";
        case Level::Info: return "info";
        case Level::Debug: return "debug";
        case Level::Trace: return "trace";
    }
    // Reached only for a number outside the enumerators cast to Level.
    return "unknown";
}

std::string FormatRecord(std::time_t when, Level level, const char* file, int line, std::string_view message,
                         bool withCaller) {
    struct tm tmv {};
    localtime_r(&when, &tmv);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
    // Copied because a string_view need not end in NUL, and %s needs a terminated string.
    const std::string msg(message);
    if (withCaller) {
        // Gives "[<stamp>, PID: <pid>] [warning] (logger.cpp:12): text" with the directories
        // removed from the file; a null file prints as an empty name.
        return Sprintf("[%s, PID: %d] [%s] (%s:%d): %s\n", stamp, static_cast<int>(getpid()), LevelName(level),
                       baseName(file ? file : ""), line, msg.c_str());
    }
    return Sprintf("[%s, PID: %d] [%s]: %s\n", stamp, static_cast<int>(getpid()), LevelName(level), msg.c_str());
}

Level Logger::GetLevel() const { return static_cast<Level>(state().level.load(std::memory_order_relaxed)); }

void Logger::Log(Level level, const char* file, int line, std::string_view message) {
    LoggerState& s = state();
    if (Enabled(level)) {
        std::lock_guard lk(s.mu);
        std::string text = FormatRecord(std::time(nullptr), level, file, line, message, ReportsCaller());
        // Each output in order; the first that fails stops the record.
        Status st;
        if (s.toStdout) st = writeStdout(text);
        if (st && s.file) st = s.file->Write(text);
        if (!st) reportWriteFailure(st.error());
    }
    // Fatal ends the process whether or not the record was written; _exit runs no atexit handlers
    // or static destructors, so the file writer is not closed.
    if (level == Level::Fatal) _exit(1);
}

void Logger::Logf(Level level, const char* file, int line, const char* fmt, ...) {
    // A fatal record is formatted even when filtered out, so that Log still reaches its exit.
    if (!Enabled(level) && level != Level::Fatal) return;
    va_list ap;
    va_start(ap, fmt);
    std::string message = Vsprintf(fmt, ap);
    va_end(ap);
    Log(level, file, line, message);
}

Logger& AppLogger() {
    static Logger logger;
    return logger;
}

void LineWriter::emit(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    AppLogger().Log(level_, file_, line_, text);
}

void LineWriter::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        // Write("a\nb") logs "a" and keeps "b"; a later Write("c\n") then logs "bc".
        size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
            pending_.append(bytes);
            bytes = {};
        } else {
            pending_.append(bytes.substr(0, nl + 1));
            bytes.remove_prefix(nl + 1);
            emit(pending_);
            pending_.clear();
        }
        // A newline-free chunk is appended whole first, so pending_ can pass the cap by up to one
        // Write before it is logged as an unterminated piece.
        if (pending_.size() >= kMaxLineWriterLine) {
            emit(pending_);
            pending_.clear();
        }
    }
}

LineWriter::~LineWriter() {
    // Logs the tail that never got its newline.
    if (!pending_.empty()) emit(pending_);
}

void InitLogger(const std::string& configPath) {
    const std::string path = configPath.empty() ? JoinPath(ConfigDir, "config.ini") : configPath;
    // Read before the lock is taken; problems with the file are reported on stdout, and the
    // defaults are used instead.
    LogConfig cfg = LoadLogConfig(path, stdout);

    LoggerState& s = state();
    std::unique_ptr<RotatingFileWriter> old;
    {
        std::lock_guard lk(s.mu);
        s.level.store(static_cast<uint32_t>(cfg.Level));
        s.toStdout = (cfg.Target & kTargetStdout) != 0;
        // The old writer is moved out under the lock and closed after it, so a slow Close does not
        // hold up other threads' records; records in between go to the new writer.
        old = std::move(s.file);
        if (cfg.Target & kTargetFile) {
            RotatingFileWriter::Options o;
            o.filename = JoinPath(LogDir, AppName + ".log");
            // 0 means 100 MiB; a negative size is no size limit either way, so it
            // is taken as the default rather than rotating (or failing) every write.
            int64_t mib = cfg.MaxSize > 0 ? cfg.MaxSize : 100;
            // In 64 bits, so even INT32_MAX MiB cannot overflow; for example 10 gives 10485760
            // bytes.
            o.maxSizeBytes = mib * 1024 * 1024;
            // Negative ages and counts become 0, the same as unset.
            o.maxAgeDays = cfg.MaxAge > 0 ? cfg.MaxAge : 0;
            o.maxBackups = cfg.MaxBackups > 0 ? cfg.MaxBackups : 0;
            o.compress = cfg.Compress;
            s.file = std::make_unique<RotatingFileWriter>(o);
        }
    }
    if (old) old->Close();
}

void ExitLogger() {
    LoggerState& s = state();
    std::unique_ptr<RotatingFileWriter> file;
    {
        std::lock_guard lk(s.mu);
        // Records after this are still formatted but written nowhere; a fatal record still ends
        // the process.
        s.toStdout = false;
        file = std::move(s.file);
    }
    if (file) file->Close();
}

}  // namespace baseapp
