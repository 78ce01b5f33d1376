// CPU of the modem's information monitor and the cellular link's DHCP watchdog while
// nothing happens: the Air720U started on the fake module, eth2 opened against the
// cellular host, then RTU_IDLE_SECONDS (default 30) measured per thread from
// /proc/self/task. Runs on the simulated board:
//   tests/sandbox/sandbox-run --overlay /etc --board gpio --board ps --board lan --board cell
//       --board modem -- build/bench/uplink_idle/uplink_idle_bench
// (FAKE_MODEM_BIN=build/tests/fakes/fake-modem in the environment).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "air720u/air720u.h"
#include "common/app_log.h"

namespace {

// CPU seconds of each thread of this process, by thread name (schedstat: the time
// on a processor in nanoseconds, finer than the clock ticks of stat).
std::map<std::string, double> ThreadCpu() {
    std::map<std::string, double> out;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return out;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream sched(dir + "/schedstat");
        double ns = 0;
        sched >> ns;
        std::ifstream commFile(dir + "/comm");
        std::string comm;
        std::getline(commFile, comm);
        out[comm] += ns / 1e9;
    }
    closedir(d);
    return out;
}

void IdleUplink(benchmark::State& state) {
    if (getenv("BOARD_CELL_IF") == nullptr || getenv("BOARD_MODEM_EVENTS") == nullptr) {
        state.SkipWithError("run on the simulated board (see the head of this file)");
        return;
    }
    const char* env = std::getenv("RTU_IDLE_SECONDS");
    const double seconds = env != nullptr ? std::atof(env) : 30.0;
    applog::Start();
    for (auto _ : state) {
        if (!air720u::ModuleInit(false) || !air720u::Start4GNetwork()) {
            state.SkipWithError("the module or the link did not start");
            return;
        }
        const auto before = ThreadCpu();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const auto after = ThreadCpu();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        air720u::Stop4GNetwork();
        air720u::ModuleExit();
        state.SetIterationTime(wall);
        auto used = [&](const std::string& name) {
            const auto a = after.find(name), b = before.find(name);
            return (a == after.end() ? 0.0 : a->second) - (b == before.end() ? 0.0 : b->second);
        };
        state.counters["monitor_cpu_ms"] = used("Air720UInfo") * 1000.0;
        state.counters["watchdog_cpu_ms"] = used("eth2Udhcpc") * 1000.0;
        state.counters["monitor_watchdog_pct_of_core"] =
            100.0 * (used("Air720UInfo") + used("eth2Udhcpc")) / wall;
        for (const auto& [name, cpu] : after) {
            if (name != "Air720UInfo" && name != "eth2Udhcpc")
                state.counters["other_" + name + "_cpu_ms"] = used(name) * 1000.0;
        }
    }
}

BENCHMARK(IdleUplink)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
