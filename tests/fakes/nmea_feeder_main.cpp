// nmea-feeder: the GNSS receiver of the simulated board.
//
//   nmea-feeder [--link PATH] [--baud N] [--scenario NAME] [--speed F] [--epochs N]
//               [--record FILE] [--truth FILE] [--loop] [--sentence BODY]... [CAPTURE...]
//
// Opens a pseudo-terminal, links PATH to its terminal (replacing what is there) and
// prints the terminal's path. Every line leaves at the pace of a serial line of N
// baud (9600; 0: as fast as the line takes it).
//
// Without CAPTURE or BODY it is the simulated receiver (tests/fakes/gnss_sim.h):
// it writes the epochs of scenario NAME ("board", the default; "gps"; "steady"),
// one every receiver interval divided by F (1; 0: back to back), starting the
// scenario again after its end, for N epochs (0, the default: until stopped). The
// lines the driver writes to it ($PCAS configuration) are taken as the receiver
// would, and each is appended to the --record FILE as one line. --truth FILE gets
// one line per epoch: "EPOCH<TAB>PHASE<TAB>FIX<TAB>LAT<TAB>LON<TAB>HDOP<TAB>IN VIEW"
// (degrees as the lines hold them).
//
// With CAPTURE files it replays them instead, then writes each BODY as a checksummed
// sentence, and repeats all of it with --loop.
//
// Either way it then holds the line until SIGINT or SIGTERM, so that the driver
// never reads an end of file.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/gnss_sim.h"
#include "fakes/nmea_feeder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(20);

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

int Usage() {
    std::fprintf(
        stderr,
        "usage: nmea-feeder [--link PATH] [--baud N] [--scenario NAME] [--speed F] [--epochs N]\n"
        "                   [--record FILE] [--truth FILE] [--loop] [--sentence BODY]... [CAPTURE...]\n");
    return 2;
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

File OpenAppend(const std::string& path) {
    if (path.empty()) return nullptr;
    File f(std::fopen(path.c_str(), "a"));
    if (!f) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    return f;
}

// The simulated receiver: epochs out, configuration in.
class Receiver {
public:
    Receiver(fakes::NmeaFeeder& feeder, fakes::GnssScenario scenario, int baud, const std::string& record,
             const std::string& truth)
        : feeder_(feeder),
          sim_(std::move(scenario)),
          baud_(baud),
          record_(OpenAppend(record)),
          truth_(OpenAppend(truth)) {}

    void Run(double speed, long long epochs) {
        auto due = Clock::now();
        for (long long n = 0; !g_stop && (epochs == 0 || n < epochs); ++n) {
            TakeWhatArrived();
            const fakes::GnssEpoch e = sim_.Next();
            WriteTruth(e);
            std::string lines;
            for (const auto& l : e.lines) lines += l.text;
            feeder_.Replay(lines, baud_, &g_stop);
            if (speed > 0)
                due += std::chrono::microseconds(static_cast<long long>(sim_.IntervalMs() * 1000 / speed));
            WaitUntil(speed > 0 ? due : Clock::now());
        }
        TakeWhatArrived();
    }

    // Takes configuration sentences until stopped.
    void Hold() {
        while (!g_stop) WaitUntil(Clock::now() + kPollStep * 5);
    }

private:
    void WaitUntil(Clock::time_point until) {
        do {
            TakeWhatArrived();
            std::this_thread::sleep_for(std::min<Clock::duration>(kPollStep, until - Clock::now()));
        } while (!g_stop && Clock::now() < until);
    }

    void TakeWhatArrived() {
        const std::string all = feeder_.Received();
        size_t nl;
        while ((nl = all.find('\n', taken_)) != std::string::npos) {
            const std::string line = all.substr(taken_, nl + 1 - taken_);
            taken_ = nl + 1;
            const bool applied = sim_.Receive(line);
            const std::string& bare = sim_.Received().back();
            std::fprintf(stderr, "nmea-feeder: received %s (%s)\n", bare.c_str(),
                         applied ? "taken" : "not a configuration sentence");
            if (record_) {
                std::fprintf(record_.get(), "%s\n", bare.c_str());
                std::fflush(record_.get());
            }
        }
    }

    void WriteTruth(const fakes::GnssEpoch& e) {
        if (!truth_) return;
        std::fprintf(truth_.get(), "%d\t%s\t%d\t%.9f\t%.9f\t%.1f\t%d\n", e.index, e.phase.name.c_str(),
                     e.fix ? 1 : 0, e.lat, e.lon, e.hdop, e.gpsInView + e.beidouInView);
        std::fflush(truth_.get());
    }

    fakes::NmeaFeeder& feeder_;
    fakes::GnssSim sim_;
    int baud_;
    File record_;
    File truth_;
    size_t taken_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string link;
    int baud = 9600;
    bool loop = false;
    std::string scenarioName = "board";
    double speed = 1;
    long long epochs = 0;
    std::string record;
    std::string truth;
    std::vector<std::string> sentences;
    std::vector<std::string> captures;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--link" && hasValue) {
            link = argv[++i];
        } else if (a == "--baud" && hasValue) {
            baud = std::atoi(argv[++i]);
        } else if (a == "--loop") {
            loop = true;
        } else if (a == "--scenario" && hasValue) {
            scenarioName = argv[++i];
        } else if (a == "--speed" && hasValue) {
            speed = std::atof(argv[++i]);
        } else if (a == "--epochs" && hasValue) {
            epochs = std::atoll(argv[++i]);
        } else if (a == "--record" && hasValue) {
            record = argv[++i];
        } else if (a == "--truth" && hasValue) {
            truth = argv[++i];
        } else if (a == "--sentence" && hasValue) {
            sentences.push_back(argv[++i]);
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            captures.push_back(a);
        }
    }
    const auto scenario = fakes::GnssScenario::ByName(scenarioName);
    if (!scenario) {
        std::fprintf(stderr, "nmea-feeder: no scenario \"%s\" (board, gps, steady)\n", scenarioName.c_str());
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        std::vector<std::string> streams;
        for (const auto& c : captures) streams.push_back(fakes::NmeaFeeder::ReadFile(c));
        fakes::NmeaFeeder feeder;
        if (!link.empty()) {
            unlink(link.c_str());
            if (symlink(feeder.SlavePath().c_str(), link.c_str()) != 0) {
                std::fprintf(stderr, "nmea-feeder: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
                return 1;
            }
        }
        std::printf("%s\n", feeder.SlavePath().c_str());
        std::fflush(stdout);
        if (streams.empty() && sentences.empty()) {
            Receiver receiver(feeder, *scenario, baud, record, truth);
            receiver.Run(speed, epochs);
            receiver.Hold();
        } else {
            do {
                for (const auto& s : streams) feeder.Replay(s, baud, &g_stop);
                for (const auto& b : sentences) {
                    if (g_stop) break;
                    feeder.Inject(b);
                    if (loop && baud > 0) usleep(1000000);
                }
            } while (loop && !g_stop);
            while (!g_stop) usleep(50000);
        }
        if (!link.empty()) unlink(link.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nmea-feeder: %s\n", e.what());
        return 1;
    }
    return 0;
}
