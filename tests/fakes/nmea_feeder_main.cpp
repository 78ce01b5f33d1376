// nmea-feeder: the GNSS receiver of the simulated board.
//
//   nmea-feeder [--link PATH] [--baud N] [--loop] [--sentence BODY]... [CAPTURE...]
//
// Opens a pseudo-terminal, links PATH to its terminal (replacing what is there),
// prints the terminal's path, replays each CAPTURE at the line rate of N baud (9600;
// 0: as fast as the line takes it), writes each BODY as a checksummed sentence after
// the captures, repeats all of it with --loop, and then holds the line until SIGINT
// or SIGTERM, so that the driver never reads an end of file.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "fakes/nmea_feeder.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

int Usage() {
    std::fprintf(stderr, "usage: nmea-feeder [--link PATH] [--baud N] [--loop] [--sentence BODY]... [CAPTURE...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string link;
    int baud = 9600;
    bool loop = false;
    std::vector<std::string> sentences;
    std::vector<std::string> captures;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (a == "--baud" && i + 1 < argc) {
            baud = std::atoi(argv[++i]);
        } else if (a == "--loop") {
            loop = true;
        } else if (a == "--sentence" && i + 1 < argc) {
            sentences.push_back(argv[++i]);
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            captures.push_back(a);
        }
    }
    struct sigaction sa{};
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
        do {
            for (const auto& s : streams) feeder.Replay(s, baud, &g_stop);
            for (const auto& b : sentences) {
                if (g_stop) break;
                feeder.Inject(b);
                if (loop && baud > 0) usleep(1000000);
            }
        } while (loop && !g_stop && (!streams.empty() || !sentences.empty()));
        while (!g_stop) usleep(50000);
        if (!link.empty()) unlink(link.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nmea-feeder: %s\n", e.what());
        return 1;
    }
    return 0;
}
