/*
 * Starts test programs with posix_spawn, sending board programs through the emulator, captures
 * their standard output and error on pipes and collects how they ended. A Child owns the pid and
 * the pipes' read ends; pump is the only reader, used by WaitForOutput, OutSoFar, CloseStdout and
 * Wait, and it closes a read end at end of file or on error. Wait reaps the child, killing it at
 * the deadline, then drains the pipes for a short time; the destructor kills and reaps a child
 * that Wait has not reaped. TempDir, the file helpers and WaitSignalsBlocked are small standalone
 * helpers for tests.
 */
#include "common/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/emulation.h"

extern char** environ;

namespace testutil {

Child::Child(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& extraEnv) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps every pipe end out of the child; the dup2 actions give it fresh descriptors
    // 1 and 2, which do not carry the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // A board program under emulation takes its preload through the emulator.
    auto nameOf = [](const std::string& kv) { return kv.substr(0, kv.find('=')); };
    const bool emulated = !argv.empty() && RunsEmulated(argv[0], cwd);
    std::vector<std::string> guestEnv;
    for (const auto& e : extraEnv) {
        // Under emulation LD_PRELOAD reaches the program through the emulator's -E and is kept out
        // of the emulator's own environment below.
        if (emulated && nameOf(e) == "LD_PRELOAD") guestEnv.push_back(e);
    }
    const std::vector<std::string> run = ProgramArgv(argv, guestEnv, cwd);
    std::vector<char*> args;
    for (const auto& a : run) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // extraEnv entries replace the inherited ones of the same name.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        bool replaced = false;
        // An inherited entry is dropped when extraEnv names the same variable, e.g. extraEnv
        // "PATH=/x" replaces the inherited PATH.
        for (const auto& x : extraEnv) replaced = replaced || nameOf(x) == nameOf(kv);
        if (!replaced) envStore.push_back(kv);
    }
    for (const auto& e : extraEnv) {
        if (!emulated || nameOf(e) != "LD_PRELOAD") envStore.push_back(e);
    }
    std::vector<char*> env;
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t dfl;
    sigemptyset(&dfl);
    // The child starts with no signals blocked and default actions for these four, whatever the
    // test process has blocked or ignored.
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGPIPE}) sigaddset(&dfl, s);
    posix_spawnattr_setsigdefault(&attr, &dfl);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // posix_spawn runs args[0] as a path, with no PATH search; on failure it returns the error
    // number rather than setting errno.
    int rc = posix_spawn(&pid_, args[0], &fa, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write ends, or the read ends would never see end of file after the
    // child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    if (rc != 0) throw std::runtime_error(std::string("spawn ") + argv[0] + ": " + std::strerror(rc));
}

Child::~Child() {
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

void Child::Signal(int sig) const { kill(pid_, sig); }

void Child::pump(int timeoutMs) {
    struct pollfd fds[2];
    int n = 0;
    if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
    if (n == 0) {
        // With both pipes closed there is nothing to poll, but callers still get their pause.
        usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return;
    }
    // Timeout or poll error: nothing is read this round.
    if (poll(fds, n, timeoutMs) <= 0) return;
    for (int i = 0; i < n; ++i) {
        // A hung-up pipe with no data left reads 0 below, which closes that end.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t r = read(fds[i].fd, buf, sizeof buf);
        std::string& dst = fds[i].fd == outFd_ ? out_ : err_;
        if (r > 0) {
            dst.append(buf, static_cast<size_t>(r));
        } else {
            if (fds[i].fd == outFd_) {
                close(outFd_);
                outFd_ = -1;
            } else {
                close(errFd_);
                errFd_ = -1;
            }
        }
    }
}

bool Child::WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (out_.find(needle) == std::string::npos) {
        // Once standard output is closed no more can come, so it stops early; the final check
        // counts output read in the last pump.
        if (std::chrono::steady_clock::now() >= end || outFd_ < 0) return out_.find(needle) != std::string::npos;
        pump(20);
    }
    return true;
}

std::string Child::OutSoFar() {
    pump(0);
    return out_;
}

void Child::CloseStdout() {
    pump(0);
    if (outFd_ >= 0) close(outFd_);
    outFd_ = -1;
}

Exit Child::Wait(std::chrono::milliseconds timeout) {
    Exit ex;
    auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (!reaped_) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            // At the deadline the child is killed and reaped and the output so far is returned
            // without draining; exited stays false and status is -1.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            reaped_ = true;
            ex.out = out_;
            ex.err = err_;
            ex.exited = false;
            ex.status = -1;
            return ex;
        }
        pump(10);
    }
    // The rest of the output (a grandchild may keep the pipe open: bounded).
    auto drainEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while ((outFd_ >= 0 || errFd_ >= 0) && std::chrono::steady_clock::now() < drainEnd) pump(20);
    ex.out = out_;
    ex.err = err_;
    if (WIFEXITED(status)) {
        ex.exited = true;
        ex.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // Ended by a signal: exited stays false and status holds the signal number.
        ex.status = WTERMSIG(status);
    }
    return ex;
}

Exit Run(const std::vector<std::string>& argv, const std::string& cwd, std::chrono::milliseconds timeout,
         const std::vector<std::string>& extraEnv) {
    // Wait reaps the child, so the destructor does not kill it again.
    Child c(argv, cwd, extraEnv);
    return c.Wait(timeout);
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/rtu-test.XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl itself, which is why tmpl is a writable array.
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

bool WaitSignalsBlocked(pid_t pid, std::initializer_list<int> signals) {
    // The mask has 64 bits (real-time signals too): wider than the board's long.
    uint64_t want = 0;
    // Signal s is bit s - 1 of the mask, e.g. SIGINT (2) sets 0x2 and SIGTERM (15) sets 0x4000.
    for (int s : signals) want |= 1ULL << (s - 1);
    // 1000 looks 10 ms apart give the ten-second limit.
    for (int i = 0; i < 1000; ++i) {
        const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
        const size_t p = status.find("SigBlk:");
        // The SigBlk field is hexadecimal; stoull skips the whitespace after the colon.
        if (p != std::string::npos && (std::stoull(status.substr(p + 7), nullptr, 16) & want) == want)
            return true;
        usleep(10000);
    }
    return false;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string.
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace testutil
