// A stand-in for the frame's LogFromDriver in driver-layer unit tests: it keeps
// every record so a test can look at what the driver logged. "fatal" records are
// kept like the others (a death test against the real executable covers the exit).
// Its LogFromDriverEnabled says yes to every level unless a test names some to drop.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testlog {

struct Record {
    std::string level;
    std::string file;
    int line;
    std::string message;
};

// All records since the last Clear(), in order.
std::vector<Record> Records();
void Clear();
// Records whose message contains `needle` (and whose level is `level`, when given).
std::vector<Record> Find(const std::string& needle, const std::string& level = "");
// Runs `hook` on the logging thread after each record is kept (none: nullptr), so a
// test can hold a driver at the point where it logs.
void SetHook(std::function<void(const Record&)> hook);
// Level names that LogFromDriverEnabled answers 0 for, as a frame configured below
// them would (empty: none, the default).
void SetDroppedLevels(std::vector<std::string> names);

}  // namespace testlog
