/*
 * Tests the logger: the record layout FormatRecord builds, and through LoggerFile the whole path
 * from a [Log] section written into a temporary app directory, through InitLogger and the LOG_
 * macros, LineWriter or the driver entry points, into the log file read back after ExitLogger.
 * SetUp sets the path globals before each test's init runs InitLogger, and TearDown ends the
 * logger so the next test starts without one. Covered are level filtering, caller positions,
 * rotation size, driver level names, fatal exits and unwritable logs.
 */
#include "baseapp/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>

#include "baseapp/driverlog.h"
#include "baseapp/log_config.h"
#include "baseapp/paths.h"
#include "common/child.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Format, BothLayouts) {
    // Pinning TZ and calling tzset makes the local time FormatRecord prints predictable; TZ is
    // unset at the end so later tests get the machine's zone again.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string pid = std::to_string(getpid());
    // 2026-12-12 10:00:00 UTC
    const std::time_t when = 1797069600;
    // Without a position the layout is "[time, PID: n] [level]: message\n"; with one, "
    // (file:line)" follows the level and the file keeps only its last path part.
    EXPECT_EQ(
        baseapp::FormatRecord(when, baseapp::Level::Warn, "/src/netmgrd/wired.cpp", 42, "cable out", false),
        "[2026-12-12 10:00:00, PID: " + pid + "] [warning]: cable out\n");
    EXPECT_EQ(
        baseapp::FormatRecord(when, baseapp::Level::Debug, "/src/netmgrd/wired.cpp", 42, "cable out", true),
        "[2026-12-12 10:00:00, PID: " + pid + "] [debug] (wired.cpp:42): cable out\n");
    // A message is put in as formed: its own newline stays, the layout adds one.
    EXPECT_EQ(baseapp::FormatRecord(when, baseapp::Level::Info, "m.cpp", 1, "a\nb\n", false),
              "[2026-12-12 10:00:00, PID: " + pid + "] [info]: a\nb\n\n");
    // The time is local time.
    setenv("TZ", "CST-8", 1);
    // The POSIX zone "CST-8" is 8 hours ahead of UTC, so the instant printed as 10:00 above
    // formats as 18:00.
    tzset();
    EXPECT_EQ(baseapp::FormatRecord(when, baseapp::Level::Error, "m.cpp", 1, "x", false),
              "[2026-12-12 18:00:00, PID: " + pid + "] [error]: x\n");
    unsetenv("TZ");
    tzset();
}

// Builds the logger from a [Log] section into a log file of a temporary app dir.
class LoggerFile : public ::testing::Test {
protected:
    // Only the config directory is created here; the log directory is left for the logger to make.
    void SetUp() override {
        baseapp::AppDir = dir_.Path();
        baseapp::AppName = "rtutest";
        baseapp::ConfigDir = dir_ / "config";
        baseapp::LogDir = dir_ / "log";
        ASSERT_TRUE(baseapp::ExistsDir(baseapp::ConfigDir, true));
    }
    // Tests that call ExitLogger themselves get a second call here, so ending the logger twice has
    // to be harmless.
    void TearDown() override { baseapp::ExitLogger(); }

    // Target=file comes first so records go only to the file; the given lines follow it.
    void init(const std::string& logSection) {
        testutil::WriteFile(baseapp::ConfigDir + "/config.ini", "[Log]\nTarget=file\n" + logSection);
        baseapp::InitLogger("");
    }
    std::string logText() { return testutil::ReadFile(baseapp::LogDir + "/rtutest.log"); }

    testutil::TempDir dir_;
};

TEST_F(LoggerFile, LevelFilterAndCallerPosition) {
    init("Level=debug\n");
    LOG_TRACEF("hidden %d", 1);
    LOG_DEBUGF("shown %d%%", 2);
    // The line of the LOG_DEBUGF call above, which the record must name as its caller position.
    const int line = __LINE__ - 1;
    baseapp::ExitLogger();
    const std::string text = logText();
    EXPECT_THAT(text, Not(HasSubstr("hidden")));
    // At Level=debug records carry their caller position, and "%%" prints one percent sign.
    EXPECT_THAT(text, HasSubstr("[debug] (logger_test.cpp:" + std::to_string(line) + "): shown 2%\n"));
}

TEST_F(LoggerFile, InfoHasNoCallerPosition) {
    init("Level=info\n");
    // At Level=info there is no position; the anchored regex needs the file to hold exactly this
    // record, its inner newline kept and one newline closing it.
    LOG_INFOF("程序版本: %s 构建时间: %s\n程序开始运行...", "1.0.0.1", "2026-01-28T09:45:40");
    baseapp::ExitLogger();
    EXPECT_TRUE(std::regex_search(
        logText(),
        std::regex(
            R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d, PID: \d+\] \[info\]: 程序版本: 1\.0\.0\.1 构建时间: 2026-01-28T09:45:40\n程序开始运行\.\.\.\n$)")))
        << logText();
}

TEST_F(LoggerFile, LineWriterMakesOneRecordPerLine) {
    init("Level=trace\n");
    {
        // Pieces are joined across Write calls, "\r\n" ends a line without leaving the "\r", and
        // the unfinished last line is written when the writer goes out of scope.
        baseapp::LineWriter w(baseapp::Level::Error);
        w.Write("udhcpc: started, v1.35.0\r\nudhcpc: broad");
        w.Write("casting discover\nlast line without newline");
    }
    baseapp::ExitLogger();
    const std::string text = logText();
    EXPECT_THAT(text, HasSubstr("[error] (logger_test.cpp:"));
    EXPECT_THAT(text, HasSubstr("): udhcpc: started, v1.35.0\n"));
    EXPECT_THAT(text, HasSubstr("): udhcpc: broadcasting discover\n"));
    EXPECT_THAT(text, HasSubstr("): last line without newline\n"));
}

TEST_F(LoggerFile, AfterExitLoggerRecordsAreDiscarded) {
    init("Level=info\n");
    LOG_INFOF("before");
    baseapp::ExitLogger();
    // After ExitLogger the macro drops its record quietly, so the file holds only "before".
    LOG_INFOF("after");
    EXPECT_THAT(logText(), HasSubstr("before"));
    EXPECT_THAT(logText(), Not(HasSubstr("after")));
}

// The rotation size in MiB (1,048,576 bytes), 100 MiB when it is not positive or not
// given: a log file just below the limit (sparse, so nothing is written for it) takes a
// record that fills it to the byte; the next record is moved to a new file.
TEST_F(LoggerFile, FileIsRotatedAtMaxFileSizeMiBOr100MiB) {
    struct Case {
        const char* setting;  // the MaxFileSize line, if any
        int64_t limit;
    };
    const Case cases[] = {{"", 100LL << 20}, {"MaxFileSize=0\n", 100LL << 20},
                          {"MaxFileSize=-2\n", 100LL << 20}, {"MaxFileSize=1\n", 1LL << 20},
                          {"MaxFileSize=7\n", 7LL << 20}};
    const std::string message = "a record that fills the log file";
    // Measured with no position and an empty file name, matching a Level=info record; the time
    // field has a fixed width, so the size does not depend on the second.
    const int64_t recordSize = static_cast<int64_t>(
        baseapp::FormatRecord(std::time(nullptr), baseapp::Level::Info, "", 0, message, false).size());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        baseapp::LogDir = dir_ / ("log" + std::to_string(n++));
        ASSERT_TRUE(baseapp::ExistsDir(baseapp::LogDir, true));
        const std::string file = baseapp::LogDir + "/rtutest.log";
        testutil::WriteFile(file, "");
        // For MaxFileSize=1 the file grows to 1048576 minus recordSize, so the first record ends
        // exactly at the limit.
        ASSERT_EQ(truncate(file.c_str(), c.limit - recordSize), 0);
        init(std::string("Level=info\nIsCompress=off\n") + c.setting);
        auto rotated = [&] {
            int count = 0;
            for (const auto& e : std::filesystem::directory_iterator(baseapp::LogDir)) {
                count += e.path().filename() != "rtutest.log";
            }
            return count;
        };
        LOG_INFOF("%s", message.c_str());
        EXPECT_EQ(std::filesystem::file_size(file), static_cast<uintmax_t>(c.limit));
        EXPECT_EQ(rotated(), 0);
        LOG_INFOF("%s", message.c_str());
        baseapp::ExitLogger();
        EXPECT_EQ(rotated(), 1);
        // The second record did not fit: it went to a fresh file holding just that record, and the
        // full file became the one backup.
        EXPECT_EQ(std::filesystem::file_size(file), static_cast<uintmax_t>(recordSize));
    }
}

struct DriverCase {
    const char* name;
    const char* configLevel;
    const char* level;
    const char* file;
    int line;
    const char* message;
    const char* expect;  // text after "]" of the level, or nullptr for no record
};

class DriverEntry : public LoggerFile, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DriverEntry, Record) {
    const auto& c = GetParam();
    init(std::string("Level=") + c.configLevel + "\n");
    LogFromDriver(c.level, c.file, c.line, c.message);
    baseapp::ExitLogger();
    const std::string text = logText();
    if (c.expect == nullptr) {
        EXPECT_EQ(text, "");
    } else {
        EXPECT_THAT(text, HasSubstr(c.expect)) << text;
    }
}

// Only the lower-case names are taken. At debug or trace, a positive driver line puts "(from
// file:line): " before the message, the file cut to its last part or "." when empty or null; at
// info it is left out. The message is written as given, never used as a format, and null writes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Driver, DriverEntry,
    ::testing::Values(
        DriverCase{"WarningNameDropped", "trace", "warning", "a.c", 1, "x", nullptr},
        DriverCase{"WarnCapitalDropped", "trace", "Warn", "a.c", 1, "x", nullptr},
        DriverCase{"NullLevelDropped", "trace", nullptr, "a.c", 1, "x", nullptr},
        DriverCase{"DebugFilteredAtInfo", "info", "debug", "a.c", 1, "x", nullptr},
        DriverCase{"InfoUnchangedAtInfo", "info", "info", "/drv/a.c", 7, "plain", "[info]: plain\n"},
        DriverCase{"WarnPrintsWarning", "info", "warn", "a.c", 7, "over", "[warning]: over\n"},
        DriverCase{"DebugLineZeroNotPrefixed", "debug", "error", "/x/y/serial.c", 0, "m", "): m\n"},
        DriverCase{"DebugLineMinusOne", "debug", "warn", "/x/y/serial.c", -1, "dump", "): dump\n"},
        DriverCase{"DebugPrefixed", "debug", "error", "/x/y/serial.c", 37, "open failed",
                   "): (from serial.c:37): open failed\n"},
        DriverCase{"TraceEmptyFileIsDot", "trace", "trace", "", 5, "m", "): (from .:5): m\n"},
        DriverCase{"TraceNullFileIsDot", "trace", "trace", nullptr, 5, "m", "): (from .:5): m\n"},
        DriverCase{"PercentKept", "info", "error", "a.c", 1, "%d %s %n", "[error]: %d %s %n\n"},
        DriverCase{"NullMessage", "info", "error", "a.c", 1, nullptr, "[error]: \n"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the driver layer asks before it formats a record: whether LogFromDriver would
// write it at the configured level.
TEST_F(LoggerFile, DriverEnabledFollowsTheConfiguredLevel) {
    // Each level enables itself and every name after it in trace-to-fatal order; at panic not even
    // fatal is enabled.
    const struct {
        const char* configLevel;
        const char* enabled;  // the names answered 1, of trace debug info warn error fatal
    } cases[] = {
        {"trace", "trace debug info warn error fatal"},
        {"debug", "debug info warn error fatal"},
        {"info", "info warn error fatal"},
        {"warn", "warn error fatal"},
        {"error", "error fatal"},
        {"fatal", "fatal"},
        {"panic", ""},
    };
    for (const auto& c : cases) {
        init(std::string("Level=") + c.configLevel + "\n");
        std::string enabled;
        for (const char* name : {"trace", "debug", "info", "warn", "error", "fatal"}) {
            if (LogFromDriverEnabled(name) == 1) enabled += enabled.empty() ? name : std::string(" ") + name;
        }
        EXPECT_EQ(enabled, c.enabled) << c.configLevel;
        // Names LogFromDriver does not take are never written.
        EXPECT_EQ(LogFromDriverEnabled("warning"), 0);
        EXPECT_EQ(LogFromDriverEnabled("Info"), 0);
        EXPECT_EQ(LogFromDriverEnabled(nullptr), 0);
    }
}

TEST_F(LoggerFile, DriverRecordShowsTheEntryPositionAndTheDriverOne) {
    init("Level=debug\n");
    LogFromDriver("debug", "/build/swapi/swthrd.c", 88, "thread up");
    baseapp::ExitLogger();
    EXPECT_TRUE(std::regex_search(
        logText(), std::regex(R"(\[debug\] \(driverlog\.cpp:\d+\): \(from swthrd\.c:88\): thread up\n)")))
        << logText();
}

using LoggerDeath = LoggerFile;

// EXPECT_EXIT runs the statement in a child process that must exit with status 1; the record is in
// the file by then, so the parent reads it afterwards.
TEST_F(LoggerDeath, FatalRecordEndsWithStatusOne) {
    init("Level=info\n");
    EXPECT_EXIT(LOG_FATALF("cannot go on"), ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(logText(), HasSubstr("[fatal]: cannot go on\n"));
}

// At Level=panic the fatal driver record is filtered out, yet the process still ends with status
// 1.
TEST_F(LoggerDeath, DriverFatalAtPanicLevelWritesNothingAndEnds) {
    init("Level=panic\n");
    EXPECT_EXIT(LogFromDriver("fatal", "serial.c", 9, "read failed"), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(logText(), "");
}

TEST_F(LoggerFile, UnwritableLogReportsOnStderrAndGoesOn) {
    // The log path is a directory: every file write fails, nothing stops.
    ASSERT_TRUE(baseapp::ExistsDir(dir_ / "log/rtutest.log", true));
    init("Level=info\n");
    ::testing::internal::CaptureStderr();
    LOG_INFOF("lost record");
    LOG_INFOF("second lost record");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Failed to write to log, "));
    // Each failed record gives one line on stderr and the logging call returns normally.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

}  // namespace
