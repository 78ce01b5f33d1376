// nmea_parse one line per call, as the GNSS driver feeds it: time per sentence and
// per byte; and over the GGA and RMC lines alone, the two sentences that carry the
// position. The stream is the simulated board receiver's (GPS and BeiDou, the
// driver's configuration not applied, so every sentence kind appears); the capture
// of the Air530Z's chip family (CASIC) is measured too when the shared test data is
// beside the clone. Without it those benchmarks say so and are skipped; with
// RTU_REQUIRE_SHARED=1 its absence makes the program fail.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fakes/gnss_sim.h"
#include "nmea/src/nmea.h"

namespace {

const std::filesystem::path kCapture = std::filesystem::path(RTU_TESTDATA_DIR).lexically_normal() /
                                       "nmea/casic-at6558r_quectel-l76k_gn-gp-bd-gl_fix_1hz.nmea";

std::vector<std::string> Lines(const std::string& data) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < data.size();) {
        size_t nl = data.find('\n', start);
        size_t end = nl == std::string::npos ? data.size() : nl + 1;
        lines.push_back(data.substr(start, end - start));
        start = end;
    }
    return lines;
}

// nmea_parse on every line per pass: per sentence, per byte, sentences applied per pass.
void ParseLines(benchmark::State& state, const std::vector<std::string>& lines) {
    size_t bytes = 0;
    for (const auto& l : lines) bytes += l.size();
    NmeaParserContext parser{};
    nmea_parser_init(&parser);
    NmeaInfo info;
    nmea_zero_INFO(&info);
    int applied = 0;
    for (auto _ : state) {
        for (const auto& l : lines)
            applied += nmea_parse(&parser, l.data(), static_cast<int>(l.size()), &info);
        benchmark::DoNotOptimize(info);
    }
    nmea_parser_destroy(&parser);
    using benchmark::Counter;
    // Inverted rates: seconds per line (one sentence each) and per byte.
    state.counters["per_sentence"] =
        Counter(static_cast<double>(lines.size()), Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["per_byte"] =
        Counter(static_cast<double>(bytes), Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["applied_per_pass"] =
        static_cast<double>(applied) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

const std::vector<std::string>& SimulatedLines() {
    static const auto lines = Lines(fakes::GnssSim::Stream(fakes::GnssScenario::Board()));
    return lines;
}

// The capture's lines, or none with the benchmark skipped when the shared data is absent.
const std::vector<std::string>* CasicLines(benchmark::State& state) {
    if (!std::filesystem::exists(kCapture)) {
        state.SkipWithError(("skipped: no shared capture at " + kCapture.string()).c_str());
        return nullptr;
    }
    static const auto lines = [] {
        std::ifstream in(kCapture, std::ios::binary);
        return Lines(std::string((std::istreambuf_iterator<char>(in)), {}));
    }();
    return &lines;
}

// The lines whose sentence is a GGA or an RMC of any talker: the two that carry the
// position, every one of them applied.
std::vector<std::string> PositionLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l.size() > 6 && l[0] == '$' && (l.compare(3, 3, "GGA") == 0 || l.compare(3, 3, "RMC") == 0))
            out.push_back(l);
    }
    return out;
}

void BM_ParseSimulatedLines(benchmark::State& state) { ParseLines(state, SimulatedLines()); }
BENCHMARK(BM_ParseSimulatedLines)->Unit(benchmark::kMillisecond);

void BM_ParseSimulatedGgaRmc(benchmark::State& state) {
    static const auto lines = PositionLines(SimulatedLines());
    ParseLines(state, lines);
}
BENCHMARK(BM_ParseSimulatedGgaRmc)->Unit(benchmark::kMicrosecond);

void BM_ParseCasicLines(benchmark::State& state) {
    if (const auto* lines = CasicLines(state)) ParseLines(state, *lines);
}
BENCHMARK(BM_ParseCasicLines)->Unit(benchmark::kMillisecond);

void BM_ParseCasicGgaRmc(benchmark::State& state) {
    const auto* lines = CasicLines(state);
    if (lines == nullptr) return;
    static const auto position = PositionLines(*lines);
    ParseLines(state, position);
}
BENCHMARK(BM_ParseCasicGgaRmc)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const char* required = std::getenv("RTU_REQUIRE_SHARED");
    if (required != nullptr && std::strcmp(required, "1") == 0 && !std::filesystem::exists(kCapture)) {
        std::fprintf(stderr, "nmea_bench: shared capture missing at %s (required: RTU_REQUIRE_SHARED=1)\n",
                     kCapture.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
