/*
 * Lets C driver code log through the application's logger by level name, and offers an enabled
 * check so that formatting can be skipped. The driver's file and line go into the message text,
 * because the logger's own caller position would point here.
 */
#include "baseapp/driverlog.h"

#include <cstring>
#include <string>

#include "baseapp/logger.h"
#include "baseapp/strfmt.h"

namespace {

// An exact, case-sensitive match against six lowercase names; any other name returns false and
// leaves out unset.
bool levelFromDriverName(const char* name, baseapp::Level* out) {
    static const struct {
        const char* name;
        baseapp::Level level;
    } kLevels[] = {
        {"trace", baseapp::Level::Trace}, {"debug", baseapp::Level::Debug}, {"info", baseapp::Level::Info},
        {"warn", baseapp::Level::Warn},   {"error", baseapp::Level::Error}, {"fatal", baseapp::Level::Fatal},
    };
    for (const auto& l : kLevels) {
        if (std::strcmp(name, l.name) == 0) {
            *out = l.level;
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int LogFromDriverEnabled(const char* level) {
    baseapp::Level lv;
    // A null level counts as an empty name, which matches nothing, so the answer is 0.
    return levelFromDriverName(level ? level : "", &lv) && baseapp::AppLogger().Enabled(lv) ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) void LogFromDriver(const char* level, const char* file,
                                                                     int line, const char* message) {
    baseapp::Level lv;
    if (!levelFromDriverName(level ? level : "", &lv)) return;
    baseapp::Logger& log = baseapp::AppLogger();
    // A fatal record passes even below the configured level, so it always reaches Log.
    if (!log.Enabled(lv) && lv != baseapp::Level::Fatal) return;

    const char* msg = message ? message : "";
    if (log.ReportsCaller() && line > 0) {
        const char* f = file ? file : "";
        const char* slash = std::strrchr(f, '/');
        const char* base = slash ? slash + 1 : f;
        if (*base == '\0') base = ".";
        std::string text = baseapp::Sprintf("(from %s:%d): %s", base, line, msg);
        log.Log(lv, __FILE__, __LINE__, text);
    } else {
        log.Log(lv, __FILE__, __LINE__, msg);
    }
}
