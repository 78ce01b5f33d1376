// Running a program found on PATH, with its arguments, and waiting for its end.
// Never through a shell: what a caller passes is an argument, not a command line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "baseapp/error.h"

namespace platform {

// Where a program's standard output and standard error go.
enum class Output {
    Discard,        // both to /dev/null
    Collect,        // both into one text, in the order the program wrote them
    CollectStdout,  // standard output collected, standard error discarded
    Log,            // every line one record: standard output at debug, standard error at error
};

struct RunOptions {
    Output output = Output::Discard;
    // Zero: no deadline. Otherwise the program is killed (SIGKILL) once it has run
    // this long, and counts as failed.
    std::chrono::milliseconds deadline{0};
};

struct RunResult {
    // No error: started and ended with status 0. Otherwise the reason, in the words
    // "exec: \"NAME\": executable file not found in $PATH", "exit status N" or
    // "signal: killed".
    baseapp::Status status;
    std::string output;  // what Collect / CollectStdout gathered
};

// Runs argv[0] (looked up on PATH) with the arguments argv[1..] and waits for it.
// The program starts with no signal blocked, the default action for every signal,
// and no descriptor of this process but 0, 1 and 2. Output is read until the
// program itself has ended: a descendant it leaves in the background (udhcpc -b)
// may keep the pipes open, and is not waited for. Log records show `file` and
// `line` as their position.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {},
              const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace platform
