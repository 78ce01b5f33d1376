#include "baseapp/log_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "baseapp/ini.h"

namespace baseapp {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A whole decimal number that fits 32 bits, or nothing.
bool parseInt32(const std::string& text, int32_t* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || !(std::isdigit(static_cast<unsigned char>(text.back())))) return false;
    if (std::isspace(static_cast<unsigned char>(text[0]))) return false;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool parseBool(const std::string& text, bool* out) {
    static const char* const kTrue[] = {"1", "t", "T", "y", "true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"};
    static const char* const kFalse[] = {"0", "f", "F", "n", "false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"};
    for (const char* w : kTrue) {
        if (text == w) return *out = true, true;
    }
    for (const char* w : kFalse) {
        if (text == w) return *out = false, true;
    }
    return false;
}

// A config.ini larger than this is not a hand-edited settings file; reading it whole
// would only cost the board memory.
constexpr size_t kMaxConfigBytes = 1 << 20;

enum class ReadResult { Ok, Unreadable, NotRegular, TooLarge };

// The whole file, when it is a regular file of at most kMaxConfigBytes. Opened without
// blocking, so a FIFO or a device put in its place cannot hold the start.
ReadResult ReadConfigText(const std::string& path, std::string* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return ReadResult::Unreadable;
    struct stat st {};
    ReadResult result = ReadResult::Ok;
    if (fstat(fd, &st) != 0) {
        result = ReadResult::Unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        result = ReadResult::NotRegular;
    } else if (st.st_size > static_cast<off_t>(kMaxConfigBytes)) {
        result = ReadResult::TooLarge;
    } else {
        // Room for one byte more than its size: a file that grew since is read on, up to
        // one byte more than allowed, which tells it is too large.
        text->resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        for (;;) {
            if (got == text->size()) {
                if (got > kMaxConfigBytes) break;
                text->resize(std::min(2 * got, kMaxConfigBytes + 1));
            }
            const ssize_t n = read(fd, text->data() + got, text->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) result = ReadResult::Unreadable;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text->resize(got);
        if (result == ReadResult::Ok && got > kMaxConfigBytes) result = ReadResult::TooLarge;
    }
    close(fd);
    return result;
}

// The one report of a [Log] section that could not be taken over; the defaults stay.
void Report(std::FILE* report, const std::string& path, const std::string& why) {
    std::fprintf(report, "Failed to load the \"[Log]\" section data from the \"%s\" file: %s\n", path.c_str(),
                 why.c_str());
    std::fflush(report);
}

}  // namespace

Level LevelFromString(std::string_view word) {
    const std::string w = lower(word);
    if (w == "panic") return Level::Panic;
    if (w == "fatal") return Level::Fatal;
    if (w == "error") return Level::Error;
    if (w == "warn") return Level::Warn;
    if (w == "debug") return Level::Debug;
    if (w == "trace") return Level::Trace;
    return Level::Info;
}

uint32_t TargetFromString(std::string_view word) {
    const std::string w = lower(word);
    if (w == "console") return kTargetStdout;
    if (w == "file") return kTargetFile;
    if (w == "all") return kTargetStdout | kTargetFile;
    return 0;
}

// scripts/service-config.sh reads the level as this does (with ParseIni's rules), for
// the simulated board's status: a change here belongs there too.
LogConfig ParseLogConfig(std::string_view text, const std::string& path, std::FILE* report) {
    LogConfig cfg;
    const IniFile ini = ParseIni(text);
    const IniSection* sec = ini.Find("Log");
    if (sec == nullptr) return cfg;

    // A line inside [Log] that is not INI fails the mapping as a whole: the numbers and
    // the flag keep their values; Level and Target are still read by word below.
    if (sec->errorLine != 0) {
        Report(report, path, "line " + std::to_string(sec->errorLine) + ": " + sec->error);
    } else {
        LogConfig next = cfg;
        if (auto* v = sec->Find("MaxFileSize")) parseInt32(*v, &next.MaxSize);
        if (auto* v = sec->Find("MaxReserveDays")) parseInt32(*v, &next.MaxAge);
        if (auto* v = sec->Find("MaxBackupFileCnts")) parseInt32(*v, &next.MaxBackups);
        if (auto* v = sec->Find("IsCompress")) parseBool(*v, &next.Compress);
        cfg = next;
    }
    if (auto* v = sec->Find("Level")) cfg.Level = LevelFromString(*v);
    if (auto* v = sec->Find("Target")) cfg.Target = TargetFromString(*v);
    return cfg;
}

LogConfig LoadLogConfig(const std::string& path, std::FILE* report) {
    std::string text;
    switch (ReadConfigText(path, &text)) {
        case ReadResult::Ok:
            return ParseLogConfig(text, path, report);
        case ReadResult::Unreadable:
            break;  // missing or unreadable: the defaults, silently
        case ReadResult::NotRegular:
            Report(report, path, "not a regular file");
            break;
        case ReadResult::TooLarge:
            Report(report, path, "larger than " + std::to_string(kMaxConfigBytes) + " bytes");
            break;
    }
    return LogConfig{};
}

}  // namespace baseapp
