// The GNSS driver's cost per received line with the frame's own logger behind it, as on
// the board: a GGA line that publishes a position, and a GSV line, each delivered byte
// by byte on an in-memory port. At level info the frame drops the driver's trace records
// (the received frame, the fix); at level trace they are made and written to no output.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "air530z/air530z_driver.h"
#include "air530z/fake_serial.h"
#include "air530z/nmea_lines.h"
#include "baseapp/logger.h"

namespace {

// Builds the frame's logger from a [Log] section written to a temporary file.
void StartLogger(const char* section) {
    char path[] = "/tmp/rtu-published-line-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    const std::string text = std::string("[Log]\n") + section;
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    close(fd);
    baseapp::InitLogger(path);
    unlink(path);
}

struct Open {
    explicit Open(const char* logSection) {
        StartLogger(logSection);
        fakeserial::Reset();
        Air530Z_ComInit();
        fakeserial::Deliver(nmealines::Gsv(8));
    }
    ~Open() { Air530Z_ComExit(); }
};

void PublishedGgaLine(benchmark::State& state, const char* logSection) {
    Open open(logSection);
    const std::string line = nmealines::Gga({3000.0, 12000.0});
    // The filter publishes from the fourth close line on: every measured line publishes.
    for (int i = 0; i < 4; ++i) fakeserial::Deliver(line);
    char lat[192], lon[192];
    if (Air530Z_GetPos2D(lat, lon) != 0) state.SkipWithError("no position published");
    for (auto _ : state) fakeserial::Deliver(line);
    state.SetItemsProcessed(state.iterations());
}

void GsvLine(benchmark::State& state, const char* logSection) {
    Open open(logSection);
    const std::string line = nmealines::Gsv(8);
    for (auto _ : state) fakeserial::Deliver(line);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(PublishedGgaLine, level_info, "Level=info\n");
BENCHMARK_CAPTURE(PublishedGgaLine, level_trace_no_output, "Level=trace\nTarget=none\n");
BENCHMARK_CAPTURE(GsvLine, level_info, "Level=info\n");

}  // namespace

BENCHMARK_MAIN();
