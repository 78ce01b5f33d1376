/*
 * Tests how LoadLogConfig turns a config.ini into a LogConfig and what it writes to its report
 * stream. Each load writes the text into a temporary directory, hands LoadLogConfig an in-memory
 * stream and compares the fields with the captured report. A table covers the defaults (Trace,
 * Target 2, numbers 0, compression on) and how words and numbers are read; separate tests cover a
 * broken line inside [Log], the 1 MiB size cap, paths that are not regular files, and the level
 * and target word helpers.
 */
#include "baseapp/log_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/child.h"

namespace {

using baseapp::Level;
using baseapp::LogConfig;

// One row of the settings table; target is the number Target must hold, 2 for console, 4 for file
// and 6 for all, as the rows and the TargetFromString check show.
struct ConfigCase {
    const char* name;
    std::optional<std::string> text;  // none: no file at all
    Level level;
    uint32_t target;
    int32_t maxSize, maxAge, maxBackups;
    bool compress;
};

// Lets gtest print a failing row as its name instead of a dump of its bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

// The text is written only when given, so a missing file is a real case; reusing a directory
// overwrites the previous file.
LogConfig load(const testutil::TempDir& dir, const std::optional<std::string>& text, std::string* report) {
    const std::string path = dir / "config.ini";
    if (text) testutil::WriteFile(path, *text);
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    LogConfig cfg = baseapp::LoadLogConfig(path, out);
    // The stream is closed before buf and len are read, since open_memstream updates them only on
    // a flush or close; the buffer then belongs to the caller, who frees it.
    std::fclose(out);
    *report = std::string(buf, len);
    std::free(buf);
    return cfg;
}

class ConfigTable : public ::testing::TestWithParam<ConfigCase> {};

// Every row must leave the report empty: errors in other sections, unknown words, bad numbers and
// a missing file are not reported.
TEST_P(ConfigTable, Settings) {
    const auto& c = GetParam();
    testutil::TempDir dir;
    std::string report;
    LogConfig cfg = load(dir, c.text, &report);
    EXPECT_EQ(cfg.Level, c.level);
    EXPECT_EQ(cfg.Target, c.target);
    EXPECT_EQ(cfg.MaxSize, c.maxSize);
    EXPECT_EQ(cfg.MaxAge, c.maxAge);
    EXPECT_EQ(cfg.MaxBackups, c.maxBackups);
    EXPECT_EQ(cfg.Compress, c.compress);
    EXPECT_EQ(report, "");
}

// Trace is what a missing file, section or Level key gives; a Level word that is not recognised
// gives Info instead, as WarningIsInfo and NumberIsInfo show.
constexpr Level T = Level::Trace;

// Only "[Log]" and exact key names count, and the last repeat wins. Numbers take plain decimal
// within int32: "1x", "", "0x10" and 99999999999 leave 0 while -5 is kept, and one bad number does
// not spoil the next. Compression turns off for "off" and "FALSE" but not for "oFF" or "nope". An
// unknown or empty Target word gives 0.
INSTANTIATE_TEST_SUITE_P(
    Log, ConfigTable,
    ::testing::Values(
        ConfigCase{"NoFile", std::nullopt, T, 2, 0, 0, 0, true},
        ConfigCase{"NoSection", "[Other]\nLevel=error\n", T, 2, 0, 0, 0, true},
        ConfigCase{"NotIni", "\x01\x02 garbage without structure\n", T, 2, 0, 0, 0, true},
        ConfigCase{"LowerCaseSection", "[log]\nLevel=error\n", T, 2, 0, 0, 0, true},
        ConfigCase{"LowerCaseKey", "[Log]\nlevel=error\ntarget=file\n", T, 2, 0, 0, 0, true},
        ConfigCase{"WarnCapitals", "[Log]\nLevel=WARN\n", Level::Warn, 2, 0, 0, 0, true},
        ConfigCase{"WarningIsInfo", "[Log]\nLevel=warning\n", Level::Info, 2, 0, 0, 0, true},
        ConfigCase{"NumberIsInfo", "[Log]\nLevel=5\n", Level::Info, 2, 0, 0, 0, true},
        ConfigCase{"Panic", "[Log]\nLevel=Panic\n", Level::Panic, 2, 0, 0, 0, true},
        ConfigCase{"Debug", "[Log]\nLevel=debug\n", Level::Debug, 2, 0, 0, 0, true},
        ConfigCase{"FileCapital", "[Log]\nTarget=File\n", T, 4, 0, 0, 0, true},
        ConfigCase{"All", "[Log]\nTarget=ALL\n", T, 6, 0, 0, 0, true},
        ConfigCase{"TargetOther", "[Log]\nTarget=syslog\n", T, 0, 0, 0, 0, true},
        ConfigCase{"TargetEmpty", "[Log]\nTarget=\n", T, 0, 0, 0, 0, true},
        ConfigCase{"Numbers", "[Log]\nMaxFileSize=1\nMaxReserveDays=7\nMaxBackupFileCnts=3\n", T, 2, 1, 7, 3, true},
        ConfigCase{"BadNumbers", "[Log]\nMaxFileSize=1x\nMaxReserveDays=\nMaxBackupFileCnts=0x10\n", T, 2, 0, 0, 0, true},
        ConfigCase{"HugeNumber", "[Log]\nMaxFileSize=99999999999\nMaxReserveDays=2\n", T, 2, 0, 2, 0, true},
        ConfigCase{"NegativeNumber", "[Log]\nMaxFileSize=-5\n", T, 2, -5, 0, 0, true},
        ConfigCase{"CompressOff", "[Log]\nIsCompress=off\n", T, 2, 0, 0, 0, false},
        ConfigCase{"CompressFalse", "[Log]\nIsCompress=FALSE\n", T, 2, 0, 0, 0, false},
        ConfigCase{"CompressBadWord", "[Log]\nIsCompress=nope\n", T, 2, 0, 0, 0, true},
        ConfigCase{"CompressMixedCase", "[Log]\nIsCompress=oFF\n", T, 2, 0, 0, 0, true},
        ConfigCase{"RepeatedKeyLastWins", "[Log]\nLevel=error\nLevel=info\n", Level::Info, 2, 0, 0, 0, true},
        ConfigCase{"Spaces", "[Log]\n  Level = debug  \nTarget = all\n", Level::Debug, 6, 0, 0, 0, true},
        ConfigCase{"ErrorElsewhere", "[Other]\nthis line is broken\n[Log]\nLevel=error\n", Level::Error, 2, 0,
                   0, 0, true},
        // A hand-edited file: indentation, Windows line ends, a byte order mark, names
        // that differ only in case, and lines of any length.
        ConfigCase{"IndentedKeys", "[Log]\nLevel=error\n  Target=file\n\tMaxFileSize=3\n", Level::Error, 4, 3,
                   0, 0, true},
        ConfigCase{"CrLf", "[Log]\r\nLevel=error\r\nTarget=file\r\nIsCompress=off\r\n", Level::Error, 4, 0, 0,
                   0, false},
        ConfigCase{"ByteOrderMark", "\xEF\xBB\xBF[Log]\nLevel=error\n", Level::Error, 2, 0, 0, 0, true},
        ConfigCase{"CaseOnlyDiffers", "[log]\nLevel=error\n[Log]\nlevel=debug\nLevel=warn\nLEVEL=trace\n",
                   Level::Warn, 2, 0, 0, 0, true},
        ConfigCase{"CommentWithAKeyAt200Bytes",
                   "[Log]\nLevel=error\n;" + std::string(198, 'x') + "Level=info\n", Level::Error, 2, 0, 0, 0,
                   true},
        ConfigCase{"LongComment",
                   "[Log]\nLevel=error\n; " + std::string(100000, 'c') + " Level=info\nTarget=file\n",
                   Level::Error, 4, 0, 0, 0, true},
        ConfigCase{"LongValue", "[Log]\nTarget=" + std::string(100000, ' ') + "file\nLevel=error\n",
                   Level::Error, 4, 0, 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A non-key line inside [Log] is reported once with its line number; the word settings Level and
// Target are still read.
TEST(ConfigMapping, BrokenLineInsideLogIsReportedAndWordsStillRead) {
    testutil::TempDir dir;
    std::string report;
    LogConfig cfg = load(dir, "[Log]\nLevel=error\nMaxFileSize=3\nthis is not a setting\nTarget=file\n", &report);
    EXPECT_EQ(report, "Failed to load the \"[Log]\" section data from the \"" + (dir / "config.ini") +
                          "\" file: line 4: not a key=value line\n");
    EXPECT_EQ(cfg.Level, Level::Error);
    EXPECT_EQ(cfg.Target, 4u);
    EXPECT_EQ(cfg.MaxSize, 0);  // the mapping failed as a whole
}

TEST(ConfigMapping, ErrorNamesItsOwnLineAfterLongLines) {
    testutil::TempDir dir;
    std::string report;
    load(dir, "[Log]\n; " + std::string(1000, 'c') + "\nTarget=" + std::string(1000, ' ') + "file\nbroken\n",
         &report);
    EXPECT_EQ(report, "Failed to load the \"[Log]\" section data from the \"" + (dir / "config.ini") +
                          "\" file: line 4: not a key=value line\n");
}

// The config file padded with comment lines to exactly `size` bytes.
std::string configOfSize(size_t size) {
    // Worked example for 1 << 20: the head is 18 bytes, leaving 1048558; 5242 comment lines of 200
    // bytes bring the room to 158, which one run of 158 semicolons fills, giving exactly 1048576
    // bytes.
    std::string text = "[Log]\nLevel=debug\n";
    while (text.size() < size) {
        const size_t room = size - text.size();
        // With 200 bytes of room or less, the rest becomes one run of semicolons with no newline,
        // still a comment line, so the text never overshoots the size.
        text += room > 200 ? "; " + std::string(197, 'p') + "\n" : std::string(room, ';');
    }
    return text;
}

TEST(ConfigFile, SizeUpToOneMebibyteIsRead) {
    testutil::TempDir dir;
    std::string report;
    LogConfig cfg = load(dir, configOfSize(1 << 20), &report);
    EXPECT_EQ(cfg.Level, Level::Debug);
    EXPECT_EQ(report, "");

    // One byte over the cap and nothing is read: the level falls back to Trace and the report
    // names the limit.
    cfg = load(dir, configOfSize((1 << 20) + 1), &report);
    EXPECT_EQ(cfg.Level, Level::Trace);
    EXPECT_EQ(report, "Failed to load the \"[Log]\" section data from the \"" + (dir / "config.ini") +
                          "\" file: larger than 1048576 bytes\n");
}

// LoadLogConfig run on a thread of its own, so a reader that never returns fails the
// test instead of hanging it (the thread is then left behind).
struct Loaded {
    bool returned = false;
    LogConfig cfg;
    std::string report;
};

Loaded loadWithin(const std::string& path, std::chrono::seconds limit) {
    // The thread is detached and may outlive this call, so it holds the promise through a shared
    // pointer and copies path instead of referring to the caller's.
    auto done = std::make_shared<std::promise<Loaded>>();
    auto result = done->get_future();
    std::thread([done, path] {
        char* buf = nullptr;
        size_t len = 0;
        std::FILE* out = open_memstream(&buf, &len);
        Loaded l;
        l.cfg = baseapp::LoadLogConfig(path, out);
        std::fclose(out);
        l.report.assign(buf, len);
        std::free(buf);
        l.returned = true;
        done->set_value(l);
    }).detach();
    // After a timeout the caller gets an empty Loaded whose returned flag is false.
    if (result.wait_for(limit) != std::future_status::ready) return Loaded{};
    return result.get();
}

TEST(ConfigFile, AnythingButARegularFileIsReportedWithoutWaiting) {
    testutil::TempDir dir;
    const std::string path = dir / "config.ini";
    const std::string failed = "Failed to load the \"[Log]\" section data from the \"" + path + "\" file: ";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Each kind could make a plain read wait: opening a fifo for reading blocks until a writer
    // appears, and /dev/zero never ends.
    const Case cases[] = {
        {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
        {"link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
        {"directory", [&] { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        Loaded l = loadWithin(path, std::chrono::seconds(5));
        ASSERT_TRUE(l.returned) << "the reading did not end";
        EXPECT_EQ(l.report, failed + "not a regular file\n");
        EXPECT_EQ(l.cfg.Level, Level::Trace);
        EXPECT_EQ(l.cfg.Target, 2u);
        // Only the call that fits the kind succeeds, unlink for the fifo and the link, rmdir for
        // the directory; either way the path is free for the next case.
        unlink(path.c_str());
        rmdir(path.c_str());
    }
    // A link to a regular file is read like the file.
    testutil::WriteFile(dir / "real.ini", "[Log]\nLevel=error\n");
    ASSERT_EQ(symlink((dir / "real.ini").c_str(), path.c_str()), 0);
    Loaded l = loadWithin(path, std::chrono::seconds(5));
    EXPECT_EQ(l.cfg.Level, Level::Error);
    EXPECT_EQ(l.report, "");
}

// Printed and parsed words differ: Warn prints as "warning", yet the table reads "warning" as
// Info.
TEST(LevelWords, NamesPrinted) {
    EXPECT_STREQ(baseapp::LevelName(Level::Warn), "warning");
    EXPECT_STREQ(baseapp::LevelName(Level::Panic), "panic");
    EXPECT_STREQ(baseapp::LevelName(Level::Trace), "trace");
    EXPECT_EQ(baseapp::LevelFromString("FATAL"), Level::Fatal);
    EXPECT_EQ(baseapp::LevelFromString(""), Level::Info);
    EXPECT_EQ(baseapp::TargetFromString("Console"), 2u);
}

}  // namespace
