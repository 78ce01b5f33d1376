// Stand-in for platform::Run while the system boundary has no sources: enough of it
// (spawn on PATH, collected output, deadline) for the network manager's tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/exec.h"

extern char** environ;

namespace platform {

// Runs argv[0], searched on PATH, with its stdout and stderr both written into one pipe. It reads
// that pipe until end of file or the deadline, then reaps the child and turns how it ended into
// the status; the last two parameters are ignored.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options, const char*, int) {
    RunResult res;
    int p[2];
    // With close-on-exec the child keeps no copy of the parent's pipe ends; the dup2 copies onto 1
    // and 2 do not carry the flag, so they stay open in the child.
    if (pipe2(p, O_CLOEXEC) != 0) {
        res.status = baseapp::Fail("pipe");
        return res;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end, or read below would never see end of file and the loop
    // would only end at the deadline.
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        // Every spawn failure is reported with this message, whatever error code rc holds.
        res.status = baseapp::Fail("exec: \"" + argv[0] + "\": executable file not found in $PATH");
        return res;
    }
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    bool killed = false;
    for (;;) {
        // -1 makes poll wait without limit when no positive deadline is set; otherwise the
        // remaining time is rounded up and clamped at 0, so 2.3 ms left gives 3.
        int ms = -1;
        if (options.deadline.count() > 0) {
            ms = static_cast<int>(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                       .count()));
        }
        pollfd pf{p[0], POLLIN, 0};
        int r = poll(&pf, 1, ms);
        // Timeout: the child is killed and the output read so far is kept.
        if (r == 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        char buf[4096];
        ssize_t n = read(p[0], buf, sizeof buf);
        if (n <= 0) break;
        // Without Collect the data is still read, so the child never blocks on a full pipe.
        if (options.output == Output::Collect) res.output.append(buf, static_cast<size_t>(n));
    }
    close(p[0]);
    int st = 0;
    // Retries only when interrupted by a signal.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A deadline kill wins over the exit code; exit status 0 leaves the status as constructed.
    if (killed || WIFSIGNALED(st)) {
        res.status = baseapp::Fail("signal: killed");
    } else if (WEXITSTATUS(st) != 0) {
        res.status = baseapp::Fail("exit status " + std::to_string(WEXITSTATUS(st)));
    }
    return res;
}

}  // namespace platform
