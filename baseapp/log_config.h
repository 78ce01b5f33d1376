// The [Log] settings of config/config.ini.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "baseapp/logger.h"

namespace baseapp {

// Output bits of Target.
constexpr uint32_t kTargetStdout = 2;
constexpr uint32_t kTargetFile = 4;

struct LogConfig {
    baseapp::Level Level = baseapp::Level::Trace;
    uint32_t Target = kTargetStdout;
    int32_t MaxSize = 0;     // MaxFileSize, MiB; 0 means 100
    int32_t MaxAge = 0;      // MaxReserveDays; 0 means no age limit
    int32_t MaxBackups = 0;  // MaxBackupFileCnts; 0 keeps all
    bool Compress = true;    // IsCompress
};

// Level from its word, compared in lower case; any other word is info.
Level LevelFromString(std::string_view word);
// Target from its word, compared in lower case; any other word is 0 (no output).
uint32_t TargetFromString(std::string_view word);

// Reads [Log] from the config file `path` over the defaults. A missing or unreadable
// file, or no section, keeps the defaults silently; anything but a regular file of at
// most 1 MiB, and a section that cannot be mapped, is reported on `report`.
LogConfig LoadLogConfig(const std::string& path, std::FILE* report);
// The same on the file's text; `path` only names the file in the report.
LogConfig ParseLogConfig(std::string_view text, const std::string& path, std::FILE* report);

}  // namespace baseapp
