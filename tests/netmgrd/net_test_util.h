// Test support of the network manager's suites: the board's shell functions, time
// since a moment, the last line of a record file, and a lean recording `date`.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/child.h"
#include "common/emulation.h"

namespace nettest {

// How far the time `date -s` names may be from the server's time at the moment date
// starts. Ahead: only the answer's own error (half the difference of the two ways of a
// round trip on loopback) and a millisecond of rounding; scheduling never makes it
// ahead, so this stays tight. Behind: a late wake, the spawn of `date` and a late
// answer all make the time named fall behind; a loaded machine deschedules a thread
// for hundreds of milliseconds, and under emulation a program takes the emulator's
// start (up to several hundred milliseconds on a loaded machine). Wrong steps give
// errors beyond both: a reply's age left out (seconds), a wrong second named (up to
// 1 s ahead), a server's hold left in (half the hold, ahead).
inline constexpr double kTimeSetAheadLimit = 0.05;
inline double TimeSetBehindLimit() { return testutil::Emulated() ? 1.5 : 0.5; }

// Checks the error (seconds, positive: ahead) of a time that `date -s` named.
inline void ExpectTimeSet(double error, double behindLimit = TimeSetBehindLimit()) {
    EXPECT_LT(error, kTimeSetAheadLimit) << "the time set is ahead of the server's";
    EXPECT_GT(error, -behindLimit) << "the time set is behind the server's";
}

// Runs a line of bash with the board's functions (exported by the pieces; a plain
// sh would drop them).
inline void Board(const std::string& line) {
    const testutil::Exit e = testutil::Run({"/bin/bash", "-c", line});
    ASSERT_TRUE(e.exited && e.status == 0) << line << "\n" << e.out << e.err;
}

// Seconds since `t0`.
inline double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline std::string LastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
}

// A `date` of the test's own, first on PATH: the compiled recorder (DATE_RECORDER_BIN),
// which notes the moment it was started, so the error measured is the service's
// (the time named against the moment `date` began), not a shell's start-up.
class LeanDate final {
public:
    LeanDate() : oldPath_(std::getenv("PATH")) {
        const char* bin = std::getenv("DATE_RECORDER_BIN");
        EXPECT_NE(bin, nullptr) << "DATE_RECORDER_BIN names the date-recorder program";
        if (bin != nullptr) {
            EXPECT_EQ(symlink(bin, (dir_ / "date").c_str()), 0);
        }
        setenv("DATE_RECORDER_FILE", Calls().c_str(), 1);
        setenv("PATH", (dir_.Path() + ":" + oldPath_).c_str(), 1);
    }
    ~LeanDate() {
        setenv("PATH", oldPath_.c_str(), 1);
        unsetenv("DATE_RECORDER_FILE");
        unsetenv("DATE_RECORDER_SPANS");
        unsetenv("DATE_RECORDER_HOLD_MS");
    }
    // One line per call: "SECONDS.NANOSECONDS<TAB>ARGS".
    std::string Calls() const { return dir_ / "calls"; }
    // From now on each run takes `hold` and notes its span: "START<TAB>END" per line,
    // in Spans().
    void Hold(std::chrono::milliseconds hold) {
        setenv("DATE_RECORDER_SPANS", Spans().c_str(), 1);
        setenv("DATE_RECORDER_HOLD_MS", std::to_string(hold.count()).c_str(), 1);
    }
    std::string Spans() const { return dir_ / "spans"; }

private:
    testutil::TempDir dir_;
    std::string oldPath_;
};

}  // namespace nettest
