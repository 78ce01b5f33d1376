// Cost of the driver's work per received byte and per line (parse, filter, lock,
// publish) on an in-memory port, without the frame's handling of the records.
#include <benchmark/benchmark.h>

#include <string>

#include "air530z/air530z_driver.h"
#include "air530z/fake_serial.h"
#include "air530z/nmea_lines.h"

extern "C" void LogFromDriver(const char*, const char*, int, const char*) {}

namespace {

struct Open {
    Open() {
        fakeserial::Reset();
        Air530Z_ComInit();
        fakeserial::Deliver(nmealines::Gsv(8));
    }
    ~Open() { Air530Z_ComExit(); }
};

void BM_PublishingGgaLine(benchmark::State& state) {
    Open open;
    const std::string line = nmealines::Gga({3000.0, 12000.0});
    for (auto _ : state) fakeserial::Deliver(line);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_PublishingGgaLine);

void BM_GsvLine(benchmark::State& state) {
    Open open;
    const std::string line = nmealines::Gsv(8);
    for (auto _ : state) fakeserial::Deliver(line);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GsvLine);

void BM_IdleCall(benchmark::State& state) {
    Open open;
    for (auto _ : state) benchmark::DoNotOptimize(fakeserial::Idle());
}
BENCHMARK(BM_IdleCall);

}  // namespace

BENCHMARK_MAIN();
