// Time of one AT command whose answer arrives at once (the floor is the 10 ms pause
// before the write plus the 50 ms quiet time) and the CPU the process spends on it, and
// the CPU an idle AT port costs; with the frame's logger behind the driver at level info,
// as on the board.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/frame_logger.h"
#include "fakes/fake_modem.h"
#include "modem/at_channel.h"
#include "modem/model.h"
#include "modem/module.h"
#include "modem/test_model.h"

namespace {

struct OpenChannel {
    fakes::FakeModem fm{fakes::ModemModel::Air720U};
    modem::AtChannel ch{&modemtest::kTestModel};
    OpenChannel() {
        ch.cmdLock = sw_mutex_create();
        ch.port = serial_open(fm.SlavePath().c_str(), 115200, "none", modem::ComRecvCallback,
                              modem::ComRecvCallback, &ch);
    }
    ~OpenChannel() { modem::ComExit(ch); }
};

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// 50 commands per run; the median is the figure that counts.
void BM_CommandAnsweredAtOnce(benchmark::State& state) {
    OpenChannel oc;
    auto rec = std::make_unique<modem::AtCmdRecord>();
    std::vector<double> ms;
    const double cpu0 = CpuSeconds();
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            std::memset(rec.get(), 0, sizeof *rec);
            std::strcpy(rec->cmd, "AT+CSQ");
            rec->cmdLen = 6;
            auto t0 = std::chrono::steady_clock::now();
            if (modem::SendCmdAndWait(oc.ch, rec.get()) <= 0) state.SkipWithError("command failed");
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    // The fake modem's thread included: what the channel itself costs is below that.
    state.counters["cpu_us_per_command"] = (CpuSeconds() - cpu0) * 1e6 / static_cast<double>(ms.size());
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["min_ms"] = ms.front();
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_CommandAnsweredAtOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole process's CPU while the port is open and nothing arrives.
void BM_IdlePortCpu(benchmark::State& state) {
    OpenChannel oc;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        auto w0 = std::chrono::steady_clock::now();
        double c0 = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += CpuSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_IdlePortCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchlog::StartFrameLogger("Level=info\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
