// Small timing helpers for the driver-layer tests: bounds are asserted as "at least"
// plus a generous "at most", since the machines that run them are noisy (a tight "at
// most" is held by the quickest of a few tries: common/late.h).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace swtest {

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }
    void restart() { start_ = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point start_;
};

// Polls `done` every millisecond until it holds or `limitMs` ran out.
inline bool waitFor(const std::function<bool()>& done, int limitMs = 2000) {
    Stopwatch sw;
    while (!done()) {
        if (sw.ms() > limitMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace swtest
