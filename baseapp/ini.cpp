/*
 * Reads INI text into an IniFile in one pass. Reader skips a leading byte order mark, splits the
 * text at LF, trims each line and hands it to the header or key handler. Sections are kept in
 * order of first appearance, and a name-to-position map sends a repeated header back to its
 * earlier section. Keys are appended and looked up from the end, so the last value wins. A bad
 * line records the first error of its section, and reading goes on.
 */
#include "baseapp/ini.h"

#include <map>
#include <string>

namespace baseapp {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsCommentStart(char c) { return c == ';' || c == '#'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// `s` up to a comment that follows a blank (a ';' or '#' inside a word is text).
std::string_view CutComment(std::string_view s) {
    // Starts at 1, so a comment sign at the very start of the text is kept: for "k=;x" the value
    // is ";x", while for "k= ;x" the cut at index 1 leaves " ", which trims to "".
    for (size_t i = 1; i < s.size(); ++i) {
        if (IsCommentStart(s[i]) && IsBlank(s[i - 1])) return s.substr(0, i);
    }
    return s;
}

class Reader {
public:
    IniFile Read(std::string_view text) {
        if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
        // Section "" is always created first, at position 0, so keys before any header have a
        // valid place even when no header follows.
        current_ = SectionNamed("");
        int lineNo = 0;
        while (!text.empty()) {
            const size_t end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            // A last line without LF takes the rest of the text; a CR before LF is removed later
            // by Trim. A final LF leaves nothing, so no extra empty line is read.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            ReadLine(Trim(line), ++lineNo);
        }
        return std::move(file_);
    }

private:
    void ReadLine(std::string_view line, int lineNo) {
        if (line.empty() || IsCommentStart(line.front())) return;
        if (line.front() == '[') {
            ReadHeader(line, lineNo);
        } else {
            ReadKey(line, lineNo);
        }
    }

    void ReadHeader(std::string_view line, int lineNo) {
        const size_t close = line.find(']');
        // On an error current_ is not changed, so the error and any keys after it belong to the
        // section before this line.
        if (close == std::string_view::npos) return Fail(lineNo, "section header without \"]\"");
        // "[Log] ; x" passes because its comment follows a blank, but "[Log];x" fails, since
        // CutComment never cuts at the first byte.
        if (!Trim(CutComment(line.substr(close + 1))).empty()) {
            return Fail(lineNo, "text after the section header");
        }
        current_ = SectionNamed(Trim(line.substr(1, close - 1)));
    }

    void ReadKey(std::string_view line, int lineNo) {
        // The first '=' splits the line, so "a=b=c" gives key "a" with the value "b=c".
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return Fail(lineNo, "not a key=value line");
        const std::string_view name = Trim(line.substr(0, eq));
        if (name.empty()) return Fail(lineNo, "a value without a key");
        const std::string_view value = Trim(CutComment(line.substr(eq + 1)));
        // A repeated key is appended, not replaced; Find settles which value counts.
        file_.sections[current_].keys.push_back({std::string(name), std::string(value), lineNo});
    }

    void Fail(int lineNo, const char* what) {
        IniSection& s = file_.sections[current_];
        // Only the first bad line of a section is kept; later ones are dropped.
        if (s.errorLine != 0) return;
        s.errorLine = lineNo;
        s.error = what;
    }

    size_t SectionNamed(std::string_view name) {
        // A new name takes the next position in file_.sections, while a known name returns its old
        // position, so "[A]…[B]…[A]" fills A's one entry.
        auto [it, added] = index_.try_emplace(std::string(name), file_.sections.size());
        if (added) file_.sections.push_back(IniSection{it->first, {}, 0, {}});
        return it->second;
    }

    IniFile file_;
    std::map<std::string, size_t, std::less<>> index_;  // section name -> position in file_
    size_t current_ = 0;                                // index of the section the lines belong to
};

}  // namespace

const std::string* IniSection::Find(std::string_view key) const {
    // Searched from the back, so the last line that set the key wins.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        if (it->name == key) return &it->value;
    }
    return nullptr;
}

const IniSection* IniFile::Find(std::string_view name) const {
    // Names are unique because the Reader merges repeated headers, so the first match is the only
    // one.
    for (const IniSection& s : sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// A fresh Reader for each call, so no map or current section carries over between texts.
IniFile ParseIni(std::string_view text) { return Reader().Read(text); }

}  // namespace baseapp
