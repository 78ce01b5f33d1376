// A scope in which the calling thread is not cancelled. A thread object ended by force
// (sw_thrd_destroy after its time-out) is cancelled at its next cancellation point;
// inside such a scope the cancellation waits until the scope ends, so a thread stuck in
// a write on a hung file system ends on its own once the write returns, with its stream
// closed and what it held given back, instead of leaving them behind for good.
// Internal to the program (C++ users of the driver layer).
#pragma once

#include <pthread.h>

namespace swapi {

class NoCancellation final {
public:
    NoCancellation() { (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~NoCancellation() { (void)pthread_setcancelstate(previous_, nullptr); }
    NoCancellation(const NoCancellation&) = delete;
    NoCancellation& operator=(const NoCancellation&) = delete;

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace swapi
