// nmea_seeds OUTDIR [CAPTURES]: the seeds of nmea_parse_fuzz. From the simulated
// receiver: the lines of the first epoch of every phase of its scenarios, one file a
// line, and each such epoch whole; its malformed lines and the driver's $PCAS
// sentences. From the shared captures, when CAPTURES is a folder: some lines of each
// file, one a file, and a few groups of consecutive lines. Small inputs keep the
// fuzzer fast: whole captures as seeds slow every run down to a crawl.
//
// CAPTURES missing is said and tolerated, unless RTU_REQUIRE_SHARED=1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fakes/gnss_sim.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kCaptureLinesPerFile = 64;  // spread over the file
constexpr size_t kGroupLines = 6;            // consecutive lines in a group seed
constexpr size_t kGroupsPerFile = 4;

class Writer {
public:
    explicit Writer(fs::path dir) : dir_(std::move(dir)) {}

    // One seed file; the same bytes are written once.
    void Seed(const std::string& prefix, const std::string& bytes) {
        if (bytes.empty() || !seen_.insert(bytes).second) return;
        std::ofstream(dir_ / (prefix + "-" + std::to_string(++count_)), std::ios::binary) << bytes;
    }
    size_t Count() const { return count_; }

private:
    fs::path dir_;
    std::set<std::string> seen_;
    size_t count_ = 0;
};

void SimulatedSeeds(Writer& out) {
    for (const char* name : {"board", "gps"}) {
        const fakes::GnssScenario scenario = *fakes::GnssScenario::ByName(name);
        fakes::GnssSim sim(scenario);
        std::string phase;
        for (int i = 0; i < scenario.Epochs(); ++i) {
            const fakes::GnssEpoch e = sim.Next();
            std::string epoch;
            for (const auto& l : e.lines) {
                epoch += l.text;
                if (e.phase.name != phase || l.kind != fakes::GnssLineKind::Sentence)
                    out.Seed("sim-line", l.text);
            }
            if (e.phase.name != phase) out.Seed("sim-epoch", epoch);
            phase = e.phase.name;
        }
    }
    for (const auto& s : fakes::GnssSim::ExpectedConfiguration()) out.Seed("sim-pcas", s);
}

std::vector<std::string> Lines(const std::string& data) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < data.size();) {
        const size_t nl = data.find('\n', start);
        const size_t end = nl == std::string::npos ? data.size() : nl + 1;
        lines.push_back(data.substr(start, end - start));
        start = end;
    }
    return lines;
}

void CaptureSeeds(Writer& out, const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".nmea") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const auto lines = Lines(std::string(std::istreambuf_iterator<char>(in), {}));
        if (lines.empty()) continue;
        const std::string name = "capture-" + entry.path().stem().string().substr(0, 12);
        const size_t step = std::max<size_t>(1, lines.size() / kCaptureLinesPerFile);
        for (size_t i = 0; i < lines.size(); i += step) out.Seed(name, lines[i]);
        const size_t groupStep = std::max<size_t>(1, lines.size() / kGroupsPerFile);
        for (size_t i = 0; i < lines.size(); i += groupStep) {
            std::string group;
            for (size_t j = i; j < std::min(lines.size(), i + kGroupLines); ++j) group += lines[j];
            out.Seed(name + "-group", group);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: nmea_seeds OUTDIR [CAPTURES]\n");
        return 2;
    }
    const fs::path outDir = argv[1];
    fs::remove_all(outDir);
    fs::create_directories(outDir);
    Writer out(outDir);
    SimulatedSeeds(out);
    const size_t simulated = out.Count();
    if (argc == 3) {
        const fs::path captures = fs::path(argv[2]).lexically_normal();
        if (fs::is_directory(captures)) {
            CaptureSeeds(out, captures);
        } else {
            const char* required = std::getenv("RTU_REQUIRE_SHARED");
            const bool mustHave = required != nullptr && std::strcmp(required, "1") == 0;
            std::fprintf(
                stderr, "nmea_seeds: no shared captures at %s%s\n", captures.c_str(),
                mustHave ? " (required: RTU_REQUIRE_SHARED=1)" : "; seeds from the simulated receiver only");
            if (mustHave) return 1;
        }
    }
    std::printf("nmea_seeds: %zu seeds from the simulated receiver, %zu from captures\n", simulated,
                out.Count() - simulated);
    return 0;
}
