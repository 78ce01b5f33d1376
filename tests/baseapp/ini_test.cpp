// The INI reader of config.ini on texts: what each kind of line gives, line numbers,
// line ends, and lines of any length.
#include "baseapp/ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using baseapp::IniFile;
using baseapp::ParseIni;

// "section|key=value@line" per key, and "section!line:error" per section error, in order.
std::vector<std::string> Flatten(const IniFile& f) {
    std::vector<std::string> out;
    // Sections come out in the order of their first header: a repeated header adds its keys to the
    // earlier section, so "[A] [B] [A]" flattens as A's keys, then B's.
    for (const auto& s : f.sections) {
        for (const auto& k : s.keys)
            out.push_back(s.name + "|" + k.name + "=" + k.value + "@" + std::to_string(k.line));
        // An errorLine of 0 means the section has no error; the table shows that only a section's
        // first error is kept.
        if (s.errorLine != 0) out.push_back(s.name + "!" + std::to_string(s.errorLine) + ":" + s.error);
    }
    return out;
}

// One table row: the INI text and the strings it must flatten to, in Flatten's order.
struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
};

class IniLines : public ::testing::TestWithParam<Case> {};

// Each case parses its text and compares the flattened result, so both the order of keys and their
// line numbers are checked.
TEST_P(IniLines, Read) { EXPECT_EQ(Flatten(ParseIni(GetParam().text)), GetParam().want); }

// Keys before any header land in a section with an empty name, which flattens to "|a=1@1"; the
// lambda makes each case's name its test name, so names must stay unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ini, IniLines,
    ::testing::Values(
        Case{"Empty", "", {}},
        Case{"KeysAndSections", "a=1\n[S]\nb = 2\n[T]\nc=3", {"|a=1@1", "S|b=2@3", "T|c=3@5"}},
        Case{"IndentedKeyIsAKeyOfItsOwn",
             "[Log]\nLevel=error\n  Target=file\n\tMaxFileSize = 3\n",
             {"Log|Level=error@2", "Log|Target=file@3", "Log|MaxFileSize=3@4"}},
        Case{"CrLf",
             "[Log]\r\nLevel=error\r\n\r\nTarget=file\r\n",
             {"Log|Level=error@2", "Log|Target=file@4"}},
        Case{"ByteOrderMark", "\xEF\xBB\xBF[Log]\nLevel=error\n", {"Log|Level=error@2"}},
        Case{"ByteOrderMarkOnlyAtTheStart",
             "[Log]\n\xEF\xBB\xBFLevel=error\n",
             {"Log|\xEF\xBB\xBFLevel=error@2"}},
        Case{"NamesKeepTheirCase",
             "[log]\nlevel=1\n[Log]\nLevel=2\nLEVEL=3\n",
             {"log|level=1@2", "Log|Level=2@4", "Log|LEVEL=3@5"}},
        Case{"SectionNamedTwiceIsOne", "[A]\nx=1\n[B]\ny=2\n[A]\nx=3\n", {"A|x=1@2", "A|x=3@6", "B|y=2@4"}},
        Case{"Comments",
             "; c\n# c\n[S] ; c\nk = v ; c\nj = v#w\ni=v #w\nh=;x\n",
             {"S|k=v@4", "S|j=v#w@5", "S|i=v@6", "S|h=;x@7"}},
        Case{"BlanksInsideTheBrackets", "[ S ]\nk=v\n", {"S|k=v@2"}},
        Case{"ValueKeepsItsEqualsSigns", "[S]\nk = a=b = c\n", {"S|k=a=b = c@2"}},
        Case{"EmptyValue", "[S]\nk=\n", {"S|k=@2"}},
        Case{"ErrorsStayInTheirSection",
             "[A]\nbroken\nk=v\n[B]\n=v\n[C\n[D]x\n",
             {"A|k=v@3", "A!2:not a key=value line", "B!5:a value without a key"}},
        Case{"BrokenHeaderBelongsToTheSectionBefore",
             "[A]\n[B\nk=v\n",
             {"A|k=v@3", "A!2:section header without \"]\""}},
        Case{"TextAfterAHeader", "[A]x\n", {"!1:text after the section header"}},
        Case{"FirstErrorOfASectionCounts", "[A]\nx\ny\n", {"A!2:not a key=value line"}},
        Case{"NulBytesAreText", std::string("[S]\nk=a\0b\n", 10), {std::string("S|k=a\0b@2", 9)}},
        Case{"LoneCarriageReturnIsText", "[S]\nk=a\rb\n", {"S|k=a\rb@2"}},
        Case{"NoNewlineAtTheEnd", "[S]\nk=v", {"S|k=v@2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniLongLines, NoLengthLimitAndRightLineNumbers) {
    const std::string longValue(100000, 'v');
    const std::string longComment = "; " + std::string(100000, 'c') + " Level=info";
    const std::string text = "[Log]\n" + longComment + "\nTarget=" + longValue + "\nLevel=error\n" +
                             std::string(300, ' ') + "Other=x\nbroken\n";
    const IniFile f = ParseIni(text);
    const auto* log = f.Find("Log");
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(log->keys.size(), 3u);
    EXPECT_EQ(log->keys[0].name, "Target");
    EXPECT_EQ(log->keys[0].value, longValue);
    EXPECT_EQ(log->keys[0].line, 3);
    EXPECT_EQ(*log->Find("Level"), "error");
    EXPECT_EQ(log->keys[1].line, 4);
    EXPECT_EQ(*log->Find("Other"), "x");
    EXPECT_EQ(log->keys[2].line, 5);
    EXPECT_EQ(log->errorLine, 6);
}

// A repeated key keeps its last value, and section and key lookups both match case exactly,
// answering null for "K" and "s".
TEST(IniFind, LastValueWinsAndMissingNamesGiveNothing) {
    const IniFile f = ParseIni("[S]\nk=1\nk=2\n");
    ASSERT_NE(f.Find("S"), nullptr);
    EXPECT_EQ(*f.Find("S")->Find("k"), "2");
    EXPECT_EQ(f.Find("S")->Find("K"), nullptr);
    EXPECT_EQ(f.Find("s"), nullptr);
}

}  // namespace
