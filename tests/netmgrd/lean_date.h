// Test support: a `date` first on PATH that only notes when it started and with what.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "common/child.h"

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
