// The GNSS driver's cost per received line with the frame's own logger behind it, as on
// the board: a GGA line that publishes a position, and a GSV line, each delivered byte
// by byte on an in-memory port. At level info the frame drops the driver's trace records
// (the received frame, the fix); at level trace they are made and written to no output.
#include <benchmark/benchmark.h>

#include <string>

#include "air530z/air530z_driver.h"
#include "air530z/fake_serial.h"
#include "air530z/nmea_lines.h"
#include "bench/frame_logger.h"

namespace {

struct Open {
    explicit Open(const char* logSection) {
        benchlog::StartFrameLogger(logSection);
        fakeserial::Reset();
        Air530Z_ComInit();
        fakeserial::Deliver(nmealines::Gsv(8));
    }
    ~Open() { Air530Z_ComExit(); }
};

void PublishedGgaLine(benchmark::State& state, const char* logSection) {
    Open open(logSection);
    // Two fixes 2 cm apart, in turn: every line is close to the smoothed position. The
    // filter publishes from the fourth close line on, so every measured line publishes.
    const std::string lines[] = {nmealines::Gga({3000.0, 12000.0}),
                                 nmealines::Gga({3000.00001, 12000.00001})};
    for (int i = 0; i < 4; ++i) fakeserial::Deliver(lines[i % 2]);
    char lat[192], lon[192];
    if (Air530Z_GetPos2D(lat, lon) != 0) state.SkipWithError("no position published");
    size_t i = 0;
    for (auto _ : state) fakeserial::Deliver(lines[i++ % 2]);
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
