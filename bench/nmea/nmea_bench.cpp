// nmea_parse over the capture of the Air530Z's chip family (CASIC), one line per call
// as the GNSS driver feeds it: time per sentence and per byte; and over its GGA and
// RMC lines alone, the two sentences that carry the position.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nmea/src/nmea.h"

namespace {

const char kCapture[] = RTU_TESTDATA_DIR "/nmea/casic-at6558r_quectel-l76k_gn-gp-bd-gl_fix_1hz.nmea";

std::vector<std::string> CaptureLines() {
    std::ifstream in(kCapture, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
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
    if (lines.empty()) {
        state.SkipWithError("capture not found");
        return;
    }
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

void BM_ParseCasicLines(benchmark::State& state) { ParseLines(state, CaptureLines()); }
BENCHMARK(BM_ParseCasicLines)->Unit(benchmark::kMillisecond);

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

void BM_ParseCasicGgaRmc(benchmark::State& state) { ParseLines(state, PositionLines(CaptureLines())); }
BENCHMARK(BM_ParseCasicGgaRmc)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
