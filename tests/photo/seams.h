// Failure seams of the photo tests, through the linker's --wrap of functions the
// photo modules call: the real function runs unless a test asks for failures.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace photoseams {

// What a thread creation asked for.
struct ThreadRequest {
    std::string name;
    int32_t priority;
    int32_t stackSize;
};
// The thread creations since the last Reset, refused ones included.
std::vector<ThreadRequest> ThreadsRequested();

// A sleep of the driver layer (sw_thrd_delay) that a photo module asked for.
struct Delay {
    int32_t ms;
    pthread_t thread;
    std::chrono::steady_clock::time_point began;
};
// The sleeps since the last Reset, in the order they began.
std::vector<Delay> DelaysRequested();
// The durations (ms) of the sleeps that began from `from` until before `to`.
std::vector<int32_t> DelaysBetween(std::chrono::steady_clock::time_point from,
                                   std::chrono::steady_clock::time_point to);
// The semaphore waits (sw_signal_wait: a photo's wait for its result, a thread's paced
// wait, a destroy's wait for its thread), as the same records: the time-out asked for,
// the waiting thread, the start.
std::vector<Delay> WaitsAsked();

// The next `count` semaphore creations give NULL.
void FailSemaphoreCreations(int count);
// The next `count` thread creations give NULL.
void FailThreadCreations(int count);
// Of the allocations tagged "takephoto" (file names, Hikrobot image buffers), the ones
// after the next `skip` give NULL, `count` times.
void FailPhotoAllocations(int skip, int count);
// Allocations tagged "takephoto" so far, failed ones included.
int PhotoAllocations();
// Gives of a semaphore that was destroyed already (not passed on) since the last Reset.
int StrayGives();
void Reset();

}  // namespace photoseams
