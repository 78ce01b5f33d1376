#include "modem/processes.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace modem {
namespace {

constexpr char kProc[] = "/proc";

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The entry's name as a process id, or -1 when it is not a decimal number.
pid_t DecimalName(const char* name) {
    if (*name == '\0') return -1;
    pid_t value = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        if (value > (INT32_MAX - 9) / 10) return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

// Whether one descriptor directory (/proc/PID/fd or /proc/PID/task/TID/fd) has a
// link whose target is exactly `device`.
bool FdDirHolds(const std::string& fdDir, const std::string& device) {
    Dir dir(opendir(fdDir.c_str()));
    if (!dir) return false;
    char target[4096];
    while (const dirent* e = readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        const std::string link = fdDir + "/" + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target);
        if (n < 0 || static_cast<size_t>(n) >= sizeof target) continue;
        if (device.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0) return true;
    }
    return false;
}

// Descriptors live under /proc/PID/fd and, for threads with a table of their own,
// under /proc/PID/task/TID/fd; no other directory of /proc is called "fd".
bool ProcessHolds(const std::string& procDir, const std::string& device) {
    if (FdDirHolds(procDir + "/fd", device)) return true;
    const std::string taskDir = procDir + "/task";
    Dir tasks(opendir(taskDir.c_str()));
    if (!tasks) return false;
    while (const dirent* e = readdir(tasks.get())) {
        if (DecimalName(e->d_name) < 0) continue;
        if (FdDirHolds(taskDir + "/" + e->d_name + "/fd", device)) return true;
    }
    return false;
}

}  // namespace

bool MaySignal(pid_t pid) { return pid > 1 && pid != getpid(); }

void TerminateProcess(pid_t pid) {
    if (!MaySignal(pid)) return;
    if (kill(pid, SIGTERM) != 0 && errno != ESRCH) (void)kill(pid, SIGKILL);
}

FreedDevice FreeDevice(const std::string& device) {
    FreedDevice out;
    Dir proc(opendir(kProc));
    if (!proc) {
        out.walk = baseapp::Fail(std::string("open ") + kProc + ": " + std::strerror(errno));
        return out;
    }
    while (const dirent* e = readdir(proc.get())) {
        const pid_t pid = DecimalName(e->d_name);
        // Finding our own descriptor would make the service end itself.
        if (!MaySignal(pid)) continue;
        if (!ProcessHolds(std::string(kProc) + "/" + e->d_name, device)) continue;
        TerminateProcess(pid);
        out.pids.push_back(pid);
    }
    return out;
}

}  // namespace modem
