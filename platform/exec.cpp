#include "platform/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "baseapp/logger.h"

extern char** environ;

namespace platform {

namespace {

// What a collecting run keeps at most; a program that prints more is not allowed to
// grow the service's memory without bound.
constexpr size_t kMaxCollected = 1024 * 1024;
// Without a process descriptor (an old kernel) the end of the program is polled.
constexpr int kExitPollMs = 20;

// A descriptor closed when it goes out of scope.
class Fd final {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

baseapp::Result<Pipe> makePipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return baseapp::Fail(std::string("pipe: ") + std::strerror(errno));
    return Pipe{Fd(p[0]), Fd(p[1])};
}

// Where the bytes of one of the program's streams go.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void Put(std::string_view bytes) = 0;
};

class CollectSink final : public Sink {
public:
    explicit CollectSink(std::string& out) : out_(out) {}
    void Put(std::string_view bytes) override {
        size_t room = kMaxCollected - std::min(kMaxCollected, out_.size());
        out_.append(bytes.substr(0, room));
    }

private:
    std::string& out_;
};

class LogSink final : public Sink {
public:
    LogSink(baseapp::Level level, const char* file, int line) : writer_(level, file, line) {}
    void Put(std::string_view bytes) override { writer_.Write(bytes); }

private:
    baseapp::LineWriter writer_;
};

// One read end of the program's output and where its bytes go.
struct Stream {
    Fd fd;
    Sink* sink = nullptr;
};

// Reads what is there; false once the stream has ended (or failed).
bool readSome(Stream& s) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
        if (n > 0) {
            s.sink->Put(std::string_view(buf, static_cast<size_t>(n)));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        s.fd.reset();
        return false;
    }
}

// After the program has ended: what it wrote is in the pipes already. A descendant
// that keeps the write end open (a client that went into the background) must not
// hold the caller, so reading stops at the first empty read.
void drain(Stream& s) {
    if (!s.fd) return;
    int flags = ::fcntl(s.fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(s.fd.get(), F_SETFL, flags | O_NONBLOCK);
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
        if (n > 0) {
            s.sink->Put(std::string_view(buf, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    s.fd.reset();
}

// A descriptor that becomes readable when the process ends (-1 where the kernel has
// none: the loop then looks every few milliseconds).
int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string signalName(int sig) {
    const char* text = ::strsignal(sig);
    std::string name = text ? text : ("signal " + std::to_string(sig));
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return name;
}

baseapp::Status statusOf(int wstatus) {
    if (WIFEXITED(wstatus)) {
        if (WEXITSTATUS(wstatus) == 0) return {};
        return baseapp::Fail("exit status " + std::to_string(WEXITSTATUS(wstatus)));
    }
    if (WIFSIGNALED(wstatus)) return baseapp::Fail("signal: " + signalName(WTERMSIG(wstatus)));
    return baseapp::Fail("wait status " + std::to_string(wstatus));
}

baseapp::Error startError(const std::string& name, int err) {
    if (err == ENOENT && name.find('/') == std::string::npos) {
        return baseapp::Error("exec: \"" + name + "\": executable file not found in $PATH");
    }
    return baseapp::Error("fork/exec " + name + ": " + std::strerror(err));
}

// The child starts clean: nothing blocked, every signal at its default action (the
// service ignores SIGPIPE and blocks its exit signals; a DHCP client left in the
// background must not inherit either), standard input from /dev/null, and no
// descriptor beyond the three standard ones (a lock file inherited by a client that
// outlives the service would keep the lock held).
class SpawnSetup final {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void ToNull(int target) { posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_WRONLY, 0); }
    void ToFd(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }

    int Spawn(pid_t* pid, const std::vector<std::string>& argv) {
        posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
        std::vector<char*> cargv;
        cargv.reserve(argv.size() + 1);
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        return ::posix_spawnp(pid, cargv[0], &actions_, &attr_, cargv.data(), environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options, const char* file, int line) {
    RunResult result;
    if (argv.empty() || argv[0].empty()) {
        result.status = baseapp::Fail("exec: no program given");
        return result;
    }

    SpawnSetup setup;
    std::optional<CollectSink> collect;
    std::optional<LogSink> outLog, errLog;
    Stream streams[2];
    Fd writeEnds[2];
    auto open = [&](int i, Sink* sink) -> bool {
        auto p = makePipe();
        if (!p) {
            result.status = std::unexpected(p.error());
            return false;
        }
        streams[i] = Stream{std::move(p->read), sink};
        writeEnds[i] = std::move(p->write);
        return true;
    };
    switch (options.output) {
        case Output::Discard:
            setup.ToNull(STDOUT_FILENO);
            setup.ToNull(STDERR_FILENO);
            break;
        case Output::Collect:
            collect.emplace(result.output);
            if (!open(0, &*collect)) return result;
            // One pipe for both keeps the order in which the program wrote.
            setup.ToFd(writeEnds[0].get(), STDOUT_FILENO);
            setup.ToFd(writeEnds[0].get(), STDERR_FILENO);
            break;
        case Output::CollectStdout:
            collect.emplace(result.output);
            if (!open(0, &*collect)) return result;
            setup.ToFd(writeEnds[0].get(), STDOUT_FILENO);
            setup.ToNull(STDERR_FILENO);
            break;
        case Output::Log:
            outLog.emplace(baseapp::Level::Debug, file, line);
            errLog.emplace(baseapp::Level::Error, file, line);
            if (!open(0, &*outLog) || !open(1, &*errLog)) return result;
            setup.ToFd(writeEnds[0].get(), STDOUT_FILENO);
            setup.ToFd(writeEnds[1].get(), STDERR_FILENO);
            break;
    }

    pid_t pid = -1;
    int err = setup.Spawn(&pid, argv);
    writeEnds[0].reset();  // only the child writes; our copies would hide its end
    writeEnds[1].reset();
    if (err != 0) {
        result.status = std::unexpected(startError(argv[0], err));
        return result;
    }

    using Clock = std::chrono::steady_clock;
    const bool hasDeadline = options.deadline.count() > 0;
    const auto deadline = Clock::now() + options.deadline;
    Fd exitFd(pidfdOpen(pid));
    std::optional<int> wstatus;
    bool killed = false;
    while (!wstatus) {
        pollfd fds[3];
        Stream* owner[3] = {};
        nfds_t n = 0;
        for (auto& s : streams) {
            if (!s.fd) continue;
            fds[n] = {s.fd.get(), POLLIN, 0};
            owner[n++] = &s;
        }
        if (exitFd) fds[n++] = {exitFd.get(), POLLIN, 0};
        int timeoutMs = exitFd ? -1 : kExitPollMs;
        if (hasDeadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = std::max<decltype(left)>(left, 0);
            timeoutMs =
                timeoutMs < 0 ? static_cast<int>(left) : std::min<int>(timeoutMs, static_cast<int>(left));
        }
        int ready = ::poll(fds, n, timeoutMs);
        if (ready < 0 && errno != EINTR) break;  // cannot happen with valid descriptors
        for (nfds_t i = 0; ready > 0 && i < n; ++i) {
            if (owner[i] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) readSome(*owner[i]);
        }
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            wstatus = st;
        } else if (hasDeadline && Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            wstatus = waitFor(pid);
            killed = true;
        }
    }
    if (!wstatus) wstatus = waitFor(pid);
    for (auto& s : streams) drain(s);
    result.status = killed ? baseapp::Fail("signal: killed") : statusOf(*wstatus);
    return result;
}

}  // namespace platform
