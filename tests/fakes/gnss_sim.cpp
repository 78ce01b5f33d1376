/*
 * Simulates a GNSS receiver for tests, turning a scenario of phases into NMEA sentences one epoch
 * at a time. Next() finds the epoch's phase, advances a north/east offset by the phase velocity
 * over the output interval, adds seeded jitter and converts the result to latitude and longitude.
 * AddLines() then writes GGA, GSA, GSV, RMC, VTG and TXT at the rates set by PCAS03 lines passed
 * to Receive(), and PCAS02 changes the interval, so configuration must arrive before the epochs it
 * should affect. Every malformedEvery epochs one broken line is added, and received lines are kept
 * for CheckConfiguration().
 */
#include "fakes/gnss_sim.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fakes/nmea_feeder.h"

namespace fakes {

namespace {

// Turns metres into degrees of latitude: 1 m north is 180 / pi / 6378000, about 8.98e-6 degrees.
constexpr double kEarthRadiusM = 6378000.0;  // the sphere the driver's distances use
constexpr double kPi = 3.14159265358979323846;
// 1 m/s is about 1.944 knots; a 14 m/s drive is reported as 27.21 knots.
constexpr double kKnotsPerMps = 3600.0 / 1852.0;
constexpr double kKmhPerMps = 3.6;
// Without a fix, PDOP, HDOP and VDOP are all reported as this value, in GSA and GGA alike.
constexpr double kNoFixDop = 99.9;
// Strong() is true only when both limits hold, so HDOP 2.0 with 5 in view passes and HDOP 2.0 with
// 4 in view does not.
constexpr double kStrongHdopLimit = 2.0;  // the driver's filter: strong at or below
constexpr int kStrongInViewAbove = 4;     // ... and with more satellites than this in view
// GSA always has this many satellite slots; the unused ones are written as empty fields.
constexpr int kMaxGsaSatellites = 12;
constexpr int kSatellitesPerGsv = 4;
// Minutes are counted in these integer units so that rounding happens once, before degrees and
// minutes are split.
constexpr int kMinuteUnits = 100000;  // ddmm.mmmmm: five decimals of a minute
// 2026-01-28 09:45:40 UTC: the first epoch of every scenario.
constexpr time_t kStartTime = 1769593540;

// Satellite numbers the receiver sees, in the order it reports them.
constexpr int kGpsPrns[] = {2, 5, 7, 9, 12, 14, 15, 17, 19, 20, 22, 24, 25, 28, 30, 32};
// GSA takes the first `used` numbers of each table and GSV the first `count`, so the order decides
// which satellites appear.
constexpr int kBeidouPrns[] = {6, 9, 13, 16, 19, 21, 22, 27, 33, 37, 39, 40};

// Output longer than the 255 characters the buffer holds is cut off.
std::string Format(const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// A coordinate in the NMEA form: degrees (2 or 3 digits) and minutes with five
// decimals, without sign; `written` gets the value the text holds, in degrees.
std::string Coordinate(double degrees, int degreeDigits, double& written) {
    // Example: 30.2741 degrees is 181644600 units, giving 30 whole degrees and 1644600 left,
    // written as "3016.44600"; rounding first keeps the minutes from reading 60.
    const long long units = std::llround(std::fabs(degrees) * 60.0 * kMinuteUnits);
    const long long whole = units / (60LL * kMinuteUnits);
    const long long minuteUnits = units % (60LL * kMinuteUnits);
    written = std::copysign(
        static_cast<double>(whole) + static_cast<double>(minuteUnits) / kMinuteUnits / 60.0, degrees);
    return Format("%0*lld%02lld.%05lld", degreeDigits, whole, minuteUnits / kMinuteUnits,
                  minuteUnits % kMinuteUnits);
}

// Degrees to the signed ddmm.mmmmm number the parser makes of the text.
double Ndeg(double degrees) {
    // Example: 30.2741 becomes 3000 + 0.2741 * 60 = 3016.446, with the sign of the input.
    const double a = std::fabs(degrees);
    const double whole = std::trunc(a);
    return std::copysign(whole * 100.0 + (a - whole) * 60.0, degrees);
}

// xorshift: the same noise for the same seed on every machine.
double Noise(uint64_t& s) {
    // The state must not be zero, since xorshift leaves zero at zero; the constructor sets the
    // lowest bit for this reason.
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // s % 2000001 is 0..2000000, so the result runs from -1.0 to 1.0 in steps of one millionth.
    return static_cast<double>(s % 2000001) / 1000000.0 - 1.0;  // [-1, 1]
}

// XOR of every byte between '$' and '*', as NMEA defines it.
int Checksum(std::string_view body) {
    unsigned x = 0;
    for (unsigned char c : body) x ^= c;
    return static_cast<int>(x & 0xffu);
}

// "$PCAS03,...*hh" with or without its ending: the body when the checksum holds.
std::optional<std::string> CheckedBody(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Exactly two characters must follow '*', and strtol must use both; "$PCAS11,1*1C" yields the
    // body "PCAS11,1".
    const size_t star = line.rfind('*');
    if (line.size() < 4 || line[0] != '$' || star == std::string_view::npos || star + 3 != line.size())
        return {};
    const std::string hex(line.substr(star + 1));
    char* end = nullptr;
    const long sum = std::strtol(hex.c_str(), &end, 16);
    std::string_view body = line.substr(1, star - 1);
    if (*end != '\0' || sum != Checksum(body)) return {};
    return std::string(body);
}

std::vector<std::string> Fields(const std::string& body) {
    // Starts with one empty field, so f[0] always exists and "a,,b" gives three fields.
    std::vector<std::string> out(1);
    for (char c : body) {
        if (c == ',') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

struct Satellite {
    int prn, elevation, azimuth, snr;
};

Satellite Describe(int prn, bool fix) {
    // Derived from the PRN alone, so a satellite keeps its place from epoch to epoch: elevation
    // 5..84, azimuth 0..359, SNR 25..44 with a fix and 12..17 without.
    return {prn, (prn * 37) % 80 + 5, (prn * 71) % 360, fix ? 25 + (prn * 13) % 20 : 12 + prn % 6};
}

// The GSV group of one system: "$GPGSV,..." / "$BDGSV,...", four satellites a line.
void AddGsv(std::vector<GnssLine>& lines, const char* header, const int* prns, int count, bool fix,
            const char* signalId) {
    // At least one sentence, so a system with no satellites still reports a count of 00; 9
    // satellites give three sentences of 4, 4 and 1.
    const int sentences = std::max(1, (count + kSatellitesPerGsv - 1) / kSatellitesPerGsv);
    for (int s = 0; s < sentences; ++s) {
        std::string body = Format("%s,%d,%d,%02d", header, sentences, s + 1, count);
        for (int i = s * kSatellitesPerGsv; i < std::min(count, (s + 1) * kSatellitesPerGsv); ++i) {
            const Satellite sat = Describe(prns[i], fix);
            body += Format(",%02d,%02d,%03d,%02d", sat.prn, sat.elevation, sat.azimuth, sat.snr);
        }
        body += signalId;
        lines.push_back({NmeaFeeder::Sentence(body)});
    }
}

std::string Gsa(const std::string& talker, bool fix, const int* prns, int used, double hdop,
                const char* systemId) {
    // Mode 3 (3D fix) or 1 (no fix); PDOP and VDOP are scaled from HDOP, so HDOP 0.9 gives PDOP
    // 1.4 and VDOP 1.2 after rounding.
    std::string body = talker + "GSA,A," + (fix ? "3" : "1");
    for (int i = 0; i < kMaxGsaSatellites; ++i) body += i < used ? Format(",%02d", prns[i]) : ",";
    const double h = fix ? hdop : kNoFixDop;
    const double p = fix ? hdop * 1.6 : kNoFixDop;
    const double v = fix ? hdop * 1.3 : kNoFixDop;
    body += Format(",%.1f,%.1f,%.1f%s", p, h, v, systemId);
    return NmeaFeeder::Sentence(body);
}

}  // namespace

int GnssScenario::Epochs() const {
    int n = 0;
    for (const auto& p : phases) n += p.epochs;
    return n;
}

// The seed is fixed so the jitter and the malformed lines repeat exactly from run to run.
GnssScenario GnssScenario::Board() {
    GnssScenario s;
    s.name = "board";
    s.startLat = 30.274100;
    s.startLon = 120.155100;
    s.malformedEvery = 3;
    s.seed = 20260128;
    // Fields not named keep their defaults: a strong fix (HDOP 0.9, 9 GPS and 5 BeiDou
    // satellites in view), standing, 0.3 m of noise.
    s.phases = {
        {.name = "cold start", .epochs = 4, .fix = false, .gpsInView = 6, .beidouInView = 2},
        {.name = "standing", .epochs = 12, .jitterM = 0.4},
        {.name = "walking", .epochs = 15, .northMps = 0.9, .eastMps = 0.9},
        {.name = "driving", .epochs = 10, .eastMps = 14.0, .jitterM = 0.5},
        // Moving on while the sky is hidden: the fix comes back elsewhere.
        {.name = "fix lost", .epochs = 6, .fix = false, .eastMps = 14.0, .gpsInView = 3, .beidouInView = 1},
        {.name = "fix regained", .epochs = 10, .jitterM = 0.4},
        // Both sides of the filter's limits: HDOP 2.0 with 5 in view is still strong;
        // HDOP 2.1, or 4 in view, is weak.
        {.name = "weak: at the limits, still strong",
         .epochs = 10,
         .hdop = 2.0,
         .gpsInView = 3,
         .beidouInView = 2},
        {.name = "weak: HDOP 2.1", .epochs = 10, .hdop = 2.1},
        {.name = "weak: 4 satellites in view", .epochs = 10, .hdop = 1.2, .gpsInView = 3, .beidouInView = 1},
        {.name = "standing again", .epochs = 8},
    };
    return s;
}

std::optional<GnssScenario> GnssScenario::ByName(std::string_view name) {
    if (name == "board") return Board();
    // Moves the BeiDou count onto GPS, so each phase keeps its total in view and Strong() gives
    // the same answer as for "board".
    if (name == "gps") {
        GnssScenario s = Board();
        s.name = "gps";
        s.talker = GnssTalker::Gps;
        for (auto& p : s.phases) {
            p.gpsInView += p.beidouInView;
            p.beidouInView = 0;
        }
        return s;
    }
    // One 30-epoch standing phase with default fields and no malformed lines; an unknown name
    // gives nullopt.
    if (name == "steady") {
        GnssScenario s = Board();
        s.name = "steady";
        s.malformedEvery = 0;
        GnssPhase p;
        p.name = "standing";
        p.epochs = 30;
        s.phases = {p};
        return s;
    }
    return {};
}

bool GnssEpoch::Strong() const {
    return hdop <= kStrongHdopLimit && gpsInView + beidouInView > kStrongInViewAbove;
}

GnssSim::GnssSim(GnssScenario scenario) : scenario_(std::move(scenario)), noise_(scenario_.seed | 1) {}

const std::vector<std::string>& GnssSim::ExpectedConfiguration() {
    static const std::vector<std::string> kSentences = {
        "$PCAS02,1000*2E\r\n",
        "$PCAS03,1,0,0,1,1,0,0,0,0,0,,,0,0*03\r\n",
        "$PCAS04,13,13,11*29\r\n",
        "$PCAS11,1*1C\r\n",
    };
    return kSentences;
}

std::string GnssSim::CheckConfiguration() const {
    const auto& expected = ExpectedConfiguration();
    std::string diff;
    // Walks the longer of the two lists, so a missing or extra sentence shows as "(nothing)"; an
    // empty result means all matched.
    for (size_t i = 0; i < std::max(expected.size(), received_.size()); ++i) {
        const std::string want =
            i < expected.size() ? expected[i].substr(0, expected[i].size() - 2) : "(nothing)";
        const std::string got = i < received_.size() ? received_[i] : "(nothing)";
        if (want != got)
            diff += "sentence " + std::to_string(i + 1) + ": expected " + want + ", got " + got + "\n";
    }
    return diff;
}

bool GnssSim::Receive(std::string_view line) {
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    // Every line is recorded, even one that fails the checks below, so CheckConfiguration() sees
    // exactly what arrived.
    received_.emplace_back(bare);
    const auto body = CheckedBody(bare);
    // False for a bad frame or checksum or a non-PCAS body; any PCAS body returns true, even one
    // not acted on.
    if (!body || body->rfind("PCAS", 0) != 0) return false;
    const auto f = Fields(*body);
    if (f[0] == "PCAS02" && f.size() > 1) {
        const int ms = std::atoi(f[1].c_str());
        // A zero, negative or unparsable interval leaves the current one in place.
        if (ms > 0) intervalMs_ = ms;
    } else if (f[0] == "PCAS03") {
        // nGGA, nGLL, nGSA, nGSV, nRMC, nVTG, nZDA, nANT, ...: output every n fixes.
        int* targets[] = {&output_.gga, nullptr,      &output_.gsa, &output_.gsv,
                          &output_.rmc, &output_.vtg, nullptr,      &output_.txt};
        // Field i+1 sets targets[i]; null entries (GLL, ZDA) and empty fields are skipped. The
        // expected "1,0,0,1,1,0,0,0" sets GGA 1, GSA 0, GSV 1, RMC 1, VTG 0, TXT 0.
        for (size_t i = 0; i < std::size(targets) && i + 1 < f.size(); ++i) {
            if (targets[i] && !f[i + 1].empty()) *targets[i] = std::atoi(f[i + 1].c_str());
        }
    }
    return true;
}

std::string GnssSim::Talker() const { return scenario_.talker == GnssTalker::Gps ? "GP" : "GN"; }

GnssEpoch GnssSim::Next() {
    const int total = std::max(1, scenario_.Epochs());
    // The epoch count wraps, so the scenario repeats; in "board", epoch 5 falls past the 4
    // cold-start epochs into "standing".
    int at = epoch_ % total;
    const GnssPhase* phase = &scenario_.phases.front();
    for (const auto& p : scenario_.phases) {
        if (at < p.epochs) {
            phase = &p;
            break;
        }
        at -= p.epochs;
    }
    // The clock starts at 0 and keeps running across passes, unlike the position.
    if (epoch_ > 0) elapsedMs_ += intervalMs_;
    if (epoch_ % total == 0) {
        north_ = east_ = 0;  // every pass starts at the start position
    } else {
        // Example: walking at 0.9 m/s north and east with a 1000 ms interval adds 0.9 m to each
        // offset per epoch.
        const double seconds = intervalMs_ / 1000.0;
        north_ += phase->northMps * seconds;
        east_ += phase->eastMps * seconds;
    }

    GnssEpoch e;
    e.index = epoch_;
    e.phase = *phase;
    e.fix = phase->fix;
    // Clamped to the PRN tables, 16 GPS and 12 BeiDou, so GSV never reads past them.
    e.gpsInView = std::min<int>(phase->gpsInView, std::size(kGpsPrns));
    e.beidouInView =
        scenario_.talker == GnssTalker::Gps ? 0 : std::min<int>(phase->beidouInView, std::size(kBeidouPrns));
    e.hdop = phase->fix ? phase->hdop : kNoFixDop;
    e.satsInUse = phase->fix ? e.gpsInView + e.beidouInView : 0;
    const double speed = std::hypot(phase->northMps, phase->eastMps);
    e.speedKnots = speed * kKnotsPerMps;
    e.trackDeg =
        speed > 0 ? std::fmod(std::atan2(phase->eastMps, phase->northMps) * 180.0 / kPi + 360.0, 360.0) : 0;
    // Jitter affects only the reported position; north_ and east_ accumulate without it.
    const double n = north_ + phase->jitterM * Noise(noise_);
    const double east = east_ + phase->jitterM * Noise(noise_);
    e.lat = scenario_.startLat + n / kEarthRadiusM * 180.0 / kPi;
    // A metre east spans more longitude away from the equator, hence the division by cos of the
    // start latitude.
    e.lon = scenario_.startLon +
            east / (kEarthRadiusM * std::cos(scenario_.startLat * kPi / 180.0)) * 180.0 / kPi;
    AddLines(e);
    // With malformedEvery 3, epochs 2, 5, 8 and so on get a broken line after their good ones.
    if (scenario_.malformedEvery > 0 && (epoch_ + 1) % scenario_.malformedEvery == 0) AddMalformed(e);
    ++epoch_;
    return e;
}

void GnssSim::AddLines(GnssEpoch& e) {
    const std::string t = Talker();
    const bool gn = scenario_.talker == GnssTalker::GpsBeidou;
    const tm utc = Utc();
    const std::string hms = TimeField();
    const std::string date = Format("%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);

    // Coordinate() overwrites e.lat and e.lon with the values the text holds, so the epoch matches
    // what a parser reads.
    const std::string latText = Coordinate(e.lat, 2, e.lat);
    const std::string lonText = Coordinate(e.lon, 3, e.lon);
    e.latNdeg = Ndeg(e.lat);
    e.lonNdeg = Ndeg(e.lon);
    const std::string position =
        e.fix ? latText + (e.lat < 0 ? ",S," : ",N,") + lonText + (e.lon < 0 ? ",W" : ",E")
              : std::string(",,,");
    // Rate n emits on epochs divisible by n and 0 disables the sentence; epoch_ is not yet
    // incremented here.
    auto every = [&](int n) { return n > 0 && epoch_ % n == 0; };

    if (every(output_.gga)) {
        const std::string body =
            e.fix ? Format("%sGGA,%s,%s,1,%02d,%.1f,%.1f,M,7.3,M,,", t.c_str(), hms.c_str(), position.c_str(),
                           e.satsInUse, e.hdop, 12.5 + 0.1 * (e.index % 7))
                  : Format("%sGGA,%s,,,,,0,00,%.1f,,,,,,", t.c_str(), hms.c_str(), e.hdop);
        e.lines.push_back({NmeaFeeder::Sentence(body)});
    }
    if (every(output_.gsa)) {
        e.lines.push_back({Gsa(t, e.fix, kGpsPrns, e.fix ? std::min(e.gpsInView, kMaxGsaSatellites) : 0,
                               e.hdop, gn ? ",1" : "")});
        if (gn) {
            e.lines.push_back({Gsa(t, e.fix, kBeidouPrns,
                                   e.fix ? std::min(e.beidouInView, kMaxGsaSatellites) : 0, e.hdop, ",4")});
        }
    }
    if (every(output_.gsv)) {
        // GSV always uses the GP and BD headers, even when the talker is GN.
        AddGsv(e.lines, "GPGSV", kGpsPrns, e.gpsInView, e.fix, gn ? ",1" : "");
        if (gn) AddGsv(e.lines, "BDGSV", kBeidouPrns, e.beidouInView, e.fix, ",1");
    }
    if (every(output_.rmc)) {
        // The GN talker adds a trailing navigational status field to RMC.
        const std::string body =
            e.fix ? Format("%sRMC,%s,A,%s,%.2f,%.2f,%s,,,A%s", t.c_str(), hms.c_str(), position.c_str(),
                           e.speedKnots, e.trackDeg, date.c_str(), gn ? ",V" : "")
                  : Format("%sRMC,%s,V,,,,,,,%s,,,N%s", t.c_str(), hms.c_str(), date.c_str(), gn ? ",V" : "");
        e.lines.push_back({NmeaFeeder::Sentence(body)});
    }
    if (every(output_.vtg)) {
        const std::string body = e.fix ? Format("%sVTG,%.2f,T,,M,%.2f,N,%.2f,K,A", t.c_str(), e.trackDeg,
                                                e.speedKnots, e.speedKnots / kKnotsPerMps * kKmhPerMps)
                                       : Format("%sVTG,,T,,M,,N,,K,N", t.c_str());
        e.lines.push_back({NmeaFeeder::Sentence(body)});
    }
    if (every(output_.txt)) e.lines.push_back({NmeaFeeder::Sentence("GPTXT,01,01,01,ANTENNA OK")});
}

tm GnssSim::Utc() const {
    // Whole seconds only; TimeField() adds the milliseconds.
    const time_t now = kStartTime + static_cast<time_t>(elapsedMs_ / 1000);
    tm utc{};
    gmtime_r(&now, &utc);
    return utc;
}

std::string GnssSim::TimeField() const {
    const tm utc = Utc();
    return Format("%02d%02d%02d.%03d", utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(elapsedMs_ % 1000));
}

void GnssSim::AddMalformed(GnssEpoch& e) {
    // Built from the epoch's coordinates, zero-padded to full ddmm.mmmmm and dddmm.mmmmm widths,
    // whatever the rates or fix state.
    const std::string gga = Format("%sGGA,%s,%010.5f,N,%011.5f,E,1,08,1.0,12.0,M,7.3,M,,", Talker().c_str(),
                                   TimeField().c_str(), std::fabs(e.latNdeg), std::fabs(e.lonNdeg));
    GnssLine line;
    // Cycles through the four kinds in turn, counted separately from the epochs.
    switch (malformed_++ % 4) {
        case 0: {
            line.kind = GnssLineKind::BadChecksum;
            // Flipping one bit guarantees the checksum is wrong.
            line.text = Format("$%s*%02X\r\n", gga.c_str(), Checksum(gga) ^ 1);
            break;
        }
        case 1: {
            line.kind = GnssLineKind::Truncated;
            // Keeps 20 to 39 characters, picked from the noise state without advancing it, and
            // adds no checksum.
            line.text = "$" + gga.substr(0, 20 + (noise_ % 20)) + "\r\n";
            break;
        }
        case 2: {
            // Line noise: any byte but '$', '*' and the line ending, which would frame it.
            line.kind = GnssLineKind::Garbage;
            for (int i = 0; i < 24; ++i) {
                // Noise * 127 + 128 spans 1..255, so no zero byte is produced.
                const auto byte =
                    static_cast<unsigned char>(std::lround(Noise(noise_) * 127 + 128));  // 1..255
                char c = static_cast<char>(byte);
                if (c == '$' || c == '*' || c == '\n' || c == '\r') c = '~';
                line.text += c;
            }
            line.text += "\r\n";
            break;
        }
        default: {
            line.kind = GnssLineKind::EmptyTime;
            std::string body = gga;
            // Removes the time text after the first comma, leaving an empty field in an otherwise
            // valid, checksummed sentence.
            body.erase(body.find(',') + 1, TimeField().size());
            line.text = NmeaFeeder::Sentence(body);
            break;
        }
    }
    e.lines.push_back(std::move(line));
}

std::string GnssSim::Stream(const GnssScenario& scenario) {
    // A fresh simulator that receives no configuration, run once through every epoch.
    GnssSim sim(scenario);
    std::string out;
    for (int i = 0; i < scenario.Epochs(); ++i) {
        for (const auto& l : sim.Next().lines) out += l.text;
    }
    return out;
}

}  // namespace fakes
