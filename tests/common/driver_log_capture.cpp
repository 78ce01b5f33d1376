/*
 * Defines the C logging entry points a driver calls: each record goes into one list for the whole
 * process, and each level can be asked whether it is enabled. The testlog functions read, filter
 * and clear that list, set a hook run after every record and choose levels to drop. One mutex
 * guards the list, the hook and the dropped levels.
 */
#include "common/driver_log_capture.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex g_mu;
std::vector<testlog::Record> g_records;
std::function<void(const testlog::Record&)> g_hook;
std::vector<std::string> g_dropped;
}  // namespace

extern "C" int LogFromDriverEnabled(const char* level) {
    std::lock_guard lk(g_mu);
    // A null level is treated as "", so dropping "" also drops null levels.
    const std::string name = level ? level : "";
    return std::find(g_dropped.begin(), g_dropped.end(), name) == g_dropped.end() ? 1 : 0;
}

extern "C" void LogFromDriver(const char* level, const char* file, int line, const char* message) {
    // Null strings are kept as empty ones.
    testlog::Record r{level ? level : "", file ? file : "", line, message ? message : ""};
    std::function<void(const testlog::Record&)> hook;
    {
        std::lock_guard lk(g_mu);
        g_records.push_back(r);
        // The hook is copied under the lock and run after it is released, so a hook that blocks or
        // calls Records or Find does not deadlock.
        hook = g_hook;
    }
    if (hook) hook(r);
}

namespace testlog {

std::vector<Record> Records() {
    std::lock_guard lk(g_mu);
    // Returns a copy, so callers can read it while drivers keep logging.
    return g_records;
}

void SetHook(std::function<void(const Record&)> hook) {
    std::lock_guard lk(g_mu);
    g_hook = std::move(hook);
}

void Clear() {
    std::lock_guard lk(g_mu);
    g_records.clear();
}

void SetDroppedLevels(std::vector<std::string> names) {
    std::lock_guard lk(g_mu);
    g_dropped = std::move(names);
}

std::vector<Record> Find(const std::string& needle, const std::string& level) {
    std::lock_guard lk(g_mu);
    std::vector<Record> out;
    for (const auto& r : g_records) {
        if (r.message.find(needle) != std::string::npos && (level.empty() || r.level == level))
            out.push_back(r);
    }
    return out;
}

}  // namespace testlog
