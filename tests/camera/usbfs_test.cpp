// The USB memory limit shared by the photo modules: the parameter file's first line
// at each twin's length, the "%d\n" write, and the start step's attempts, pauses and
// error line with the parameter file and the waits replaced.
#include "usbfs/usbfs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <string>
#include <vector>

#include "camera/app_records.h"
#include "common/child.h"

namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

constexpr int kHkLine = 191;
constexpr int kDhLine = 255;

class UsbfsFile : public ::testing::Test {
protected:
    std::string path() const { return dir_ / "usbfs_memory_mb"; }
    int read(const std::string& content, int lineChars) {
        testutil::WriteFile(path(), content);
        return usbfs::ReadLimitMb(path().c_str(), lineChars);
    }
    testutil::TempDir dir_;
};

struct ReadCase {
    std::string content;
    int expected;
};

TEST_F(UsbfsFile, FirstLineIsReadAsPercentD) {
    const std::vector<ReadCase> cases = {
        {"200\n", 200},
        {"16", 16},
        {"  \t42\n", 42},
        {"12abc\n", 12},
        {"-7\n", -7},
        {"+9\n", 9},
        {"abc\n", -1},
        {"", -1},
        {"\n200\n", -1},  // only the first line counts
        {"x200\n", -1},
        {"2147483647\n", INT_MAX},
        {"4294967295\n", INT_MAX},  // the kernel's unsigned maximum is no small value
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(read(c.content, kHkLine), c.expected) << '"' << c.content << '"';
        EXPECT_EQ(read(c.content, kDhLine), c.expected) << '"' << c.content << '"';
    }
}

TEST_F(UsbfsFile, EachTwinReadsAtMostItsLineLength) {
    // The number ends exactly at the limit, or one character past it.
    EXPECT_EQ(read(std::string(kHkLine - 3, ' ') + "200\n", kHkLine), 200);
    EXPECT_EQ(read(std::string(kHkLine - 2, ' ') + "200\n", kHkLine), 20);
    EXPECT_EQ(read(std::string(kHkLine - 2, ' ') + "200\n", kDhLine), 200);
    EXPECT_EQ(read(std::string(kDhLine - 3, ' ') + "200\n", kDhLine), 200);
    EXPECT_EQ(read(std::string(kDhLine - 2, ' ') + "200\n", kDhLine), 20);
    EXPECT_EQ(read(std::string(kDhLine, ' ') + "200\n", kDhLine), -1);
}

TEST_F(UsbfsFile, MissingFileReadsMinusOne) { EXPECT_EQ(usbfs::ReadLimitMb(path().c_str(), kHkLine), -1); }

TEST_F(UsbfsFile, WriteReplacesTheFileWithTheValueAndANewline) {
    testutil::WriteFile(path(), "1000000\n");
    EXPECT_EQ(usbfs::WriteLimitMb(path().c_str(), 200), 0);
    EXPECT_EQ(testutil::ReadFile(path()), "200\n");
    EXPECT_EQ(usbfs::WriteLimitMb(path().c_str(), 0), 0);
    EXPECT_EQ(testutil::ReadFile(path()), "0\n");
    EXPECT_EQ(usbfs::WriteLimitMb(path().c_str(), INT_MAX), 0);
    EXPECT_EQ(testutil::ReadFile(path()), "2147483647\n");
}

TEST_F(UsbfsFile, NegativeValueIsRefusedWithoutOpeningTheFile) {
    EXPECT_EQ(usbfs::WriteLimitMb(path().c_str(), -5), -1);
    EXPECT_FALSE(testutil::Exists(path()));  // "w" would have made it
    EXPECT_EQ(usbfs::WriteLimitMb(path().c_str(), -1), -1);
    EXPECT_EQ(usbfs::WriteLimitMb(path().c_str(), INT_MIN), -1);
    EXPECT_FALSE(testutil::Exists(path()));
}

TEST_F(UsbfsFile, FileThatCannotBeOpenedGivesMinusOne) {
    EXPECT_EQ(usbfs::WriteLimitMb((dir_ / "missing/usbfs_memory_mb").c_str(), 200), -1);
    EXPECT_EQ(usbfs::WriteLimitMb(dir_.Path().c_str(), 200), -1);  // a directory
}

// The start step on a scripted parameter: what each read gives, what each write
// returns and does.
struct Plan {
    std::vector<int> reads;     // one per read; the last repeats
    std::vector<int> writes;    // results, one per write; the last repeats
    bool writeRaises = false;   // a write returning 0 makes the next reads 200
    int exitBeforeAttempt = 0;  // the exit flag is set from this attempt on (1-based)
};

// What the step did.
struct Trace {
    int reads = 0, writes = 0, exitLooks = 0;
    bool raised = false;
    std::vector<std::string> events;  // "read", "write N", "pause MS" in order
};

Plan g_plan;
Trace g_trace;

int Nth(const std::vector<int>& v, int n) {
    return v.empty() ? 0 : v[std::min<size_t>(static_cast<size_t>(n), v.size() - 1)];
}

int PlannedRead() {
    g_trace.events.push_back("read");
    return g_trace.raised ? 200 : Nth(g_plan.reads, g_trace.reads++);
}

int PlannedWrite(int mb) {
    g_trace.events.push_back("write " + std::to_string(mb));
    const int r = Nth(g_plan.writes, g_trace.writes++);
    if (r == 0 && g_plan.writeRaises) g_trace.raised = true;
    return r;
}

usbfs::Waits PlannedWaits() {
    return {
        .isExit =
            [] { return g_plan.exitBeforeAttempt > 0 && ++g_trace.exitLooks >= g_plan.exitBeforeAttempt; },
        .pause =
            [](std::chrono::milliseconds d) {
                g_trace.events.push_back("pause " + std::to_string(d.count()));
            },
    };
}

const usbfs::PhotoModule kModule = {
    .tag = "TestTakePhoto", .currentSizeMb = PlannedRead, .setSizeMb = PlannedWrite};
const std::string kErrorLine =
    "[TestTakePhoto] 无法将系统\"usbfs\"的内存大小设置为: 200MB, 相机模块初始化失败!!";

// `n` times the given events.
std::vector<std::string> Times(int n, const std::vector<std::string>& events) {
    std::vector<std::string> all;
    for (int i = 0; i < n; ++i) all.insert(all.end(), events.begin(), events.end());
    return all;
}

class UsbfsStart : public ::testing::Test {
protected:
    bool run(const Plan& plan) {
        g_plan = plan;
        g_trace = Trace{};
        return usbfs::EnsureMinimum(kModule, PlannedWaits());
    }
    camtest::AppRecords records_;
};

TEST_F(UsbfsStart, LimitAtTwoHundredIsLeftAlone) {
    EXPECT_TRUE(run({.reads = {200}, .writes = {}}));
    EXPECT_THAT(g_trace.events, ElementsAre("read"));
    EXPECT_TRUE(run({.reads = {INT_MAX}, .writes = {}}));
    EXPECT_THAT(g_trace.events, ElementsAre("read"));
    EXPECT_TRUE(records_.Errors().empty());
}

TEST_F(UsbfsStart, LowLimitIsRaisedAndConfirmedWithoutAPause) {
    for (int start : {199, 16, 0, -1}) {
        EXPECT_TRUE(run({.reads = {start}, .writes = {0}, .writeRaises = true})) << start;
        EXPECT_THAT(g_trace.events, ElementsAre("read", "write 200", "read")) << start;
    }
    EXPECT_TRUE(records_.Errors().empty());
}

TEST_F(UsbfsStart, RefusedWritesGiveFiveAttemptsEachWithAPauseAndTheLine) {
    EXPECT_FALSE(run({.reads = {-1}, .writes = {-1}}));
    EXPECT_EQ(g_trace.events, Times(5, {"read", "write 200", "pause 1000"}));
    EXPECT_THAT(records_.Errors(), ElementsAre(kErrorLine));
}

TEST_F(UsbfsStart, WritesThatDoNotRaiseTheLimitGoOnWithoutPauses) {
    // 0 and any result but -1 are checked by the next read at once.
    for (int result : {0, -2, 1}) {
        EXPECT_FALSE(run({.reads = {16}, .writes = {result}})) << result;
        EXPECT_EQ(g_trace.events, Times(5, {"read", "write 200"})) << result;
    }
    EXPECT_THAT(records_.Errors(), ElementsAre(kErrorLine, kErrorLine, kErrorLine));
}

TEST_F(UsbfsStart, FifthReadIsTheLastChance) {
    // Four refused writes, then the limit is there at the fifth read.
    EXPECT_TRUE(run({.reads = {16, 16, 16, 16, 200}, .writes = {-1}}));
    EXPECT_EQ(g_trace.reads, 5);
    EXPECT_EQ(g_trace.writes, 4);
    EXPECT_TRUE(records_.Errors().empty());

    // A fifth write that goes through is not read back: the attempts are over.
    EXPECT_FALSE(run({.reads = {16}, .writes = {-1, -1, -1, -1, 0}, .writeRaises = true}));
    EXPECT_EQ(g_trace.reads, 5);
    EXPECT_EQ(g_trace.writes, 5);
    EXPECT_THAT(records_.Errors(), ElementsAre(kErrorLine));
}

TEST_F(UsbfsStart, ExitFlagEndsTheStepSilently) {
    for (int attempt : {1, 3, 5}) {
        EXPECT_FALSE(run({.reads = {-1}, .writes = {-1}, .exitBeforeAttempt = attempt})) << attempt;
        EXPECT_EQ(g_trace.reads, attempt - 1) << attempt;
    }
    EXPECT_TRUE(records_.Errors().empty());
}

TEST(UsbfsProduct, ConstantsOfTheProduct) {
    EXPECT_STREQ(usbfs::kParamFile, "/sys/module/usbcore/parameters/usbfs_memory_mb");
    EXPECT_EQ(usbfs::kMinimumMb, 200);
    EXPECT_EQ(usbfs::kAttempts, 5);
    EXPECT_EQ(usbfs::kPauseAfterFailedWrite, 1000ms);
}

}  // namespace
