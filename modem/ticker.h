// The periodic threads of the modem packages (information monitor, DHCP watchdogs):
// their stop event, their tick, their name.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "baseapp/error.h"
#include "baseapp/exit.h"
#include "baseapp/waitgroup.h"

namespace modem {

// A one-shot stop event shared by the closer and the thread it stops.
using StopEvent = std::shared_ptr<baseapp::OneShotEvent>;

// A periodic tick on the monotonic clock, waited for together with a stop event.
class Ticker final {
public:
    using Clock = std::chrono::steady_clock;

    // The first tick falls one period after now, the next ones on the same phase.
    explicit Ticker(std::chrono::milliseconds period)
        : period_(std::max(period, std::chrono::milliseconds(1))), next_(Clock::now() + period_) {}

    // Waits for the next tick (true) or for `stop` (false; also when both are ready).
    // A tick that fell due while the caller was busy is delivered at once; the ticks
    // after it that fell due meanwhile are dropped, so at most one is ever queued.
    bool Wait(const baseapp::OneShotEvent& stop) {
        const auto now = Clock::now();
        if (next_ > now) {
            if (stop.WaitFor(std::chrono::ceil<std::chrono::milliseconds>(next_ - now))) return false;
        } else if (stop.IsClosed()) {
            return false;
        }
        Advance(Clock::now());
        return true;
    }

private:
    // The tick at next_ was taken: the following one is the first phase point after now.
    void Advance(Clock::time_point now) {
        next_ += period_;
        if (next_ <= now) next_ += period_ * ((now - next_) / period_ + 1);
    }

    const std::chrono::milliseconds period_;
    Clock::time_point next_;
};

// Names the calling thread `prefix` + `suffix` (cut to the system's 15 characters), so
// that ps and /proc tell the service's threads apart.
inline void NameThisThread(const char* prefix, const char* suffix) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%s", prefix, suffix);
    pthread_setname_np(pthread_self(), name);
}

// Owns one thread that runs `body(stop)` until its stop event is closed: the event is
// made anew by each start and handed to the thread, a count of running threads is
// raised before the thread starts and lowered as it ends, and Stop closes the event,
// waits for the count to reach zero and joins the thread.
class StoppableThread final {
public:
    using Body = void (*)(StopEvent stop);

    StoppableThread() = default;
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // The thread is named `namePrefix` + `nameSuffix`. Fails when the system refuses
    // a thread; nothing runs then.
    baseapp::Status Start(Body body, const char* namePrefix, const char* nameSuffix) {
        auto stop = std::make_shared<baseapp::OneShotEvent>();
        stop_ = stop;
        running_.Add();
        try {
            thread_ = std::thread([this, stop, body, namePrefix, nameSuffix] {
                NameThisThread(namePrefix, nameSuffix);
                body(stop);
                running_.Done();
            });
        } catch (const std::system_error& e) {
            running_.Done();
            return baseapp::Fail(std::string("cannot start a thread: ") + e.what());
        }
        return {};
    }

    // After a Start that succeeded: the body has returned when this does.
    void Stop() {
        stop_->Close();
        running_.Wait();
        if (thread_.joinable()) thread_.join();
    }

private:
    StopEvent stop_;
    baseapp::WaitGroup running_;
    std::thread thread_;
};

}  // namespace modem
