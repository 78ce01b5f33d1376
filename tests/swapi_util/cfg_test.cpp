// Key=value records in a text buffer and in configuration files. Buffers are exact
// byte strings followed by a known number of spare NUL bytes and guard bytes.
#include "swapi/swcfg.h"

#include "swapi_util/tempdir.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using std::string;

// A text buffer of text + `spare` NULs, with guard bytes on both sides that no call
// may touch.
class TextBuffer {
public:
    // Lays out 16 guard bytes of 0xA5, the text, `spare` NULs and 16 more guards; for "a=1" with 4
    // spare the calls see a 7-byte buffer inside 39 bytes.
    TextBuffer(const string& text, int spare) : bytes_(kGuard, '\xa5')
    {
        bytes_ += text;
        bytes_.append(static_cast<size_t>(spare), '\0');
        length_ = static_cast<int>(text.size()) + spare;
        bytes_.append(kGuard, '\xa5');
    }
    // Callers get the first text byte and must stay within length(); a write past it lands on the
    // trailing guard and fails guardsIntact.
    char* data() { return bytes_.data() + kGuard; }
    int length() const { return length_; }
    // The buffer's bytes, spare NULs included.
    string all() const { return bytes_.substr(kGuard, static_cast<size_t>(length_)); }
    // The text: up to the last non-NUL byte.
    string text() const
    {
        // Only trailing NULs are dropped, so a NUL left inside the text or a stray byte in the
        // spare room shows up as a different string.
        string t = all();
        while (!t.empty() && t.back() == '\0')
            t.pop_back();
        return t;
    }
    bool guardsIntact() const
    {
        // The second substr runs from the end of the buffer to the end of the string, which is
        // exactly the trailing 16 guard bytes.
        return bytes_.substr(0, kGuard) == string(kGuard, '\xa5') &&
               bytes_.substr(kGuard + static_cast<size_t>(length_)) == string(kGuard, '\xa5');
    }

private:
    static constexpr size_t kGuard = 16;
    string bytes_;
    int length_ = 0;
};

struct GetCase {
    string text;
    // 0 is used for records ending in "\n" or "\r\n"; with '=', a letter or a digit as separator
    // every call below fails.
    char sep;
    const char* name;   // searched (value read) when not NULL
    const char* value;  // searched (name read) when name is NULL
    const char* expect; // NULL: no result
};

// The cases fix the reading rules: names and values compare without regard to case, blanks around
// both are trimmed, '#' at a record's start or '//' after its blanks makes a comment, the first
// '=' splits, the first match wins and a value must match whole.
TEST(FieldRead, Table)
{
    const GetCase cases[] = {
        {"Level = 3", 0, "level", nullptr, "3"},
        {"  level=3", 0, "level", nullptr, "3"},
        {"LEVEL   =3   ", 0, "level", nullptr, "3"},
        {"Levels=3", 0, "level", nullptr, nullptr},
        {"# level=3", 0, "level", nullptr, nullptr},
        {"  // level=3\nlevel=4", 0, "level", nullptr, "4"},
        {"level 3", 0, "level", nullptr, nullptr},
        {"a=1;b=2", ';', "a", nullptr, "1"},
        {"a=1;b=2", ';', nullptr, "2", "b"},
        {"a=1\r\nb= 2 \r\nc=3", '\n', nullptr, "2", "b"},
        {"a=1\r\nb=2\r\n", 0, "b", nullptr, "2"},          // '\r' is a blank
        {"k=v # note", 0, "k", nullptr, "v # note"},        // a late '#' is data
        {"k=v=w", 0, "k", nullptr, "v=w"},                  // the first '=' splits
        {"x=1\nx=2", 0, "x", nullptr, "1"},                 // first match wins
        {"k=\nj=1", 0, "k", nullptr, ""},
        {"=5", 0, nullptr, "5", ""},                        // empty name
        {"a=1&b=22&c=2", '&', nullptr, "2", "c"},           // '22' is not '2'
        {"A=Yes", 0, nullptr, "yes", "A"},
        {"a=1", '=', "a", nullptr, nullptr},                // '=' is no separator
        {"a=1", 'x', "a", nullptr, nullptr},
        {"a=1", '7', "a", nullptr, nullptr},
        {"a=1;b=2", ';', "b;", nullptr, nullptr},           // separator in the name
        {"a=1", 0, "a=", nullptr, nullptr},                 // '=' in the name
    };
    for (const GetCase& c : cases) {
        TextBuffer buf(c.text, 4);
        char out[32];
        // The sentinel shows that a failed lookup leaves the destination unwritten.
        strcpy(out, "untouched");
        // A non-null name asks for its value; otherwise the value is the key and the name is read
        // back. On success the destination pointer itself is returned.
        const char* got = c.name ? sw_str_getFieldValue(buf.data(), buf.length(), c.sep, c.name, out, sizeof out)
                                 : sw_str_getFieldName(buf.data(), buf.length(), c.sep, out, sizeof out, c.value);
        const string where = "'" + c.text + "' " + (c.name ? c.name : "") + "/" + (c.value ? c.value : "");
        if (c.expect == nullptr) {
            EXPECT_EQ(got, nullptr) << where;
            EXPECT_STREQ(out, "untouched") << where;
        } else {
            EXPECT_EQ(got, out) << where;
            EXPECT_STREQ(out, c.expect) << where;
        }
        // Reads must leave the buffer as it was: the text without its spare NULs, and both guards.
        EXPECT_EQ(buf.text(), c.text) << where;
        EXPECT_TRUE(buf.guardsIntact()) << where;
    }
}

TEST(FieldRead, DestinationMustHoldTheTerminator)
{
    TextBuffer buf("key = value", 0);
    char out[6];
    // "value" is five characters, so a size of 5 leaves no byte for the terminator and the read
    // fails rather than truncating; 6 is the least that works, as 4 is for "key".
    EXPECT_EQ(sw_str_getFieldValue(buf.data(), buf.length(), 0, "key", out, 5), nullptr);
    EXPECT_EQ(sw_str_getFieldValue(buf.data(), buf.length(), 0, "key", out, 6), out);
    EXPECT_STREQ(out, "value");
    EXPECT_EQ(sw_str_getFieldName(buf.data(), buf.length(), 0, out, 3, "value"), nullptr);
    EXPECT_EQ(sw_str_getFieldName(buf.data(), buf.length(), 0, out, 4, "value"), out);
    EXPECT_STREQ(out, "key");
    EXPECT_EQ(sw_str_getFieldValue(buf.data(), buf.length(), 0, "key", out, 0), nullptr);
}

TEST(FieldFind, PositionsOfTheRecord)
{
    // Offsets in "a=1\r\n  b = 2\r\nc=3": the blanks are at 5 and 6, b at 7, its '=' at 9, its
    // '\n' at 13, c at 14, and the text ends at 17 with 3 NULs after it.
    TextBuffer buf("a=1\r\n  b = 2\r\nc=3", 3);
    int start = -1, equal = -1, end = -1;
    ASSERT_EQ(sw_str_findField(buf.data(), buf.length(), 0, "B", nullptr, &start, &equal, &end), 1);
    EXPECT_EQ(start, 5);  // leading blanks belong to the record
    EXPECT_EQ(equal, 9);
    EXPECT_EQ(end, 13);   // its separator
    // The last record has no separator, so its end is the text length, 17, not the buffer length
    // of 20.
    ASSERT_EQ(sw_str_findField(buf.data(), buf.length(), 0, nullptr, "3", &start, &equal, &end), 1);
    EXPECT_EQ(start, 14);
    EXPECT_EQ(end, 17);   // just past the last non-NUL byte
    EXPECT_EQ(sw_str_findField(buf.data(), buf.length(), 0, "b", "3", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sw_str_findField(buf.data(), buf.length(), 0, nullptr, nullptr, &start, &equal, &end), 0);
    EXPECT_EQ(sw_str_findField(nullptr, 4, 0, "a", nullptr, &start, &equal, &end), 0);
    EXPECT_EQ(sw_str_findField(buf.data(), 0, 0, "a", nullptr, &start, &equal, &end), 0);
}

struct SetCase {
    string text;
    // NUL bytes after the text; the length passed on is text length plus this.
    int spare;
    char sep;
    int mode;  // 0 by name, 1 by value
    const char* name;
    const char* value;
    // Nonzero lets a missing record be added at the end; with 0 a missing record makes the call
    // fail.
    int append;
    // 1 when written, 0 when refused with the buffer untouched.
    int result;
    string expect;  // the whole buffer afterwards (text and spare)
    // Change in text length, checked only when the call succeeds; on a refusal the preset 12345
    // must survive.
    int delta;
};

TEST(FieldSet, Table)
{
    // Built with string(2, '\0') because a "\0\0" literal would convert to an empty string.
    const string n2(2, '\0');
    // Worked sizes: "a=1" with 6 spare is a 9-byte buffer; appending c=3 adds "\r\nc=3", five
    // bytes, leaving one NUL and a delta of 5, while 4 spare bytes cannot take those five.
    // Replacing "  A = long value " (17 bytes) writes "a=s" with the given name and no blanks:
    // delta -14, and the 14 freed bytes become NULs.
    const SetCase cases[] = {
        {"a=1\r\nb=2", 2, 0, 0, "a", "xyz", 0, 1, "a=xyz\r\nb=2", 2},
        {"a=1\r\nb=2", 1, 0, 0, "a", "xyz", 0, 0, "a=1\r\nb=2" + string(1, '\0'), 0},
        {"a=1", 6, 0, 0, "c", "3", 1, 1, "a=1\r\nc=3" + string(1, '\0'), 5},
        {"a=1", 6, 0, 0, "c", "3", 0, 0, "a=1" + string(6, '\0'), 0},
        {"a=1", 4, 0, 0, "c", "3", 1, 0, "a=1" + string(4, '\0'), 0},      // append needs 5
        {"a=1\r\n", 4, 0, 0, "c", "3", 1, 1, "a=1\r\nc=3" + string(1, '\0'), 3},  // after the separator
        {"", 5, 0, 0, "k", "v", 1, 1, "k=v" + n2, 3},                          // empty text
        {"", 3, 0, 0, "k", "v", 1, 0, string(3, '\0'), 0},                     // spare is length - 1
        {"a=1", 1, 0, 0, "c", "3", 1, 0, "a=1" + string(1, '\0'), 0},          // one spare byte: never appends
        {"  A = long value \r\nb=2", 0, 0, 0, "a", "s", 0, 1, "a=s\r\nb=2" + string(14, '\0'), -14},
        {"x=1;y=2", 0, ';', 1, "z", "2", 0, 1, "x=1;z=2", 0},                  // found by value
        {"x=1;y=2", 4, ';', 0, "z", "9", 1, 1, "x=1;y=2;z=9", 4},
        {"k=v", 0, 0, 0, "k", "w", 0, 1, "k=w", 0},
        {"k=v", 4, 0, 2, "k", "w", 0, 0, "k=v" + string(4, '\0'), 0},          // unknown mode
        {"k=v", 4, 0, 0, "k", "w;", 0, 1, "k=w;" + string(3, '\0'), 1},        // ';' is fine with '\n'
        {"k=v", 4, ';', 0, "k", "w;", 0, 0, "k=v" + string(4, '\0'), 0},
        {"k=v", 4, 0, 0, "k", "a=b", 0, 0, "k=v" + string(4, '\0'), 0},
        {"k=v", 4, 'A', 0, "k", "w", 0, 0, "k=v" + string(4, '\0'), 0},
    };
    for (const SetCase& c : cases) {
        TextBuffer buf(c.text, c.spare);
        // Preset to a value no call returns, so the check below can tell whether the call wrote
        // it.
        int delta = 12345;
        // Modes 0 and 1 go through the by-name and by-value calls; any other mode is passed as it
        // is to sw_str_setField, where 2 is refused.
        const int got = c.mode == 0 ? sw_str_setFieldValue(buf.data(), buf.length(), c.sep, c.name, c.value, c.append, &delta)
                      : c.mode == 1 ? sw_str_setFieldName(buf.data(), buf.length(), c.sep, c.name, c.value, c.append, &delta)
                                    : sw_str_setField(buf.data(), buf.length(), c.sep, c.name, c.value, c.mode, c.append, &delta);
        const string where = "'" + c.text + "' +" + std::to_string(c.spare) + " " + c.name + "=" + c.value;
        EXPECT_EQ(got, c.result) << where;
        // The whole buffer is compared, so bytes freed by a shorter record must be NUL, not
        // leftover text.
        EXPECT_EQ(buf.all(), c.expect) << where;
        EXPECT_EQ(delta, c.result ? c.delta : 12345) << where;
        EXPECT_TRUE(buf.guardsIntact()) << where;
    }
}

TEST(FieldSet, NullDeltaAndNullArguments)
{
    TextBuffer buf("a=1", 4);
    // A null delta pointer is accepted: "a=1" becomes "a=22", using one of the 4 spare bytes.
    EXPECT_EQ(sw_str_setFieldValue(buf.data(), buf.length(), 0, "a", "22", 0, nullptr), 1);
    EXPECT_EQ(buf.text(), "a=22");
    // A null name, a null value, a null buffer and a negative length are each refused, and the
    // text stays "a=22".
    EXPECT_EQ(sw_str_setFieldValue(buf.data(), buf.length(), 0, nullptr, "1", 1, nullptr), 0);
    EXPECT_EQ(sw_str_setFieldValue(buf.data(), buf.length(), 0, "a", nullptr, 1, nullptr), 0);
    EXPECT_EQ(sw_str_setFieldValue(nullptr, 4, 0, "a", "1", 1, nullptr), 0);
    EXPECT_EQ(sw_str_setFieldValue(buf.data(), -1, 0, "a", "1", 1, nullptr), 0);
    EXPECT_EQ(buf.text(), "a=22");
}

struct DelCase {
    string text;
    char sep;
    const char* name;
    const char* value;
    int result;
    string expect;  // the text afterwards
    int delta;      // 12345: not written
};

TEST(FieldDelete, Table)
{
    // A name matching no record still returns 1 but leaves delta unwritten; deleting "b=2" takes
    // its "\r\n" too (delta -5), while deleting the last record "c=3" removes only its 3 bytes.
    const DelCase cases[] = {
        {"a=1\r\nb=2\r\nc=3", 0, "b", nullptr, 1, "a=1\r\nc=3", -5},
        {"a=1\r\nb=2\r\nc=3", 0, "x", nullptr, 1, "a=1\r\nb=2\r\nc=3", 12345},
        {"a=1\r\nc=3", 0, "c", nullptr, 1, "a=1\r\n", -3},      // the line end before it stays
        {"a=1\r\nc=3", 0, nullptr, "1", 1, "c=3", -5},
        {"a=1;b=2;c=3", ';', nullptr, "2", 1, "a=1;c=3", -4},
        {"# b=2\nb=2", 0, "b", nullptr, 1, "# b=2\n", -3},     // comments never match
        {"a=1", 0, "a=", nullptr, 0, "a=1", 12345},
        {"a=1", '9', "a", nullptr, 0, "a=1", 12345},
    };
    for (const DelCase& c : cases) {
        TextBuffer buf(c.text, 2);
        int delta = 12345;
        const int got = c.name ? sw_str_delFieldByName(buf.data(), buf.length(), c.sep, c.name, &delta)
                               : sw_str_delFieldByValue(buf.data(), buf.length(), c.sep, c.value, &delta);
        const string where = "'" + c.text + "' " + (c.name ? c.name : "") + "/" + (c.value ? c.value : "");
        EXPECT_EQ(got, c.result) << where;
        EXPECT_EQ(buf.text(), c.expect) << where;
        // The freed bytes must be NUL: the whole buffer equals the new text padded with NULs to
        // its length.
        EXPECT_EQ(buf.all(), c.expect + string(static_cast<size_t>(buf.length()) - c.expect.size(), '\0')) << where;
        EXPECT_EQ(delta, c.delta) << where;
        EXPECT_TRUE(buf.guardsIntact()) << where;
    }
    TextBuffer buf("a=1", 0);
    // Neither a name nor a value gives 0, even with no delta pointer.
    EXPECT_EQ(sw_str_delFieldByName(buf.data(), buf.length(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(sw_str_delFieldByValue(buf.data(), buf.length(), 0, nullptr, nullptr), 0);
}

using CfgFile = TempDir;

// On a missing file a new section is written as "\r\n", the header, "\r\n", then the record; a
// later record of the same section follows the last one after "\r\n". Mode names, headers and
// record names match without regard to case.
TEST_F(CfgFile, SetBuildsSectionsAndRecordsByteForByte)
{
    const string f = P("c.ini");
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), "[A]", "SetFieldValue", "k", "v", 1), 1);
    EXPECT_EQ(Read("c.ini"), "\r\n[A]\r\nk=v");
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), "[A]", "setfieldvalue", "j", "w", 1), 1);
    EXPECT_EQ(Read("c.ini"), "\r\n[A]\r\nk=v\r\nj=w");
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), "[B]", "SetFieldValue", "k", "z", 1), 1);
    EXPECT_EQ(Read("c.ini"), "\r\n[A]\r\nk=v\r\nj=w\r\n[B]\r\nk=z");
    // A record of an earlier section is replaced where it stands.
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), "[a]", "SetFieldValue", "J", "long", 0), 1);
    // The replaced record takes the name as given, "J", and grows from "j=w" to "J=long" in place,
    // still ahead of [B].
    EXPECT_EQ(Read("c.ini"), "\r\n[A]\r\nk=v\r\nJ=long\r\n[B]\r\nk=z");
    // SetFieldName looks up by value: the record valued "v" under [A], k=v, is renamed to "first".
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), "[A]", "SetFieldName", "first", "v", 0), 1);
    EXPECT_EQ(Read("c.ini"), "\r\n[A]\r\nfirst=v\r\nJ=long\r\n[B]\r\nk=z");
}

TEST_F(CfgFile, SetWithoutSection)
{
    const string f = P("plain.ini");
    // Without a section the record is written on its own, with no leading line end.
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), nullptr, "SetFieldValue", "k", "v", 1), 1);
    EXPECT_EQ(Read("plain.ini"), "k=v");
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), nullptr, "SetFieldValue", "k", "value", 0), 1);
    EXPECT_EQ(Read("plain.ini"), "k=value");
}

TEST_F(CfgFile, SetRefusalsLeaveTheFile)
{
    Write("c.ini", "a=1\n");
    const string f = P("c.ini");
    // 188 characters is the longest header that succeeds below; 189 is refused even with append
    // on.
    const string section189(189, 's');
    const string section188(188, 's');
    const string long192(96, 'n');
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), "[X]", "SetFieldValue", "k", "v", 0), 0);  // no section, no append
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), section189.c_str(), "SetFieldValue", "k", "v", 1), 0);
    // A 97-character name, '=' and a 96-character value make 194 bytes, refused even with no
    // header.
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), nullptr, "SetFieldValue", (long192 + "x").c_str(), long192.c_str(), 1), 0);
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), nullptr, "PutFieldValue", "k", "v", 1), 0);
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), nullptr, "SetFieldValue", "k", "v", 0), 0);  // missing, no append
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), nullptr, "SetFieldValue", "k=", "v", 1), 0);
    EXPECT_EQ(sw_file_setCfgString(nullptr, nullptr, "SetFieldValue", "k", "v", 1), 0);
    EXPECT_EQ(Read("c.ini"), "a=1\n");
    // The largest header leaves 192 spare bytes: a 193-byte record does not fit, a
    // 192-byte one does.
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), section188.c_str(), "SetFieldValue", long192.c_str(), long192.c_str(), 1), 0);
    EXPECT_EQ(Read("c.ini"), "a=1\n");
    const string value95(95, 'v');
    // 96 + 1 + 95 = 192 bytes; with a 96-character value the record was 193 and refused.
    EXPECT_EQ(sw_file_setCfgString(f.c_str(), section188.c_str(), "SetFieldValue", long192.c_str(), value95.c_str(), 1), 1);
    // The file's own "a=1\n" is kept as it is and the new section follows it, starting with
    // "\r\n".
    EXPECT_EQ(Read("c.ini"), "a=1\n\r\n" + section188 + "\r\n" + long192 + "=" + value95);
}

TEST_F(CfgFile, NulBytesAtTheEndOfTheFileAreSpareRoom)
{
    // The record goes in after "a=1" and the 40 NULs still follow it, so the file grows by the
    // five bytes of "\r\nk=v".
    Write("z.ini", "a=1" + string(40, '\0'));
    EXPECT_EQ(sw_file_setCfgString(P("z.ini").c_str(), nullptr, "SetFieldValue", "k", "v", 1), 1);
    EXPECT_EQ(Read("z.ini"), "a=1\r\nk=v" + string(40, '\0'));
}

TEST_F(CfgFile, GetReadsBelowTheFirstOccurrenceOfTheSection)
{
    // [B] first appears inside the comment line, so a [B] lookup starts there and finds [A]'s k=a
    // before the real [B]; " Alpha " is read back trimmed.
    Write("c.ini", "k=top\r\n# see [B] below\r\n[A]\r\nk=a\r\nname = Alpha \r\n[B]\r\nk=b\r\n");
    const string f = P("c.ini");
    struct Case {
        const char* section;
        const char* mode;
        const char* name;
        const char* value;
        const char* expect;
    } cases[] = {
        {nullptr, "GetFieldValue", "k", nullptr, "top"},
        {"[A]", "GetFieldValue", "k", nullptr, "a"},
        {"[a]", "getfieldvalue", "NAME", nullptr, "Alpha"},
        {"[B]", "GetFieldValue", "k", nullptr, "a"},   // found in the comment, before [A]
        {"[A]", "GetFieldName", nullptr, "alpha", "name"},
        {"[C]", "GetFieldValue", "k", nullptr, nullptr},
        {nullptr, "GetValue", "k", nullptr, nullptr},
        {nullptr, "GetFieldValue", "missing", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The given key is copied into one 32-byte buffer and the result is read into the other,
        // whose size is the last argument.
        char name[32] = "", value[32] = "";
        if (c.name)
            strcpy(name, c.name);
        if (c.value)
            strcpy(value, c.value);
        const bool wantsName = c.name == nullptr;
        char* got = sw_file_getCfgString(f.c_str(), c.section, c.mode, name, value, 32);
        const string where = string(c.section ? c.section : "NULL") + " " + c.mode;
        if (c.expect == nullptr) {
            EXPECT_EQ(got, nullptr) << where;
        } else {
            EXPECT_EQ(got, wantsName ? name : value) << where;
            EXPECT_STREQ(wantsName ? name : value, c.expect) << where;
        }
    }
    char name[8] = "k", value[8];
    // A zero size, a null value buffer or a null mode each give NULL.
    EXPECT_EQ(sw_file_getCfgString(f.c_str(), nullptr, "GetFieldValue", name, value, 0), nullptr);
    EXPECT_EQ(sw_file_getCfgString(f.c_str(), nullptr, "GetFieldValue", name, nullptr, 8), nullptr);
    EXPECT_EQ(sw_file_getCfgString(f.c_str(), nullptr, nullptr, name, value, 8), nullptr);
}

TEST_F(CfgFile, EmptyAndMissingFiles)
{
    Write("empty.ini", "");
    char name[8] = "k", value[8];
    EXPECT_EQ(sw_file_getCfgString(P("empty.ini").c_str(), nullptr, "GetFieldValue", name, value, 8), nullptr);
    EXPECT_EQ(sw_file_getCfgString(P("none.ini").c_str(), nullptr, "GetFieldValue", name, value, 8), nullptr);
    // Deleting from an empty file succeeds with nothing to remove, but a missing file fails and is
    // not created.
    EXPECT_EQ(sw_file_delCfgString(P("empty.ini").c_str(), nullptr, "DelFieldByName", "k", nullptr), 1);
    EXPECT_EQ(sw_file_delCfgString(P("none.ini").c_str(), nullptr, "DelFieldByName", "k", nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(P("none.ini")));
}

TEST_F(CfgFile, DeleteByNameAndByValue)
{
    Write("c.ini", "\r\n[A]\r\nk=v\r\nj=w\r\n[B]\r\nk=z");
    const string f = P("c.ini");
    // "K" removes k=z whatever its case; the "\r\n" before it stays.
    EXPECT_EQ(sw_file_delCfgString(f.c_str(), "[B]", "DelFieldByName", "K", nullptr), 1);
    EXPECT_EQ(Read("c.ini"), "\r\n[A]\r\nk=v\r\nj=w\r\n[B]\r\n");
    EXPECT_EQ(sw_file_delCfgString(f.c_str(), "[A]", "delfieldbyvalue", nullptr, "W"), 1);
    EXPECT_EQ(Read("c.ini"), "\r\n[A]\r\nk=v\r\n[B]\r\n");
    // A missing section or a missing name returns 1 with the file unchanged.
    EXPECT_EQ(sw_file_delCfgString(f.c_str(), "[C]", "DelFieldByName", "k", nullptr), 1);  // no section: nothing to do
    EXPECT_EQ(sw_file_delCfgString(f.c_str(), nullptr, "DelFieldByName", "missing", nullptr), 1);
    EXPECT_EQ(Read("c.ini"), "\r\n[A]\r\nk=v\r\n[B]\r\n");
    // An unknown mode, or a mode without its key, is refused.
    EXPECT_EQ(sw_file_delCfgString(f.c_str(), nullptr, "RemoveField", "k", nullptr), 0);
    EXPECT_EQ(sw_file_delCfgString(f.c_str(), nullptr, "DelFieldByValue", "k", nullptr), 0);  // no value given
    EXPECT_EQ(sw_file_delCfgString(f.c_str(), nullptr, "DelFieldByName", nullptr, nullptr), 0);
    EXPECT_EQ(Read("c.ini"), "\r\n[A]\r\nk=v\r\n[B]\r\n");
}

}  // namespace
