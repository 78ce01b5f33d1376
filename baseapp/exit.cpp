#include "baseapp/exit.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "baseapp/instance_internal.h"

namespace baseapp {

void OneShotEvent::Close() {
    {
        std::lock_guard lk(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool OneShotEvent::IsClosed() const {
    std::lock_guard lk(mu_);
    return closed_;
}

void OneShotEvent::Wait() const {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return closed_; });
}

bool OneShotEvent::WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [this] { return closed_; });
}

namespace {
std::atomic<bool> exitFlag{false};
OneShotEvent& exitChan() {
    static OneShotEvent* e = new OneShotEvent;  // outlives every thread that waits on it
    return *e;
}
}  // namespace

bool IsExit1() { return exitFlag.load(); }

OneShotEvent& IsExit2() { return exitChan(); }

void MarkExit() {
    exitFlag.store(true);  // the flag first: whoever wakes on the channel sees it set
    exitChan().Close();
}

void SafeExit() {
    ::kill(::getpid(), SIGUSR1);
    IsExit2().Wait();
}

}  // namespace baseapp
