// Cost of one log record through the rotating writer: the plain append, and with a
// rotation (and its compression in the cleaner thread) every 64 KiB.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "baseapp/rotating_writer.h"

namespace {

void Run(benchmark::State& state, int64_t maxSize, bool compress) {
    char tmpl[] = "/tmp/rtu-bench-rotate.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("mkdtemp");
        return;
    }
    const std::string record =
        "[2026-12-12 14:05:00, PID: 1234] [info]: [NetworkManager] probe cycle done, reachable=true\n";
    {
        baseapp::RotatingFileWriter w({std::string(tmpl) + "/app.log", maxSize, 0, 20, compress});
        for (auto _ : state) {
            if (!w.Write(record)) state.SkipWithError("write failed");
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(record.size()));
    }
    std::filesystem::remove_all(tmpl);
}

void BM_Append(benchmark::State& state) { Run(state, 1LL << 40, false); }
void BM_RotateEvery64K(benchmark::State& state) { Run(state, 64 << 10, false); }
void BM_RotateEvery64KCompressed(benchmark::State& state) { Run(state, 64 << 10, true); }

BENCHMARK(BM_Append);
BENCHMARK(BM_RotateEvery64K);
BENCHMARK(BM_RotateEvery64KCompressed);

}  // namespace

BENCHMARK_MAIN();
