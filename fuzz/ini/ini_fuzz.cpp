// Any text as config.ini. Checks that every key the reader gives stands on the line it
// names, that names and values carry no blanks at their ends and no line break, that
// writing the result out plainly and reading it again gives the same sections, and
// that the [Log] mapping takes Level from the key the reader gave.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "baseapp/ini.h"
#include "baseapp/log_config.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

void Check(bool ok) {
    if (!ok) std::abort();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool Clean(std::string_view s) {
    return s.find('\n') == std::string_view::npos &&
           (s.empty() || (!IsBlank(s.front()) && !IsBlank(s.back())));
}

std::vector<std::string_view> Lines(std::string_view text) {
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// The key stands at the start of its line, followed by blanks and '='.
bool OnItsLine(const baseapp::IniKey& k, const std::vector<std::string_view>& lines) {
    if (k.line < 1 || static_cast<size_t>(k.line) > lines.size()) return false;
    std::string_view line = lines[static_cast<size_t>(k.line) - 1];
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (!line.starts_with(k.name)) return false;
    line.remove_prefix(k.name.size());
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    return line.starts_with('=');
}

std::string WriteOut(const baseapp::IniFile& f) {
    std::string out;
    for (const auto& s : f.sections) {
        if (!s.name.empty()) out += "[" + s.name + "]\n";
        for (const auto& k : s.keys) out += k.name + "=" + k.value + "\n";
    }
    // A mark that the text itself begins with must survive the one the reader skips.
    if (out.starts_with(kBom)) out.insert(0, kBom);
    return out;
}

bool SameContent(const baseapp::IniFile& a, const baseapp::IniFile& b) {
    auto nonEmpty = [](const baseapp::IniFile& f) {
        std::vector<const baseapp::IniSection*> v;
        for (const auto& s : f.sections) {
            if (!s.keys.empty()) v.push_back(&s);
        }
        return v;
    };
    const auto sa = nonEmpty(a);
    const auto sb = nonEmpty(b);
    if (sa.size() != sb.size()) return false;
    for (size_t i = 0; i < sa.size(); ++i) {
        if (sa[i]->name != sb[i]->name || sa[i]->keys.size() != sb[i]->keys.size()) return false;
        for (size_t k = 0; k < sa[i]->keys.size(); ++k) {
            if (sa[i]->keys[k].name != sb[i]->keys[k].name || sa[i]->keys[k].value != sb[i]->keys[k].value) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const baseapp::IniFile f = baseapp::ParseIni(text);
    const auto lines = Lines(text);
    for (const auto& s : f.sections) {
        Check(Clean(s.name) && s.name.find(']') == std::string::npos);
        Check(s.errorLine >= 0 && static_cast<size_t>(s.errorLine) <= lines.size());
        Check((s.errorLine == 0) == s.error.empty());
        int previous = 0;
        for (const auto& k : s.keys) {
            Check(!k.name.empty() && Clean(k.name) && Clean(k.value));
            Check(k.name.find('=') == std::string::npos);
            Check(OnItsLine(k, lines));
            Check(k.line > previous);
            previous = k.line;
        }
    }

    const baseapp::IniFile again = baseapp::ParseIni(WriteOut(f));
    Check(SameContent(f, again));
    for (const auto& s : again.sections) Check(s.errorLine == 0);

    static std::FILE* sink = std::fopen("/dev/null", "w");
    const baseapp::LogConfig cfg = baseapp::ParseLogConfig(text, "config.ini", sink);
    const baseapp::IniSection* log = f.Find("Log");
    const std::string* level = log ? log->Find("Level") : nullptr;
    Check(cfg.Level == (level ? baseapp::LevelFromString(*level) : baseapp::Level::Trace));
    return 0;
}
