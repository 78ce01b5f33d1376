// A simulated GNSS receiver of the Air530Z's family (CASIC, NMEA 4.1 layouts): it
// writes the receiver's lines for a scripted trajectory, epoch by epoch, and takes
// the $PCAS configuration sentences the driver sends, as the receiver would (the
// output interval and the set of sentences change; every sentence is recorded).
//
// A scenario is a list of phases: standing still, moving, fix lost and regained,
// and weak fixes with HDOP and satellites in view on both sides of the position
// filter's limits (HDOP 2.0, more than 4 satellites in view). Now and then a
// malformed line joins the stream, as a noisy serial line gives it. Every value is
// deterministic, so a test can compare what the driver made of an epoch with what
// the receiver said (Epoch).
//
// The nmea-feeder program plays a scenario on the simulated board; tests use the
// class directly to build streams.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

// Which talkers the receiver uses: GPS alone (GP: GPGGA, GPGSA, GPGSV, GPRMC, GPVTG)
// or GPS and BeiDou together (GN for the combined sentences, GPGSV and BDGSV, a
// GNGSA per system with its system identifier), as the Air530Z does by default.
enum class GnssTalker { Gps, GpsBeidou };

// A stretch of the trajectory with the same conditions.
struct GnssPhase {
    std::string name;
    int epochs = 1;
    bool fix = true;      // no fix: empty position fields, quality 0, RMC "V"
    double northMps = 0;  // ground velocity
    double eastMps = 0;
    double jitterM = 0.3;  // amplitude of each fix's deterministic noise
    double hdop = 0.9;
    int gpsInView = 9;
    int beidouInView = 5;  // 0 with GnssTalker::Gps
};

struct GnssScenario {
    std::string name;
    double startLat = 0;  // degrees, north positive
    double startLon = 0;  // degrees, east positive
    GnssTalker talker = GnssTalker::GpsBeidou;
    std::vector<GnssPhase> phases;
    int malformedEvery = 0;  // a malformed line after every n-th epoch; 0: none
    uint64_t seed = 1;

    int Epochs() const;
    // "board": the simulated board's receiver: a cold start without fix, standing,
    // walking, driving, the fix lost and regained some way off, weak fixes at and
    // beyond the limits, standing again; GPS and BeiDou; a malformed line every 3
    // epochs. "gps": the same path with GPS alone (GP talkers, VTG parsed too).
    // "steady": a strong fix that never moves, without malformed lines.
    static std::optional<GnssScenario> ByName(std::string_view name);
    static GnssScenario Board();
};

// Kinds of line the receiver writes.
enum class GnssLineKind {
    Sentence,     // a well-formed sentence
    BadChecksum,  // a complete GGA whose checksum is off by one
    Truncated,    // a sentence cut before its '*' (the rest of the line lost)
    Garbage,      // bytes without '$'
    EmptyTime,    // a GGA with an empty time field (correct checksum)
};

struct GnssLine {
    std::string text;  // with its "\r\n"
    GnssLineKind kind = GnssLineKind::Sentence;
};

// What the receiver reported in one epoch: the truth a test compares with.
struct GnssEpoch {
    int index = 0;    // from 0, counting on through loops
    GnssPhase phase;  // the phase it belongs to
    bool fix = false;
    double lat = 0;  // degrees as written (rounded to the line's digits)
    double lon = 0;
    double latNdeg = 0;  // the same in the signed ddmm.mmmmm form
    double lonNdeg = 0;
    double hdop = 0;
    int gpsInView = 0;
    int beidouInView = 0;
    int satsInUse = 0;
    double speedKnots = 0;
    double trackDeg = 0;
    std::vector<GnssLine> lines;  // in the order they leave the receiver

    bool Strong() const;  // HDOP <= 2.0 and more than 4 satellites in view
};

class GnssSim final {
public:
    explicit GnssSim(GnssScenario scenario);

    // The next epoch; after the last one the scenario starts again from its start
    // position (time goes on).
    GnssEpoch Next();
    // The epochs of one pass through the scenario, from the start, as one text.
    static std::string Stream(const GnssScenario& scenario);

    // Takes a line the driver wrote to the receiver (with or without its ending).
    // A $PCAS sentence with a good checksum is recorded and applied: 02 sets the
    // interval between epochs, 03 the sentences written (GGA, GSA, GSV, RMC, VTG and
    // the antenna text; an empty field keeps the setting). Anything else is recorded
    // as rejected. Returns whether it was applied.
    bool Receive(std::string_view line);
    // Every line received so far, without its ending, in order.
    const std::vector<std::string>& Received() const { return received_; }
    int IntervalMs() const { return intervalMs_; }

    // The four sentences the driver sends at open, each with "\r\n".
    static const std::vector<std::string>& ExpectedConfiguration();
    // "" when Received() holds exactly ExpectedConfiguration() (endings aside), in
    // order; otherwise what differs.
    std::string CheckConfiguration() const;

    const GnssScenario& Scenario() const { return scenario_; }

private:
    struct Output {  // epochs between two sentences of a kind; 0: off
        int gga = 1, gsa = 1, gsv = 1, rmc = 1, vtg = 1, txt = 10;
    };

    void AddLines(GnssEpoch& e);
    void AddMalformed(GnssEpoch& e);
    std::string Talker() const;
    tm Utc() const;                 // the current epoch's time
    std::string TimeField() const;  // ... as "hhmmss.sss"

    GnssScenario scenario_;
    Output output_;
    int intervalMs_ = 1000;
    int epoch_ = 0;
    long long elapsedMs_ = 0;  // receiver time of the current epoch since the first
    int malformed_ = 0;
    double north_ = 0;  // metres from the start
    double east_ = 0;
    uint64_t noise_ = 0;
    std::vector<std::string> received_;
};

}  // namespace fakes
