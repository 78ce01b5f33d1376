// Small kernel-style text files: reads, the two write modes, trimming.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/child.h"
#include "platform/sysfs.h"

namespace {

using platform::WriteMode;

// The text comes back unchanged, newline included, and a failure reads "open <path>: " followed by
// the system's reason.
TEST(Files, ReadWholeTextOrTheReason) {
    testutil::TempDir dir;
    testutil::WriteFile(dir / "carrier", "1\n");
    auto text = platform::ReadText(dir / "carrier");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "1\n");
    auto missing = platform::ReadText(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "open " + (dir / "absent") + ": No such file or directory");
}

TEST(Files, ExistingModeNeitherCreatesNorTruncates) {
    testutil::TempDir dir;
    // Existing mode fails on a missing file and must not leave one behind.
    EXPECT_FALSE(platform::WriteText(dir / "value", "1", WriteMode::Existing));
    EXPECT_FALSE(testutil::Exists(dir / "value"));
    testutil::WriteFile(dir / "value", "0123");
    // Writing "ab" over "0123" replaces only the first two bytes, giving "ab23", so this mode does
    // not truncate.
    ASSERT_TRUE(platform::WriteText(dir / "value", "ab", WriteMode::Existing));
    EXPECT_EQ(testutil::ReadFile(dir / "value"), "ab23");
}

TEST(Files, CreateTruncateMakesA0644FileAndReplacesOldText) {
    testutil::TempDir dir;
    // The umask is cleared so the mode checked is the one WriteText asks for, and restored at once
    // so no later step is affected.
    mode_t old = ::umask(0);
    auto st = platform::WriteText(dir / "export", "22", WriteMode::CreateTruncate);
    ::umask(old);
    ASSERT_TRUE(st);
    struct stat sb {};
    ASSERT_EQ(::stat((dir / "export").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
    // The shorter "1" over "22" must leave only "1", showing the old text is truncated away.
    ASSERT_TRUE(platform::WriteText(dir / "export", "1", WriteMode::CreateTruncate));
    EXPECT_EQ(testutil::ReadFile(dir / "export"), "1");
}

TEST(Files, WriteToADirectoryFails) {
    testutil::TempDir dir;
    // Only failure is required, whatever reason opening a directory for writing gives.
    EXPECT_FALSE(platform::WriteText(dir.Path(), "1", WriteMode::Existing));
}

TEST(Files, TrimRemovesWhiteSpaceAtBothEnds) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"1\n", "1"}, {" \t1\r\n", "1"}, {"", ""}, {" \n ", ""}, {"12 34\n", "12 34"}};
    for (const auto& c : cases) EXPECT_EQ(platform::Trim(c.in), c.out) << c.in;
}

}  // namespace
