// Case-insensitive compare and search, byte predicates, hex conversions.
#include "swapi/xutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct CmpCase {
    const char* a;
    const char* b;
    int n;  // < 0: xstrcasecmp, else xstrncasecmp with n
    // The expected result is exactly -1, 0 or 1, not just its sign.
    int expect;
};

TEST(CaseCompare, Table)
{
    // NULL equals NULL and sorts before any string, even "". Only a-z fold, and they fold to upper
    // case: 'a' becomes 'A' (0x41), which is below '_' (0x5f). That is why "_" vs "a" gives 1. The
    // NULL rules apply before n is checked, so with n = 0 a NULL side still gives ±1.
    const CmpCase cases[] = {
        {nullptr, nullptr, -1, 0}, {nullptr, "", -1, -1}, {"", nullptr, -1, 1},
        {"abc", "ABC", -1, 0},     {"ab", "abc", -1, -1}, {"abc", "ab", -1, 1},
        {"_", "a", -1, 1},         {"a", "_", -1, -1},    {"\xe9", "\xc9", -1, 1},  // no fold outside a-z
        {"abcX", "ABCy", 3, 0},    {"abcX", "ABCy", 4, -1}, {nullptr, "a", 0, -1},
        {"a", nullptr, 0, 1},      {"a", "b", 0, 0},      {"a", "b", -5, -1},  // -5: plain compare
        {"ab", "abc", 2, 0},       {"ab", "abc", 3, -1},
    };
    for (const CmpCase& c : cases) {
        // A negative n selects xstrcasecmp, so the -5 row tests the plain compare. The
        // xstrncasecmp call with -5 is checked separately below.
        const int got = c.n < 0 ? xstrcasecmp(c.a, c.b) : xstrncasecmp(c.a, c.b, c.n);
        EXPECT_EQ(got, c.expect) << (c.a ? c.a : "NULL") << " / " << (c.b ? c.b : "NULL") << " n=" << c.n;
    }
    EXPECT_EQ(xstrncasecmp("a", "b", -5), 0);  // n <= 0 after the NULL rules
}

struct SearchCase {
    const char* text;
    const char* dir;
    const char* sub;
    // An offset of -1 means NULL is expected; any other value is the match position in text.
    long offset;  // -1: NULL expected
};

TEST(CaseSearch, Table)
{
    // The direction word matches regardless of case, and any other word gives NULL. An empty
    // needle matches at 0 from the left or at the end from the right ("abc" gives 3). Empty text
    // gives NULL from the left but 0 from the right. In "xAbab", left finds the match at 1 and
    // right finds the one at 3.
    const SearchCase cases[] = {
        {"a.JPG.jpg", "right", ".jpg", 5}, {"a.JPG.jpg", "left", ".jpg", 1},
        {"a.JPG.jpg", "RIGHT", ".JPG", 5}, {"a.JPG.jpg", "middle", ".jpg", -1},
        {"ab", "right", "abc", -1},        {"ab", "left", "abc", -1},
        {"abc", "left", "", 0},            {"", "left", "", -1},
        {"abc", "right", "", 3},           {"", "right", "", 0},
        {"xAbab", "left", "AB", 1},        {"xAbab", "right", "AB", 3},
        {"abc", "left", "abc", 0},         {"abc", "right", "abc", 0},
        {"abc", "left", "bd", -1},         {nullptr, "left", "a", -1},
        {"a", nullptr, "a", -1},           {"a", "left", nullptr, -1},
    };
    for (const SearchCase& c : cases) {
        const char* got = xstrcasestr(c.text, c.dir, c.sub);
        const std::string where = std::string(c.text ? c.text : "NULL") + " " + (c.dir ? c.dir : "NULL") + " " + (c.sub ? c.sub : "NULL");
        if (c.offset < 0)
            EXPECT_EQ(got, nullptr) << where;
        else
            EXPECT_EQ(got, c.text + c.offset) << where;
    }
    const char* path = "dir/Sub/file";
    // Searching from the right finds the last '/', at 7. Searching from the left for 's' finds 'S'
    // at 4, because the match ignores case.
    EXPECT_EQ(xstrcasechr(path, "right", '/'), path + 7);
    EXPECT_EQ(xstrcasechr(path, "left", 's'), path + 4);
    EXPECT_EQ(xstrcasechr(path, "left", '\\'), nullptr);
}

TEST(Predicates, Table)
{
    struct Case {
        const char* text;
        int isInt, isHex, isFloat;
    };
    // "" passes as int and hex but not as float. No sign or 0x prefix is accepted. A float needs
    // exactly one '.', and "." alone counts. "1e5" is hex only, because e is a hex digit.
    const Case cases[] = {
        {"", 1, 1, 0},       {"123", 1, 1, 0},     {"12a", 0, 1, 0},   {"0x1f", 0, 0, 0},
        {"-1", 0, 0, 0},     {"1.5", 0, 0, 1},     {".", 0, 0, 1},     {"1.2.3", 0, 0, 0},
        {"-1.5", 0, 0, 0},   {"1e5", 0, 1, 0},     {"aBcDeF", 0, 1, 0}, {"g", 0, 0, 0},
        {nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const char* name = c.text ? c.text : "NULL";
        EXPECT_EQ(xstrisint(c.text), c.isInt) << name;
        EXPECT_EQ(xstrishex(c.text), c.isHex) << name;
        EXPECT_EQ(xstrisfloat(c.text), c.isFloat) << name;
    }
}

TEST(Transforms, CaseCountAndReplace)
{
    char text[] = "aB_z\xe9Z";
    EXPECT_EQ(xstrtoupper(text), text);
    // Only ASCII letters change case. '_' and the byte 0xe9 stay as they are.
    EXPECT_STREQ(text, "AB_Z\xe9Z");
    EXPECT_EQ(xstrtolower(text), text);
    EXPECT_STREQ(text, "ab_z\xe9z");
    EXPECT_EQ(xstrtolower(nullptr), nullptr);
    EXPECT_EQ(xstrtoupper(nullptr), nullptr);

    EXPECT_EQ(xstrcharcnt("a.b.c", '.'), 2);
    EXPECT_EQ(xstrcharcnt("", '.'), 0);
    EXPECT_EQ(xstrcharcnt(nullptr, '.'), -1);
    EXPECT_EQ(xstrcharcnt("\xff\xff", 0xff), 2);  // compared with the unsigned byte

    char path[] = "a\\b\\c";
    // The return value is the number of characters replaced.
    EXPECT_EQ(xstrcharreplace(path, '\\', '/'), 2);
    EXPECT_STREQ(path, "a/b/c");
    EXPECT_EQ(xstrcharreplace(nullptr, 'a', 'b'), -1);
}

TEST(HexToBytes, Table)
{
    struct Case {
        const char* text;
        std::vector<unsigned char> bytes;
    };
    // A leading 0x or 0X is skipped. Pairs of hex digits form bytes, and a digit left single forms
    // a byte of its own ("1a2b3" ends in 0x03). Non-hex characters separate bytes and produce
    // nothing: "zz-FF-" gives only 0xff.
    const Case cases[] = {
        {"0x1A 0x2b", {0x1a, 0x2b}}, {"1a2b3", {0x1a, 0x2b, 0x03}}, {"a,b", {0x0a, 0x0b}},
        {"", {}},                    {"0x", {}},                    {"f", {0x0f}},
        {"10x5", {0x10, 0x05}},      {"0X0x", {}},                  {"zz-FF-", {0xff}},
    };
    for (const Case& c : cases) {
        unsigned char out[16];
        // The 0xee fill lets the check below spot any byte written past the returned count.
        memset(out, 0xee, sizeof out);
        const int n = xstrtohex(c.text, out);
        ASSERT_EQ(n, static_cast<int>(c.bytes.size())) << c.text;
        EXPECT_EQ(std::vector<unsigned char>(out, out + n), c.bytes) << c.text;
        EXPECT_EQ(out[n], 0xee) << c.text << ": wrote past its count";
    }
    unsigned char out[1];
    EXPECT_EQ(xstrtohex(nullptr, out), -1);
    EXPECT_EQ(xstrtohex("00", nullptr), -1);
}

TEST(HexToBytes, StopsAtTheLargestCountItReports)
{
    const std::string text(2 * 40000, 'a');
    std::vector<unsigned char> out(40000, 0);
    // 40000 "aa" pairs would make 40000 bytes, but conversion stops at 32767. out[32767] keeps its
    // zero.
    EXPECT_EQ(xstrtohex(text.c_str(), out.data()), 32767);
    EXPECT_EQ(out[32766], 0xaa);
    EXPECT_EQ(out[32767], 0);
}

TEST(BytesToHex, Table)
{
    struct Case {
        std::vector<unsigned char> data;
        const char* start;
        const char* prefix;
        const char* sep;
        int result;
        const char* text;
    };
    // The prefix goes before every byte and the separator only between bytes. Output is appended
    // after the start text. A prefix that is too long ("0xx") or empty data gives -1 and leaves
    // the text as it was.
    const Case cases[] = {
        {{0x0a, 0x1b, 0xff}, "", nullptr, nullptr, 3, "0a1bff"},
        {{0x01, 0xab}, "", "0x", " ", 2, "0x01 0xab"},
        {{0x01, 0xab}, "rx:", nullptr, "-", 2, "rx:01-ab"},  // appended to the text already there
        {{0x01, 0x02}, "", "0x", ", then ", 2, "0x01, then 0x02"},  // long separator kept whole
        {{0x7f}, "", "0x", " ", 1, "0x7f"},
        {{0x01}, "keep", "0xx", nullptr, -1, "keep"},
        {{}, "keep", nullptr, nullptr, -1, "keep"},
    };
    for (const Case& c : cases) {
        char text[64];
        // Seeding the buffer with start is what shows the appending, and shows that a refusal
        // leaves the text unchanged.
        strcpy(text, c.start);
        EXPECT_EQ(xstrfromhex(c.data.data(), static_cast<int>(c.data.size()), text, c.prefix, c.sep), c.result) << c.text;
        EXPECT_STREQ(text, c.text);
    }
    char text[8] = "";
    const unsigned char one = 1;
    EXPECT_EQ(xstrfromhex(nullptr, 1, text, nullptr, nullptr), -1);
    EXPECT_EQ(xstrfromhex(&one, 1, nullptr, nullptr, nullptr), -1);
    // A negative length is refused the same way as a null pointer.
    EXPECT_EQ(xstrfromhex(&one, -1, text, nullptr, nullptr), -1);
}

}  // namespace
