// CPU (user + system time of the process) that N driver threads cost whose procedure
// returns 1, as an idle serial port's receiving procedure does: each is called about
// every millisecond. RTU_IDLE_SECONDS sets the measured time (default 10 s).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "swapi/swthrd.h"

namespace {

// Sums the user and system time of all threads of the process, in seconds; a timeval of 1 s and
// 250000 µs counts as 1.25.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto sec = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// Every call adds one to the shared counter. Relaxed order is enough because only the total is
// read.
int32_t idleProc(void* calls, void*) {
    static_cast<std::atomic<long>*>(calls)->fetch_add(1, std::memory_order_relaxed);
    return 1;
}

void IdleThreads(benchmark::State& state) {
    const char* env = std::getenv("RTU_IDLE_SECONDS");
    const double seconds = env != nullptr ? std::atof(env) : 10.0;
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::atomic<long> calls{0};
        std::vector<ThreadControlBlock*> threads;
        for (int i = 0; i < count; ++i) {
            threads.push_back(sw_thrd_create("idle", 0, 4 * 1024 * 1024, idleProc, &calls, nullptr));
        }
        // Both baselines are taken before any thread is resumed, so the CPU and wall spans cover
        // the threads' whole run.
        const double cpuBefore = cpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        for (auto* t : threads) sw_thrd_resume(t);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double cpu = cpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const long totalCalls = calls.load();
        // The threads are destroyed before `calls` leaves scope at the end of the iteration, since
        // every procedure writes to it.
        for (auto* t : threads) sw_thrd_destroy(t, 1000);
        state.SetIterationTime(wall);
        state.counters["cpu_ms"] = cpu * 1000.0;
        // CPU time over wall time: 0.2 s of CPU in 10 s of wall time gives 2, as a percentage of
        // one core.
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
        // For example, 2 threads making 20000 calls in 10 s give 1000, one call per millisecond.
        state.counters["calls_per_s_per_thread"] = static_cast<double>(totalCalls) / wall / count;
    }
}

// Runs two threads for one iteration. The reported time is the wall time set through
// SetIterationTime, shown in seconds.
BENCHMARK(IdleThreads)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
