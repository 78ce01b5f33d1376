// Test support of the network manager's suites: the board's shell functions, time
// since a moment, the last line of a record file, and a lean recording `date`.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/child.h"

namespace nettest {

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

// A `date` of the test's own, first on PATH, that notes the moment it starts with
// less overhead than the sandbox's (no process of its own for the clock reading), so
// the error measured is the service's: the time named against the moment `date` ran.
class LeanDate final {
public:
    LeanDate() : oldPath_(std::getenv("PATH")) {
        testutil::WriteFile(dir_ / "date", "#!/bin/bash\nprintf '%s\\t%s\\n' \"$EPOCHREALTIME\" \"$*\" >>" +
                                               (dir_ / "calls") + "\n");
        chmod((dir_ / "date").c_str(), 0755);
        setenv("PATH", (dir_.Path() + ":" + oldPath_).c_str(), 1);
    }
    ~LeanDate() { setenv("PATH", oldPath_.c_str(), 1); }
    // One line per call: "SECONDS.MICROSECONDS<TAB>ARGS".
    std::string Calls() const { return dir_ / "calls"; }

private:
    testutil::TempDir dir_;
    std::string oldPath_;
};

}  // namespace nettest
