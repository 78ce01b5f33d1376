#include <gtest/gtest.h>

#include <cstdio>

#include "baseapp/log_config.h"
#include "common/child.h"

namespace {

using baseapp::Level;
using baseapp::LogConfig;

struct ConfigCase {
    const char* name;
    const char* text;  // nullptr: no file at all
    Level level;
    uint32_t target;
    int32_t maxSize, maxAge, maxBackups;
    bool compress;
};

LogConfig load(const testutil::TempDir& dir, const char* text, std::string* report) {
    const std::string path = dir / "config.ini";
    if (text) testutil::WriteFile(path, text);
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    LogConfig cfg = baseapp::LoadLogConfig(path, out);
    std::fclose(out);
    *report = std::string(buf, len);
    std::free(buf);
    return cfg;
}

class ConfigTable : public ::testing::TestWithParam<ConfigCase> {};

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

constexpr Level T = Level::Trace;

INSTANTIATE_TEST_SUITE_P(
    Log, ConfigTable,
    ::testing::Values(
        ConfigCase{"NoFile", nullptr, T, 2, 0, 0, 0, true},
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
        ConfigCase{"ErrorElsewhere", "[Other]\nthis line is broken\n[Log]\nLevel=error\n", Level::Error, 2, 0, 0,
                   0, true}),
    [](const auto& info) { return std::string(info.param.name); });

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

TEST(ConfigMapping, HugeFileIsReadWithoutFailing) {
    testutil::TempDir dir;
    std::string text = "[Log]\nLevel=debug\n";
    text.reserve(8 << 20);
    while (text.size() < (8u << 20)) text += "; padding comment line of a big configuration file\n";
    std::string report;
    LogConfig cfg = load(dir, text.c_str(), &report);
    EXPECT_EQ(cfg.Level, Level::Debug);
    EXPECT_EQ(report, "");
}

TEST(LevelWords, NamesPrinted) {
    EXPECT_STREQ(baseapp::LevelName(Level::Warn), "warning");
    EXPECT_STREQ(baseapp::LevelName(Level::Panic), "panic");
    EXPECT_STREQ(baseapp::LevelName(Level::Trace), "trace");
    EXPECT_EQ(baseapp::LevelFromString("FATAL"), Level::Fatal);
    EXPECT_EQ(baseapp::LevelFromString(""), Level::Info);
    EXPECT_EQ(baseapp::TargetFromString("Console"), 2u);
}

}  // namespace
