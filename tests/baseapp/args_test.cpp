/*
 * Table tests of the argument parser: each case puts its words behind a fixed program path, parses
 * them and checks one key's presence and value; CleanPath and JoinPath follow.
 */
#include <gtest/gtest.h>

#include "baseapp/args.h"
#include "baseapp/paths.h"

namespace {

// present and value are what IsArgsParam and GetArgsParamStr give for key; an absent key gives an
// empty value.
struct ArgsCase {
    std::vector<std::string> args;
    std::string key;
    bool present;
    std::string value;
};

class ArgsTable : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ArgsTable, KeyAndValue) {
    const auto& c = GetParam();
    std::vector<std::string> argv{"/opt/rtu/rtubase"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    baseapp::procArgsParam(argv);
    EXPECT_EQ(baseapp::IsArgsParam(c.key), c.present);
    EXPECT_EQ(baseapp::GetArgsParamStr(c.key), c.value);
    EXPECT_EQ(baseapp::ProgramPath(), "/opt/rtu/rtubase");
}

// A later repeat of a key wins, empty words are skipped, several words join with single spaces,
// any dash-led word is a key (even "-5"), and keys are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Options, ArgsTable,
    ::testing::Values(ArgsCase{{}, "-h", false, ""}, ArgsCase{{"-h"}, "-h", true, ""},
                      ArgsCase{{"-install", "boot"}, "-install", true, "boot"},
                      ArgsCase{{"-install", "boot", "x"}, "-install", true, "boot x"},
                      ArgsCase{{"-install", "", "boot"}, "-install", true, "boot"},
                      ArgsCase{{"-install", "other", "-install", "boot"}, "-install", true, "boot"},
                      ArgsCase{{"-install", "boot", "-install"}, "-install", true, ""},
                      ArgsCase{{"word", "-v"}, "-v", true, ""}, ArgsCase{{"word", "-v"}, "word", false, ""},
                      ArgsCase{{"-", "a"}, "-", true, "a"}, ArgsCase{{"--long", "x"}, "--long", true, "x"},
                      ArgsCase{{"-n", "-5"}, "-5", true, ""}, ArgsCase{{"-H"}, "-h", false, ""},
                      ArgsCase{{"-a", "one", "", "two"}, "-a", true, "one two"}));

TEST(CleanPath, Lexical) {
    // Purely lexical: ".." above the root stays "/", a relative path keeps unresolvable "..",
    // empty gives ".".
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b//c/", "/a/b/c"}, {"/..", "/"}, {"a/../..", ".."},
        {"", "."},             {"/", "/"},                {"./x", "x"}, {"/tmp/./app/./rtubase", "/tmp/app/rtubase"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(baseapp::CleanPath(in), want) << in;
    EXPECT_EQ(baseapp::JoinPath("/opt/rtu", "log"), "/opt/rtu/log");
}

}  // namespace
