/*
 * Implements the wrapped calls declared in wait_seam.h: each wrapper notes its calling thread and
 * time-out into one of two lists while a watch is on, then hands the call to the real function.
 * Watch clears both lists under the mutex before switching noting on, and the readers return
 * copies taken under that same mutex.
 */
#include "wait_seam.h"

#include <atomic>
#include <mutex>

#include "swapi/swsync.h"
#include "swapi/swtcp.h"

namespace {

std::atomic<bool> g_watching{false};
std::mutex g_mu;
std::vector<waitseam::Call> g_sleeps;  // under g_mu
std::vector<waitseam::Call> g_waits;   // under g_mu

void Note(std::vector<waitseam::Call>& calls, int32_t ms) {
    // The flag is checked before the lock is taken, so calls made while no watch is on cost no
    // locking.
    if (!g_watching.load()) return;
    std::lock_guard lk(g_mu);
    calls.push_back({pthread_self(), ms});
}

}  // namespace

extern "C" int __real_sw_tcp_select(int fd, fd_set* readset, fd_set* writeset, fd_set* errorset, int32_t ms);
extern "C" int __real_sw_signal_wait(SemaphoreHandle sem, int32_t ms);

extern "C" int __wrap_sw_tcp_select(int fd, fd_set* readset, fd_set* writeset, fd_set* errorset, int32_t ms) {
    // Only a select with all three sets null counts as a sleep; selects on real descriptors pass
    // through unnoted.
    if (readset == nullptr && writeset == nullptr && errorset == nullptr) Note(g_sleeps, ms);
    return __real_sw_tcp_select(fd, readset, writeset, errorset, ms);
}

extern "C" int __wrap_sw_signal_wait(SemaphoreHandle sem, int32_t ms) {
    Note(g_waits, ms);
    return __real_sw_signal_wait(sem, ms);
}

namespace waitseam {

void Watch() {
    std::lock_guard lk(g_mu);
    g_sleeps.clear();
    g_waits.clear();
    g_watching = true;
}

void Unwatch() { g_watching = false; }

std::vector<Call> Sleeps() {
    std::lock_guard lk(g_mu);
    return g_sleeps;
}

std::vector<Call> Waits() {
    std::lock_guard lk(g_mu);
    return g_waits;
}

std::vector<int32_t> On(const std::vector<Call>& calls, pthread_t thread, bool other) {
    std::vector<int32_t> out;
    for (const Call& c : calls) {
        if ((pthread_equal(c.thread, thread) != 0) != other) out.push_back(c.ms);
    }
    return out;
}

}  // namespace waitseam
