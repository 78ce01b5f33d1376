#include "baseapp/instance.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "baseapp/instance_internal.h"
#include "baseapp/logger.h"
#include "baseapp/paths.h"

namespace baseapp {

namespace {

// The three exit signals are blocked in every thread from the subscription on and
// taken by the watcher alone with a synchronous wait. The kernel keeps at most one
// pending instance of each: later ones stay unread or are dropped, and none of them
// can end the process by itself.
sigset_t exitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
}

void signalWatcher(int lockFd, std::string lockPath) {
    const sigset_t set = exitSignals();
    int sig = -1;
    while ((sig = sigwaitinfo(&set, nullptr)) < 0 && errno == EINTR) {
    }
    LOG_INFOF("Received signal: %s", SignalName(sig));
    flock(lockFd, LOCK_UN);
    close(lockFd);
    unlink(lockPath.c_str());
    MarkExit();
}

// Blocks the exit signals in the calling thread; threads it starts afterwards
// inherit the mask. So would programs it starts: whoever spawns a child process must
// give it an empty mask (POSIX_SPAWN_SETSIGMASK), or SIGTERM could not stop it.
// SIGUSR1 was ignored until now; an ignored signal is discarded even while blocked, so
// the watcher would never see it: once blocked, it gets its default action back.
void subscribeSignals() {
    const sigset_t set = exitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGUSR1, SIG_DFL);
}

}  // namespace

void IgnoreSignalsAtStart() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGUSR1, SIG_IGN);
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGINT: return "interrupt";
        case SIGTERM: return "terminated";
        case SIGUSR1: return "user defined signal 1";
        default: return strsignal(sig);
    }
}

void SingleInstanceRun() {
    const std::string lockPath = JoinPath(StatusDir, AppName + ".lock");
    // Never through a link: a link named like the lock file would have this process
    // truncate and write whatever it points to.
    int fd = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0750);
    if (fd < 0) {
        LOG_FATALF("An error occurred while calling the open() function: open %s: %s", lockPath.c_str(),
                   std::strerror(errno));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        LOG_WARNF("Another instance is already running!");
        flock(fd, LOCK_UN);
        close(fd);
        LOG_INFOF("Exited");
        _exit(0);
    }

    const std::string pid = std::to_string(getpid());
    int wfd = open(lockPath.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (wfd < 0 || write(wfd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        LOG_WARNF("Can't to write PID to the \"%s\" file: %s!", lockPath.c_str(), std::strerror(errno));
    }
    if (wfd >= 0) close(wfd);

    subscribeSignals();
    std::thread(signalWatcher, fd, lockPath).detach();  // ends after the first signal
}

}  // namespace baseapp
