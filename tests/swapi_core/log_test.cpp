/*
 * Checks how sw_log_writeWithLevel hands records to the frame, as captured by the testlog helpers.
 * Level numbers 0 to 5 arrive under their names, and numbers outside that range are dropped.
 * Levels the frame declares dropped are filtered, except fatal. Overlong text is cut, and
 * concurrent writers lose nothing. Each test writes and then reads testlog::Records or
 * testlog::Find, starting from the empty capture that SetUp leaves.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/driver_log_capture.h"
#include "swapi/swlog.h"

namespace {

class DriverLog : public ::testing::Test {
protected:
    void SetUp() override { testlog::Clear(); }
    // The dropped levels are reset here, not at the end of each test, so a test that stops at a
    // failed assertion cannot leave filtering on for the tests after it.
    void TearDown() override { testlog::SetDroppedLevels({}); }
};

TEST_F(DriverLog, EachLevelReachesTheFrameUnderItsName) {
    const struct {
        int level;
        const char* name;
    } cases[] = {{0, "trace"}, {1, "debug"}, {2, "info"}, {3, "warn"}, {4, "error"}, {5, "fatal"}};
    for (const auto& c : cases) {
        // Cleared for each case, so the size check sees only this level's record.
        testlog::Clear();
        // The arguments are formatted into the message: for level 3 the record reads "value 3 and
        // text".
        sw_log_writeWithLevel(c.level, "swthrd", 42, "value %d and %s", c.level, "text");
        const auto records = testlog::Records();
        ASSERT_EQ(records.size(), 1u) << c.level;
        EXPECT_EQ(records[0].level, c.name);
        EXPECT_EQ(records[0].file, "swthrd");
        EXPECT_EQ(records[0].line, 42);
        EXPECT_EQ(records[0].message, "value " + std::to_string(c.level) + " and text");
    }
}

TEST_F(DriverLog, LevelsOutsideZeroToFiveAreDropped) {
    // Values just outside each end of the range and far beyond it; for each one, isEnabled answers
    // 0 and no record is captured.
    for (int level : {6, -1, 100, -100}) {
        sw_log_writeWithLevel(level, "swmem", 1, "dropped %d", level);
        EXPECT_EQ(sw_log_isEnabled(level), 0) << level;
    }
    for (int level = 0; level <= 5; ++level) EXPECT_EQ(sw_log_isEnabled(level), 1) << level;
    EXPECT_TRUE(testlog::Records().empty());
}

// The frame says which levels it would drop: those records never reach it, the others
// arrive as before; a fatal record always does, the frame ends the process on it.
TEST_F(DriverLog, LevelsTheFrameDropsAreNotPassedOnButFatalIs) {
    // Fatal is in the dropped list on purpose, to show that it is passed on anyway.
    testlog::SetDroppedLevels({"trace", "debug", "fatal"});
    for (int level = 0; level <= 5; ++level)
        sw_log_writeWithLevel(level, "serial", 10 + level, "level %d", level);
    const auto records = testlog::Records();
    ASSERT_EQ(records.size(), 4u);
    const char* const names[] = {"info", "warn", "error", "fatal"};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].level, names[i]);
        EXPECT_EQ(records[i].line, static_cast<int>(12 + i));
        EXPECT_EQ(records[i].message, "level " + std::to_string(12 + i - 10));
    }
    // What callers that build a costly text ask first.
    std::string enabled;
    // One character per level from -1 to 6, so the expected string reads by position: -1 off,
    // trace and debug off, info to fatal on, 6 off.
    for (int level = -1; level <= 6; ++level) enabled += sw_log_isEnabled(level) ? '1' : '0';
    EXPECT_EQ(enabled, "00011110");  // levels -1 to 6: fatal stays enabled
    testlog::Clear();
    // The new set replaces the old one instead of adding to it: trace, dropped before, is now
    // kept, and only info is filtered.
    testlog::SetDroppedLevels({"info"});
    sw_log_writeWithLevel(2, "serial", 1, "dropped");
    sw_log_writeWithLevel(0, "serial", 2, "kept %s", "trace");
    ASSERT_EQ(testlog::Records().size(), 1u);
    EXPECT_EQ(testlog::Records()[0].message, "kept trace");
}

TEST_F(DriverLog, MessageWithoutFormatIsEmpty) {
    // A null format still produces a record, with an empty message, rather than being dropped.
    sw_log_writeWithLevel(4, "serial", 3, nullptr);
    ASSERT_EQ(testlog::Records().size(), 1u);
    EXPECT_EQ(testlog::Records()[0].message, "");
}

TEST_F(DriverLog, LongMessageIsCutAt8191Characters) {
    std::string longText(10000, 'x');
    // Cycling through the alphabet instead of repeating one letter makes a cut at the wrong offset
    // show up in the compared text.
    for (size_t i = 0; i < longText.size(); ++i) longText[i] = static_cast<char>('a' + i % 26);
    sw_log_writeWithLevel(3, "serial", 7, "%s", longText.c_str());
    const auto records = testlog::Records();
    ASSERT_EQ(records.size(), 1u);
    // Only the first 8191 characters are kept; the rest of the 10000 are dropped.
    EXPECT_EQ(records[0].message, longText.substr(0, 8191));
    // The next record on the same stack ends where its own text does.
    sw_log_writeWithLevel(3, "serial", 8, "%s", "short");
    ASSERT_EQ(testlog::Records().size(), 2u);
    EXPECT_EQ(testlog::Records()[1].message, "short");
}

TEST_F(DriverLog, PositionlessRecordKeepsLineAndFileUnchanged) {
    // Line -1 passes through unchanged, and the path keeps all its parts; it is not cut to its
    // last name.
    sw_log_writeWithLevel(0, "../swapi/subjects/serial/serial", -1, "41 54 0D");
    const auto records = testlog::Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].file, "../swapi/subjects/serial/serial");
    EXPECT_EQ(records[0].line, -1);
    EXPECT_EQ(records[0].message, "41 54 0D");
}

TEST_F(DriverLog, ValuesAreNotFormattedAgain) {
    // The value holds conversion specifiers, and they must appear literally, so the formatted text
    // is never used as a format again.
    sw_log_writeWithLevel(4, "air720u", 9, "answer %s", "100%d %s");
    const auto records = testlog::Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "answer 100%d %s");
}

TEST_F(DriverLog, ThreadsLogConcurrentlyWithoutLosingRecords) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // 4 threads times 50 records must give the 200 counted below; each thread passes its
            // own index as the line.
            for (int i = 0; i < 50; ++i) sw_log_writeWithLevel(0, "swthrd", t, "thread %d record %d", t, i);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(testlog::Records().size(), 200u);
    // The last record of the last thread arrives exactly once: neither lost nor duplicated by the
    // concurrent writes.
    EXPECT_EQ(testlog::Find("thread 3 record 49").size(), 1u);
}

}  // namespace
