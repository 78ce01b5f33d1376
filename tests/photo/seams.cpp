/*
 * Replaces some driver-layer functions with __wrap_ versions, which the linker's --wrap puts in
 * their place; each calls the __real_ original unless a test has armed a failure. Semaphore
 * creation, thread creation and tagged allocations can be made to fail a given number of times.
 * Thread creations, sleeps and semaphore waits are recorded under g_threadsMu with the calling
 * thread and start time. Live semaphores are tracked, so that a give to a destroyed one is counted
 * and dropped; Reset clears counters and records between tests.
 */
#include "photo/seams.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>

#include "swapi/swsync.h"
#include "swapi/swthrd.h"

namespace {
// Each failure counter goes down by one per refused call until it reaches 0.
std::atomic<int> g_failSemaphores{0};
std::atomic<int> g_failThreads{0};
std::atomic<int> g_skipAllocations{0};
std::atomic<int> g_failAllocations{0};
std::atomic<int> g_photoAllocations{0};
std::atomic<int> g_strayGives{0};

std::mutex g_threadsMu;
std::vector<photoseams::ThreadRequest> g_threads;
std::vector<photoseams::Delay> g_delays;
std::vector<photoseams::Delay> g_waits;

// Semaphores made and not yet destroyed.
std::mutex g_liveMu;
// Reset leaves this set alone, so semaphores made before it are still known after it.
std::set<SemaphoreHandle> g_live;
}  // namespace

extern "C" SemaphoreHandle __real_sw_signal_create(void);
extern "C" void __real_sw_signal_destroy(SemaphoreHandle sem);
extern "C" int __real_sw_signal_give(SemaphoreHandle sem);
extern "C" ThreadControlBlock* __real_sw_thrd_create(const char* name, int32_t priority, int32_t stackSize,
                                                     ThreadProc proc, void* procParam1, void* procParam2);
extern "C" void* __real_sw_alloc_object(size_t size, const char* tag, int line);
extern "C" int __real_sw_thrd_delay(int32_t ms);
extern "C" int __real_sw_signal_wait(SemaphoreHandle sem, int32_t ms);

// A refused creation returns before the real function runs, so nothing is made or tracked; a NULL
// from the real function is not tracked either.
extern "C" SemaphoreHandle __wrap_sw_signal_create(void) {
    if (g_failSemaphores > 0) {
        --g_failSemaphores;
        return nullptr;
    }
    SemaphoreHandle sem = __real_sw_signal_create();
    if (sem != nullptr) {
        std::lock_guard lk(g_liveMu);
        g_live.insert(sem);
    }
    return sem;
}

// Erased before the real destroy, so any give from this point on counts as stray instead of
// reaching the semaphore.
extern "C" void __wrap_sw_signal_destroy(SemaphoreHandle sem) {
    {
        std::lock_guard lk(g_liveMu);
        g_live.erase(sem);
    }
    __real_sw_signal_destroy(sem);
}

// A give after the destroy would write into freed memory, which no sanitizer sees
// inside the C library: counted here instead, and not passed on.
extern "C" int __wrap_sw_signal_give(SemaphoreHandle sem) {
    {
        std::lock_guard lk(g_liveMu);
        if (g_live.count(sem) == 0) {
            ++g_strayGives;
            return -1;
        }
    }
    // The lock is let go before the real give, which may wake a waiter.
    return __real_sw_signal_give(sem);
}

// The request is recorded before the failure check, so refused creations still show in
// ThreadsRequested.
extern "C" ThreadControlBlock* __wrap_sw_thrd_create(const char* name, int32_t priority, int32_t stackSize,
                                                     ThreadProc proc, void* procParam1, void* procParam2) {
    {
        std::lock_guard lk(g_threadsMu);
        g_threads.push_back({name != nullptr ? name : "", priority, stackSize});
    }
    if (g_failThreads > 0) {
        --g_failThreads;
        return nullptr;
    }
    return __real_sw_thrd_create(name, priority, stackSize, proc, procParam1, procParam2);
}

extern "C" int __wrap_sw_thrd_delay(int32_t ms) {
    {
        std::lock_guard lk(g_threadsMu);
        g_delays.push_back({ms, pthread_self(), std::chrono::steady_clock::now()});
    }
    return __real_sw_thrd_delay(ms);
}

extern "C" int __wrap_sw_signal_wait(SemaphoreHandle sem, int32_t ms) {
    {
        std::lock_guard lk(g_threadsMu);
        g_waits.push_back({ms, pthread_self(), std::chrono::steady_clock::now()});
    }
    return __real_sw_signal_wait(sem, ms);
}

// Only allocations tagged exactly takephoto are counted and can fail: first the skip count is used
// up, then the fail count. With skip 1 and count 2, the first passes, the second and third give
// NULL, and later ones pass.
extern "C" void* __wrap_sw_alloc_object(size_t size, const char* tag, int line) {
    if (tag != nullptr && std::strcmp(tag, "takephoto") == 0) {
        ++g_photoAllocations;
        if (g_skipAllocations > 0) {
            --g_skipAllocations;
        } else if (g_failAllocations > 0) {
            --g_failAllocations;
            return nullptr;
        }
    }
    return __real_sw_alloc_object(size, tag, line);
}

namespace photoseams {

void FailSemaphoreCreations(int count) { g_failSemaphores = count; }
void FailThreadCreations(int count) { g_failThreads = count; }
void FailPhotoAllocations(int skip, int count) {
    g_skipAllocations = skip;
    g_failAllocations = count;
}
int PhotoAllocations() { return g_photoAllocations; }
int StrayGives() { return g_strayGives; }

std::vector<ThreadRequest> ThreadsRequested() {
    std::lock_guard lk(g_threadsMu);
    return g_threads;
}

std::vector<Delay> DelaysRequested() {
    std::lock_guard lk(g_threadsMu);
    return g_delays;
}

// The window is half-open: a sleep that began exactly at to is left out.
std::vector<int32_t> DelaysBetween(std::chrono::steady_clock::time_point from,
                                   std::chrono::steady_clock::time_point to) {
    std::vector<int32_t> ms;
    for (const auto& d : DelaysRequested())
        if (d.began >= from && d.began < to) ms.push_back(d.ms);
    return ms;
}

std::vector<Delay> WaitsAsked() {
    std::lock_guard lk(g_threadsMu);
    return g_waits;
}
// The counters are zeroed without a lock, while the three record lists are cleared under
// g_threadsMu.
void Reset() {
    g_failSemaphores = 0;
    g_failThreads = 0;
    g_skipAllocations = 0;
    g_failAllocations = 0;
    g_photoAllocations = 0;
    g_strayGives = 0;
    std::lock_guard lk(g_threadsMu);
    g_threads.clear();
    g_delays.clear();
    g_waits.clear();
}

}  // namespace photoseams
