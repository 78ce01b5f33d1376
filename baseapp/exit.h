// The one exit event of the process: a flag and a one-shot channel, both changed
// once, by the signal watcher (flag first, channel second).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace baseapp {

// A one-shot event many threads can wait on; once closed it stays closed.
class OneShotEvent final {
public:
    void Close();
    bool IsClosed() const;
    void Wait() const;
    // True when closed, false when the time ran out first.
    bool WaitFor(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool closed_ = false;
};

// Whether an exit signal has been received.
bool IsExit1();
// The channel the signal watcher closes on the first exit signal.
OneShotEvent& IsExit2();
// Sends SIGUSR1 to this process and waits until the exit channel is closed.
void SafeExit();

}  // namespace baseapp
