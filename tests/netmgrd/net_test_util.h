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
// starts: well below the errors of a wrong step (a round trip not halved or the slow
// server's hold not taken off, the time since the reply left out: hundreds of
// milliseconds to seconds), above what a loaded machine's scheduling adds (seen: 53 ms).
inline constexpr double kTimeSetErrorLimit = 0.15;

// The same bound for this run: under emulation a program takes the emulator's time to
// start (up to several hundred milliseconds on a loaded machine), so there only an
// error of a second or more can be told.
inline double TimeSetErrorLimit() { return testutil::Emulated() ? 0.9 : kTimeSetErrorLimit; }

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
    }
    // One line per call: "SECONDS.NANOSECONDS<TAB>ARGS".
    std::string Calls() const { return dir_ / "calls"; }

private:
    testutil::TempDir dir_;
    std::string oldPath_;
};

}  // namespace nettest
