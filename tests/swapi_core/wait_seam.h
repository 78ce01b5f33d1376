// What the thread module asked its sleeps and waits for, through the linker's --wrap
// of sw_tcp_select (a select on no descriptor is the driver layer's millisecond sleep)
// and of sw_signal_wait (the thread loop's waits): each call is noted while a watch is
// on, then the real function runs. A fake clock for the values, not for the timing.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <vector>

namespace waitseam {

struct Call {
    pthread_t thread;
    int32_t ms;
};

// Forgets what was noted and notes from now on.
void Watch();
// Stops noting; what was noted stays readable.
void Unwatch();
// The time-outs of the sleeps (selects on no descriptor) and of the semaphore waits
// noted, in order, from every thread.
std::vector<Call> Sleeps();
std::vector<Call> Waits();
// Only the time-outs, of the calls made on `thread` or (`other`) on any other thread.
std::vector<int32_t> On(const std::vector<Call>& calls, pthread_t thread, bool other = false);

}  // namespace waitseam
