#include "baseapp/log_config.h"

#include <ini.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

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

struct Section {
    bool found = false;
    std::map<std::string, std::string> keys;  // the last value of a repeated key wins
};

int onEntry(void* user, const char* section, const char* name, const char* value) {
    auto* sec = static_cast<Section*>(user);
    if (std::strcmp(section, "Log") != 0) return 1;
    sec->found = true;
    if (name != nullptr) sec->keys[name] = value ? value : "";
    return 1;
}

// The section name in force at 1-based line `lineNo` of the file, by its headers.
std::string sectionAtLine(const std::string& path, int lineNo) {
    std::ifstream in(path, std::ios::binary);
    std::string line, current;
    for (int n = 1; n <= lineNo && std::getline(in, line); ++n) {
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos || line[b] != '[') continue;
        size_t e = line.find(']', b);
        if (e != std::string::npos) current = line.substr(b + 1, e - b - 1);
    }
    return current;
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

LogConfig LoadLogConfig(const std::string& path, std::FILE* report) {
    LogConfig cfg;
    Section sec;
    // Streamed line by line: a huge file costs time, not memory.
    int rc = ini_parse(path.c_str(), onEntry, &sec);
    if (rc < 0 || !sec.found) return cfg;

    // A line inside [Log] that is not INI fails the mapping as a whole: the numbers and
    // the flag keep their values; Level and Target are still read by word below.
    if (rc > 0 && sectionAtLine(path, rc) == "Log") {
        std::fprintf(report, "Failed to load the \"[Log]\" section data from the \"%s\" file: %s\n", path.c_str(),
                     ("line " + std::to_string(rc) + ": not a key=value line").c_str());
        std::fflush(report);
    } else {
        LogConfig next = cfg;
        auto get = [&](const char* key) -> const std::string* {
            auto it = sec.keys.find(key);
            return it == sec.keys.end() ? nullptr : &it->second;
        };
        if (auto* v = get("MaxFileSize")) parseInt32(*v, &next.MaxSize);
        if (auto* v = get("MaxReserveDays")) parseInt32(*v, &next.MaxAge);
        if (auto* v = get("MaxBackupFileCnts")) parseInt32(*v, &next.MaxBackups);
        if (auto* v = get("IsCompress")) parseBool(*v, &next.Compress);
        cfg = next;
    }
    if (auto it = sec.keys.find("Level"); it != sec.keys.end()) cfg.Level = LevelFromString(it->second);
    if (auto it = sec.keys.find("Target"); it != sec.keys.end()) cfg.Target = TargetFromString(it->second);
    return cfg;
}

}  // namespace baseapp
