// Running a program from a test: arguments, captured output, signals, deadlines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

namespace testutil {

struct Exit {
    bool exited = false;  // ended by exit (not a signal, not still running)
    int status = -1;      // exit status when exited; the signal number otherwise
    std::string out, err;
};

class Child final {
public:
    // Starts `argv` (argv[0] is the path run) in `cwd` (empty: the test's), with
    // standard output and error captured.
    Child(const std::vector<std::string>& argv, const std::string& cwd = "",
          const std::vector<std::string>& extraEnv = {});
    ~Child();  // kills and reaps a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int sig) const;
    // Waits for the end, up to `timeout`; kills it (SIGKILL) when the time runs out.
    Exit Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the standard output so far contains `needle`.
    bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string OutSoFar();
    // Closes this end of the standard output pipe: the child's later writes there fail
    // (EPIPE, or SIGPIPE when it does not ignore it).
    void CloseStdout();

private:
    void pump(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
    bool reaped_ = false;
};

// Runs to the end and returns what it did.
Exit Run(const std::vector<std::string>& argv, const std::string& cwd = "",
         std::chrono::milliseconds timeout = std::chrono::seconds(20), const std::vector<std::string>& extraEnv = {});

// A fresh temporary directory, removed with everything in it when the object dies.
class TempDir final {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Waits (up to 10 s) until the main thread of `pid` blocks all of `signals`, as a
// service does once it has subscribed to them. Under emulation the status shows the
// emulator's own mask, which blocks them at once.
bool WaitSignalsBlocked(pid_t pid, std::initializer_list<int> signals);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

}  // namespace testutil
