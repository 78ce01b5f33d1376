#include "common/driver_log_capture.h"

#include <mutex>

namespace {
std::mutex g_mu;
std::vector<testlog::Record> g_records;
}  // namespace

extern "C" void LogFromDriver(const char* level, const char* file, int line, const char* message) {
    std::lock_guard lk(g_mu);
    g_records.push_back({level ? level : "", file ? file : "", line, message ? message : ""});
}

namespace testlog {

std::vector<Record> Records() {
    std::lock_guard lk(g_mu);
    return g_records;
}

void Clear() {
    std::lock_guard lk(g_mu);
    g_records.clear();
}

std::vector<Record> Find(const std::string& needle, const std::string& level) {
    std::lock_guard lk(g_mu);
    std::vector<Record> out;
    for (const auto& r : g_records) {
        if (r.message.find(needle) != std::string::npos && (level.empty() || r.level == level)) out.push_back(r);
    }
    return out;
}

}  // namespace testlog
