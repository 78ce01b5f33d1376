// A count of running threads that a closer waits to see fall to zero.
#pragma once

#include <condition_variable>
#include <mutex>

namespace baseapp {

class WaitGroup final {
public:
    // Raised before the thread starts, so a Wait right after the start sees it.
    void Add(int n = 1) {
        std::lock_guard lk(mu_);
        count_ += n;
    }
    // Lowered by the thread as its last step.
    void Done() {
        std::lock_guard lk(mu_);
        if (--count_ == 0) cv_.notify_all();
    }
    void Wait() const {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return count_ <= 0; });
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    int count_ = 0;
};

}  // namespace baseapp
