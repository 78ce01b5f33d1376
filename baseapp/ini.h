// A small INI reader for config.ini: "[section]" headers and "key=value" lines.
//
// What a hand-edited file may hold, and what it means:
// - Lines end in LF or CRLF; a UTF-8 byte order mark at the start of the text is skipped.
// - Blanks (space, tab, CR, VT, FF) around a line, a section name, a key and a value are
//   not part of them. Indentation means nothing: an indented line is a line like any other.
// - A line whose first non-blank byte is ';' or '#' is a comment, and so is the rest of a
//   header or value line from a ';' or '#' that follows a blank.
// - Names are case-sensitive. Keys before the first header belong to the section "".
// - A section named twice is one section; a key given twice keeps its last value.
// - Any other line (no '=', an empty key, a header without its ']' or with text after
//   it) is an error of the section it stands in; the reading goes on after it.
// - Lines have no length limit and there are no continuation lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace baseapp {

struct IniKey {
    std::string name;
    std::string value;
    int line = 0;  // 1-based line of the text that gave the value
};

struct IniSection {
    std::string name;
    std::vector<IniKey> keys;  // in the order of the text
    int errorLine = 0;         // first line of the section that could not be read; 0: none
    std::string error;         // what was wrong with that line

    // The value of the last line that set `key`, or nullptr.
    const std::string* Find(std::string_view key) const;
};

struct IniFile {
    std::vector<IniSection> sections;  // in the order they first appear

    // The section named `name` (all its parts together), or nullptr.
    const IniSection* Find(std::string_view name) const;
};

IniFile ParseIni(std::string_view text);

}  // namespace baseapp
