// The Air530Z driver: one static state, touched by the port's receiving thread while
// the port is open and by ComInit/ComExit while it is not; only the published
// position is shared with other threads, under its read/write lock.
#include "air530z/air530z_driver.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "air530z/fixed6.h"
#include "nmea/src/nmea.h"
#include "swapi/swlog.h"
#include "swapi/swsync.h"

namespace {

constexpr const char* kLogFile = "air530z";
constexpr const char* kTag = "Air530Z";
constexpr const char* kDevice = "/dev/ttymxc6";
constexpr int32_t kBaud = 9600;
constexpr const char* kParity = "none";
constexpr int32_t kCloseTimeoutMs = 3000;

// Positions of the driver's records, as the field logs know them.
constexpr int32_t kLineFrame = 68;
constexpr int32_t kLineFix = 120;
constexpr int32_t kLineLockFailed = 143;
constexpr int32_t kLineOpenFailed = 158;

constexpr double kCloseMeters = 3.0;
constexpr double kStrongMaxHdop = 2.0;
constexpr int kWeakMaxSatsInView = 4;           // GPS and BeiDou together
constexpr int32_t kPublishAfterCloseLines = 3;  // publishing starts on the next close line
constexpr int32_t kMaxWeakLines = 7;            // the next weak line unsets the smoothing

// Receiver configuration, sent at open exactly as the receiver expects it.
struct ConfigSentence {
    const char* text;
    int length;
};
constexpr ConfigSentence kConfig[] = {
    {"$PCAS02,1000*2E\r\n", 17},
    {"$PCAS03,1,0,0,1,1,0,0,0,0,0,,,0,0*03\r\n", 38},
    {"$PCAS04,13,13,11*29\r\n", 21},
    {"$PCAS11,1*1C\r\n", 14},
};

constexpr size_t kTextSize = 192;

struct OutPos2d {
    uint8_t valid;
    char latText[kTextSize];
    char lonText[kTextSize];
};

struct GnssDriverState {
    SerialPortContext* port;
    NmeaInfo info;
    NmeaParserContext parser;
    double smoothLat;  // ddmm.mmmm, north positive; NaN: unset
    double smoothLon;  // dddmm.mmmm, east positive; NaN: unset
    int32_t stableFixCount;
    int32_t weakFixCount;
    OutPos2d outPos2d;
    RwLockHandle outPos2dLock;  // read by Air530Z_GetPos2D on any thread
};

GnssDriverState g_state;

// Guards the handle outPos2dLock (and the published record's reset) against a close
// while readers use them: Air530Z_GetPos2D holds it shared for its whole read,
// ComInit and ComExit exclusively while they set or clear the handle, so a lock is
// destroyed only once no reader can reach it any more. It lives as long as the program.
// Writers first: a stream of readers cannot hold a close off.
pthread_rwlock_t g_handleLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

class HandleGuard final {
public:
    enum Mode { kRead, kWrite };
    explicit HandleGuard(Mode mode) {
        if (mode == kRead) {
            pthread_rwlock_rdlock(&g_handleLock);
        } else {
            pthread_rwlock_wrlock(&g_handleLock);
        }
    }
    ~HandleGuard() { pthread_rwlock_unlock(&g_handleLock); }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
};

constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

void UnsetSmoothing() {
    g_state.smoothLat = kUnset;
    g_state.smoothLon = kUnset;
}

// Feeds one line to the parser: sentences applied. A parser left without its buffer
// by a failed initialisation (no memory at open) gets it now; while memory stays
// short the line is dropped instead of reaching a parser that would stop the process.
int ParseLine(const uint8_t* line, int32_t length) {
    if (g_state.parser.buffer == nullptr && nmea_parser_init(&g_state.parser) == 0) return 0;
    return nmea_parse(&g_state.parser, reinterpret_cast<const char*>(line), length, &g_state.info);
}

// Weighted average of two ddmm.mmmm angles, taken in decimal degrees so that a fix
// across a whole degree (or, for longitudes, across 180) averages to a point between
// them. Returns the average in degrees.
double AverageDegrees(double currentNdeg, double smoothNdeg, double newWeight, bool wraps) {
    double current = nmea_ndeg2degree(currentNdeg);
    double smooth = nmea_ndeg2degree(smoothNdeg);
    double step = current - smooth;
    if (wraps) {
        if (step > 180.0) step -= 360.0;
        if (step < -180.0) step += 360.0;
    }
    double average = smooth + newWeight * step;
    if (wraps) {
        if (average > 180.0) average -= 360.0;
        if (average < -180.0) average += 360.0;
    }
    return average;
}

// On the receiving thread, which runs only while the handle is set.
void Publish(double latDeg, double lonDeg) {
    RwLockHandle lock = g_state.outPos2dLock;
    sw_rwlock_wrlock(lock, -1);
    air530z::FormatFixed6(g_state.outPos2d.latText, kTextSize, latDeg);  // "%.6f"
    air530z::FormatFixed6(g_state.outPos2d.lonText, kTextSize, lonDeg);
    g_state.outPos2d.valid = 1;
    sw_rwlock_unlock(lock);
}

// The position filter, on the fix that info holds after a parsed line.
void FilterFix() {
    const NmeaInfo& info = g_state.info;
    const bool weak = !(info.HDOP <= kStrongMaxHdop && info.satellites.satsInView > kWeakMaxSatsInView);
    g_state.weakFixCount = weak ? g_state.weakFixCount + 1 : 0;

    if (std::isnan(g_state.smoothLat) || std::isnan(g_state.smoothLon)) {
        g_state.smoothLat = info.lat;
        g_state.smoothLon = info.lon;
    }
    NmeaPos smooth{nmea_ndeg2radian(g_state.smoothLat), nmea_ndeg2radian(g_state.smoothLon)};
    NmeaPos current{};
    nmea_info2pos(&info, &current);
    const double deltaMeters = nmea_distance(&smooth, &current);

    if (deltaMeters < kCloseMeters) {  // false for a distance that is not a number
        g_state.stableFixCount += 1;
        if (g_state.stableFixCount > kPublishAfterCloseLines) {
            const double newWeight = weak ? 0.2 : 0.6;
            const double latDeg = AverageDegrees(info.lat, g_state.smoothLat, newWeight, false);
            const double lonDeg = AverageDegrees(info.lon, g_state.smoothLon, newWeight, true);
            g_state.smoothLat = nmea_degree2ndeg(latDeg);
            g_state.smoothLon = nmea_degree2ndeg(lonDeg);
            Publish(latDeg, lonDeg);
            sw_log_writeWithLevel(
                SW_LOG_TRACE, kLogFile, kLineFix,
                "[%s] 已定位: lat=%.6f, lon=%.6f, HDOP=%.1f, Sats=%d/%d, DeltaMeters=%.1fm, IsWeakPos=%d",
                kTag, latDeg, lonDeg, info.HDOP, info.satellites.satsInUse, info.satellites.satsInView,
                deltaMeters, weak ? 1 : 0);
        }
    } else {
        g_state.stableFixCount = 0;
        if (weak) {
            UnsetSmoothing();
        } else {
            g_state.smoothLat = info.lat;
            g_state.smoothLon = info.lon;
        }
    }

    if (g_state.weakFixCount > kMaxWeakLines) {
        g_state.stableFixCount = 0;
        g_state.weakFixCount = 0;
        UnsetSmoothing();
    }
}

}  // namespace

extern "C" int32_t gnssRecvCallback(SerialPortContext* port, void* /*arg*/) {
    // The port comes from the call rather than from the state: the first bytes can
    // arrive before serial_open has returned the handle to Air530Z_ComInit.
    const int32_t n = serial_get_recv_buffer_bytes(port);
    const uint8_t* b = serial_get_recv_buffer(port);
    if (n <= 0 || b == nullptr || b[n - 1] != '\n') return 1;

    // The port keeps a zero after the last received byte: the line reads as text.
    sw_log_writeWithLevel(SW_LOG_TRACE, kLogFile, kLineFrame, "[%s] %s received a frame(%d bytes): %s", kTag,
                          serial_get_log_prefix(port), n, reinterpret_cast<const char*>(b));
    const int parsed = ParseLine(b, n);
    serial_clear_recv_buffer(port);
    if (parsed <= 0 || g_state.info.quality <= 0) return 1;
    FilterFix();
    return 1;
}

extern "C" int32_t Air530Z_ComInit(void) {
    nmea_zero_INFO(&g_state.info);
    UnsetSmoothing();
    // A parser without its buffer is given one on the first line (ParseLine).
    (void)nmea_parser_init(&g_state.parser);

    RwLockHandle lock = sw_rwlock_create();
    if (lock == nullptr) {
        sw_log_writeWithLevel(SW_LOG_ERROR, kLogFile, kLineLockFailed,
                              "[%s] failed to create the \"outPos2d\" rwlock!!", kTag);
        Air530Z_ComExit();
        return -1;
    }
    {
        HandleGuard guard(HandleGuard::kWrite);
        g_state.outPos2dLock = lock;
    }

    g_state.port = serial_open(kDevice, kBaud, kParity, gnssRecvCallback, gnssRecvCallback, nullptr);
    if (g_state.port == nullptr) {
        sw_log_writeWithLevel(SW_LOG_ERROR, kLogFile, kLineOpenFailed,
                              "[%s] failed to open the \"%s:%d(%s parity)\" device!!", kTag, kDevice, kBaud,
                              kParity);
        Air530Z_ComExit();
        return -2;
    }
    for (const auto& c : kConfig) (void)serial_send_data(g_state.port, c.text, c.length);
    return 0;
}

extern "C" int32_t Air530Z_ComExit(void) {
    // The receiving thread ends before the lock and the parser it uses go away.
    if (g_state.port != nullptr) serial_close(g_state.port, kCloseTimeoutMs);
    RwLockHandle lock = nullptr;
    {
        HandleGuard guard(HandleGuard::kWrite);  // waits for readers in progress
        lock = g_state.outPos2dLock;
        g_state.outPos2dLock = nullptr;
        g_state.outPos2d = OutPos2d{};
    }
    if (lock != nullptr) sw_rwlock_destroy(lock);
    if (g_state.parser.buffer != nullptr) nmea_parser_destroy(&g_state.parser);

    g_state.port = nullptr;
    g_state.info = NmeaInfo{};
    g_state.parser = NmeaParserContext{};
    g_state.smoothLat = 0.0;
    g_state.smoothLon = 0.0;
    g_state.stableFixCount = 0;
    g_state.weakFixCount = 0;
    return 0;
}

extern "C" int32_t Air530Z_GetPos2D(char* lat, char* lon) {
    if (lat == nullptr || lon == nullptr) return -1;
    HandleGuard guard(HandleGuard::kRead);
    RwLockHandle lock = g_state.outPos2dLock;
    if (lock == nullptr) return -1;
    sw_rwlock_rdlock(lock, -1);
    if (!g_state.outPos2d.valid) {
        sw_rwlock_unlock(lock);
        return -1;
    }
    std::memcpy(lat, g_state.outPos2d.latText, std::strlen(g_state.outPos2d.latText) + 1);
    std::memcpy(lon, g_state.outPos2d.lonText, std::strlen(g_state.outPos2d.lonText) + 1);
    sw_rwlock_unlock(lock);
    return 0;
}
