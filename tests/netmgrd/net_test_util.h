// Test support of the network manager's suites: the board's shell functions, time
// since a moment, the last line of a record file, and a lean recording `date`.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/child.h"
#include "common/emulation.h"

namespace nettest {

// An error that a loaded machine can only push one way: a time set (or an answer's
// time) against the server's clock, seconds, positive when ahead. A late wake, the
// spawn of `date`, a late answer or a late look at one all make it fall behind, never
// ahead; and a machine that holds a thread back now and then does not do so on every
// one of a few tries. So it is at most kClockLimit ahead on every try and at most
// kClockLimit behind on the best: a time named a whole second early, a reply's age
// left out, a server's hold left in, or a `date` run late on every try all fail.
inline constexpr double kClockLimit = 0.05;
inline constexpr int kClockTries = 8;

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

// The start of `date` itself, as the service under test makes it. Under emulation
// each run of the recorder starts through the emulator after a fork of the emulated
// process: on a loaded machine hundreds of milliseconds on every run, which no try
// escapes, where natively it takes a few. There a time set may be behind by as much
// more as a start of the same recorder that the test timed from its own side around
// the same try (the real clock before the spawn against the moment the recorder
// noted): a `date` run late on every try is still that much later than those starts,
// and fails. Natively nothing is added and nothing is run.
class DateStart final {
public:
    // `alsoNatively`: timed in every build, for the whole-service scenarios, which run
    // all at once (a sanitized service's fork for date took over a second on two cores).
    explicit DateStart(bool alsoNatively = false) : alsoNatively_(alsoNatively) {}

    // Under emulation (or when asked) starts the recorder once more; the quickest start
    // seen so far (seconds), 0 natively.
    double Quickest() {
        Once();
        return std::isinf(quickest_) ? 0 : quickest_;
    }

    // Under emulation (or when asked) starts the recorder once more: how long that
    // start took (seconds), 0 natively.
    double Once() {
        if (!alsoNatively_ && !testutil::Emulated()) return 0;
        const char* bin = std::getenv("DATE_RECORDER_BIN");
        if (bin == nullptr) {
            ADD_FAILURE() << "DATE_RECORDER_BIN names the date-recorder program";
            return 0;
        }
        const std::string calls = dir_ / "calls";
        struct timespec before {};
        clock_gettime(CLOCK_REALTIME, &before);
        const testutil::Exit e = testutil::Run({bin, "+%s"}, "", std::chrono::seconds(20),
                                               {"DATE_RECORDER_FILE=" + calls, "DATE_RECORDER_REFUSE=0"});
        const std::string line = LastLine(calls);
        if (!e.exited || e.status != 0 || line.empty()) {
            ADD_FAILURE() << "the recorder did not start: " << e.err;
            return 0;
        }
        const double took = std::stod(line.substr(0, line.find('\t'))) - (before.tv_sec + before.tv_nsec * 1e-9);
        quickest_ = std::min(quickest_, took);
        return took;
    }

private:
    bool alsoNatively_;
    testutil::TempDir dir_;
    double quickest_ = INFINITY;
};

// Runs `oneTry` (returning the error of one try, NAN when it could not be measured)
// until a try lies within kClockLimit both ways, at most kClockTries times; every try
// is held to the limit ahead. With `start` (tries that run `date`) the limit behind
// is kClockLimit more than the quicker of the two starts of `date` that the test times
// right before and right after that try (0 natively): on a machine whose load comes
// and goes, a start timed in a quiet moment says nothing of one made in a busy one.
// Returns the errors of the tries made.
template <typename Try>
std::vector<double> ExpectClockOnSomeTry(Try oneTry, const std::string& what = "", DateStart* start = nullptr) {
    std::vector<double> errors;
    std::string seen;
    for (int i = 1; i <= kClockTries; ++i) {
        const double startBefore = start != nullptr ? start->Once() : 0.0;
        const double e = oneTry();
        errors.push_back(e);
        seen += (seen.empty() ? "" : ", ") + std::to_string(e * 1000) + " ms";
        if (std::isnan(e)) {
            ADD_FAILURE() << what << ": try " << i << " gave no error to judge";
            return errors;
        }
        EXPECT_LT(e, kClockLimit) << what << ": ahead of the server's clock on try " << i;
        const double startAfter = start != nullptr ? start->Once() : 0.0;
        const double behindLimit = kClockLimit + std::min(startBefore, startAfter);
        if (e > -behindLimit) return errors;
        seen += " (bound " + std::to_string(-behindLimit * 1000) + " ms)";
    }
    ADD_FAILURE() << what << ": behind the server's clock on every try (" << seen << ")";
    return errors;
}

// The same for tries that were made already (a service that set the clock several
// times): each at most kClockLimit ahead, the best at most `behindLimit` behind.
inline void ExpectClockOnSomeOf(const std::vector<double>& errors, const std::string& what = "",
                                double behindLimit = kClockLimit) {
    ASSERT_FALSE(errors.empty()) << what << ": no try";
    std::string seen;
    double best = -INFINITY;
    for (size_t i = 0; i < errors.size(); ++i) {
        EXPECT_LT(errors[i], kClockLimit) << what << ": ahead of the server's clock on try " << i + 1;
        seen += (seen.empty() ? "" : ", ") + std::to_string(errors[i] * 1000) + " ms";
        if (!std::isnan(errors[i])) best = std::max(best, errors[i]);
    }
    EXPECT_GT(best, -behindLimit) << what << ": behind the server's clock on every try (" << seen << ")";
}

// Seconds that a wait took, held the same way: never shorter than `atLeast` (noise
// only lengthens a wait) and shorter than `below` on some try of `tries` (stopping at
// the first). Returns the times of the tries made.
template <typename Timed>
std::vector<double> ExpectWaitOnSomeTry(Timed timed, double atLeast, double below, int tries,
                                        const std::string& what = "") {
    std::vector<double> took;
    std::string seen;
    for (int i = 1; i <= tries; ++i) {
        const double t = timed();
        took.push_back(t);
        seen += (seen.empty() ? "" : ", ") + std::to_string(t) + " s";
        EXPECT_GE(t, atLeast) << what << ": shorter than its limit on try " << i;
        if (t < below) return took;
    }
    ADD_FAILURE() << what << ": not below " << below << " s on any try (" << seen << ")";
    return took;
}

// Runs a line of bash with the board's functions (exported by the pieces; a plain
// sh would drop them).
inline void Board(const std::string& line) {
    const testutil::Exit e = testutil::Run({"/bin/bash", "-c", line});
    ASSERT_TRUE(e.exited && e.status == 0) << line << "\n" << e.out << e.err;
}


// The error of the time that one recorded `date -s` call named ("SECONDS.NANOSECONDS
// <TAB>-s YYYY-MM-DD hh:mm:ss", local time) against a server clock `offset` seconds
// ahead of the real one, at the moment that call began; NAN when the line is not one.
inline double TimeSetError(const std::string& call, double offset) {
    const size_t tab = call.find('\t'), arg = call.find("-s ");
    struct tm tmv {};
    if (tab == std::string::npos || arg == std::string::npos ||
        strptime(call.c_str() + arg + 3, "%Y-%m-%d %H:%M:%S", &tmv) == nullptr) {
        ADD_FAILURE() << "not a recorded date -s call: " << call;
        return NAN;
    }
    tmv.tm_isdst = -1;
    return static_cast<double>(mktime(&tmv)) - (std::stod(call.substr(0, tab)) + offset);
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
