/*
 * Microbenchmarks of three swapi helpers: reading the tick count, a zero-timeout select on an
 * empty pipe, and finding one key in a text buffer of 100 records.
 */
#include "swapi/swcfg.h"
#include "swapi/swtcp.h"
#include "swapi/xutil.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unistd.h>

namespace {

void BM_Tick(benchmark::State& state)
{
    uint32_t tick = 0;
    for (auto _ : state) {
        xgettickcount(&tick);
        benchmark::DoNotOptimize(tick);
    }
}
BENCHMARK(BM_Tick);

// The receiving thread's idle poll: read set only, 0 ms, nothing pending.
void BM_SelectIdle(benchmark::State& state)
{
    int fds[2];
    // Nothing is ever written to the pipe, so its read end never becomes readable.
    if (pipe(fds) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    fd_set rd;
    for (auto _ : state)
        benchmark::DoNotOptimize(sw_tcp_select(fds[0], &rd, nullptr, nullptr, 0));
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_SelectIdle);

// The last of 100 records of a 2.5 KB file-like buffer.
void BM_GetLastOf100(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "Key" + std::to_string(i) + " = value number " + std::to_string(i) + "\r\n";
    char out[64];
    for (auto _ : state)
        benchmark::DoNotOptimize(sw_str_getFieldValue(text.data(), static_cast<int>(text.size()), 0, "key99", out, sizeof out));
}
BENCHMARK(BM_GetLastOf100);

}  // namespace

BENCHMARK_MAIN();
