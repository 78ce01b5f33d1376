/*
 * Parses the command line into a map from each dash-prefixed word to the space-joined words that
 * follow it, and keeps the program path apart; each call rebuilds the map.
 */
#include "baseapp/args.h"

#include <map>

namespace baseapp {
namespace {
std::map<std::string, std::string>& argsMap() {
    static std::map<std::string, std::string> m;
    return m;
}
std::string& programPath() {
    static std::string p;
    return p;
}
}  // namespace

const std::string& ProgramPath() { return programPath(); }

void procArgsParam(const std::vector<std::string>& args) {
    auto& m = argsMap();
    m.clear();
    programPath() = args.empty() ? std::string() : args[0];
    bool open = false;
    std::string key, value;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Empty arguments are skipped without closing the open key.
        if (a.empty()) continue;
        if (a[0] == '-') {
            // A new key closes the previous one. A key with no words maps to an empty string, and
            // a repeated key keeps its last value. For example, "-c a b -d" gives {"-c":"a b",
            // "-d":""}.
            if (open) m[key] = value;
            key = a;
            value.clear();
            open = true;
        } else if (open) {
            if (!value.empty()) value += ' ';
            value += a;
        }
    }
    if (open) m[key] = value;
}

bool IsArgsParam(const std::string& key) { return argsMap().contains(key); }

std::string GetArgsParamStr(const std::string& key) {
    auto it = argsMap().find(key);
    return it == argsMap().end() ? std::string() : it->second;
}

}  // namespace baseapp
