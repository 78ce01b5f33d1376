// The frame's logger in service-layer tests: records go to the log file of a
// temporary application directory (level trace) and are read back from it. The
// frame's directories (StatusDir, ...) point into that directory too.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace applog {

struct Record {
    std::string level;    // "error", "warning", "info", "debug", ...
    std::string message;  // as logged, without the record's head
};

// Once per process (later calls do nothing): makes the directory, points the frame's
// paths into it and starts the logger on its file.
void Start();
// The records written since the last Clear, in order.
std::vector<Record> Records();
void Clear();
// Records whose message contains `needle` (and whose level is `level`, when given).
std::vector<Record> Find(const std::string& needle, const std::string& level = "");
// Waits until Find(needle, level) has at least `count` records.
bool WaitFor(const std::string& needle, const std::string& level, std::chrono::milliseconds timeout,
             size_t count = 1);
// Every record since the last Clear, one per line ("level: message"), for failure output.
std::string Dump();

}  // namespace applog
