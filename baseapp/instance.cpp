#include "baseapp/instance.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "baseapp/instance_internal.h"
#include "baseapp/logger.h"
#include "baseapp/paths.h"

namespace baseapp {

namespace {

// The signal queue: room for one signal. The handler fills the slot once and posts
// the semaphore; later signals find the slot taken and are dropped. Both operations
// are async-signal-safe, and a handler (not a blocked mask) makes the three signals
// harmless in every thread, including those started before the subscription.
std::atomic<int> pendingSignal{0};
sem_t signalReady;

void onSignal(int sig) {
    int expected = 0;
    if (pendingSignal.compare_exchange_strong(expected, sig)) sem_post(&signalReady);
}

void signalWatcher(int lockFd, std::string lockPath) {
    while (sem_wait(&signalReady) != 0 && errno == EINTR) {
    }
    LOG_INFOF("Received signal: %s", SignalName(pendingSignal.load()));
    flock(lockFd, LOCK_UN);
    close(lockFd);
    unlink(lockPath.c_str());
    MarkExit();
}

void subscribeSignals() {
    sem_init(&signalReady, 0, 0);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGUSR1}) sigaction(sig, &sa, nullptr);
}

}  // namespace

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
    int fd = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0750);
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
    int wfd = open(lockPath.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
    if (wfd < 0 || write(wfd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        LOG_WARNF("Can't to write PID to the \"%s\" file: %s!", lockPath.c_str(), std::strerror(errno));
    }
    if (wfd >= 0) close(wfd);

    subscribeSignals();
    std::thread(signalWatcher, fd, lockPath).detach();  // ends after the first signal
}

}  // namespace baseapp
