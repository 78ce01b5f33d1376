/*
 * Helpers for the photo tests. A scripted clock is installed into the photo modules through
 * takephoto::SetClockForTest. Saved images are decoded and compared with camsim's expected
 * pattern. A JPEG quantisation-table reader comes with the table it should match, alongside a FIFO
 * that stalls writers until released and probes of the process's descriptors, threads and heap
 * under /proc. The clock's state sits in file-scope variables under one mutex, and StuckFile hands
 * its FIFO to a reader thread that waits for a release or its rescue time, then drains and closes.
 */
#include "photo/photo_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "camera_sdk/sim/test_pattern.h"
#include "common/child.h"
#include "common/driver_log_capture.h"
#include "swapi/swfile.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace phototest {

namespace {

// Guards g_offsets and g_next, which ScriptClock resets and scriptedNow reads and advances.
std::mutex g_clockMu;
std::vector<int64_t> g_offsets;
size_t g_next = 0;
// Atomic so that ClockReads can read it without taking g_clockMu.
std::atomic<int> g_reads{0};

// An arbitrary start well away from 0, so that the modules' arithmetic is not helped by it.
constexpr int64_t kScriptStartSeconds = 86400 * 3;

// Each call takes the offset at g_next, the last offset once g_next has passed the end, or 0 when
// none were given. For example, offset 1500 ms gives tv_sec 259201 and tv_nsec 500123456: the
// extra 123456 ns keeps a sub-millisecond part in every reading.
timespec scriptedNow() {
    std::lock_guard lk(g_clockMu);
    ++g_reads;
    const int64_t offset = g_offsets.empty() ? 0 : g_offsets[std::min(g_next, g_offsets.size() - 1)];
    ++g_next;
    timespec t{};
    t.tv_sec = static_cast<time_t>(kScriptStartSeconds + offset / 1000);
    t.tv_nsec = static_cast<long>((offset % 1000) * 1000000 + 123456);  // ms fractions must not count
    return t;
}

}  // namespace

// The state is reset before the hook is installed, so the first read after this call gets
// offsetsMs[0] and ClockReads starts again from 0.
void ScriptClock(std::vector<int64_t> offsetsMs) {
    {
        std::lock_guard lk(g_clockMu);
        g_offsets = std::move(offsetsMs);
        g_next = 0;
        g_reads = 0;
    }
    takephoto::SetClockForTest(scriptedNow);
}

// A null hook hands the photo modules back their own clock; the scripted offsets stay as they
// were.
void RealClock() { takephoto::SetClockForTest(nullptr); }

int ClockReads() { return g_reads; }

std::optional<Image> Decode(const std::string& path) {
    int w = 0, h = 0, n = 0;
    // The last argument asks stb_image for three channels whatever the file holds, so the buffer
    // is w*h*3 bytes even when n reports 1 or 4.
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (data == nullptr) return std::nullopt;
    // Copied out so that the stb buffer can be freed at once.
    Image image{w, h, std::vector<uint8_t>(data, data + static_cast<size_t>(w) * h * 3)};
    stbi_image_free(data);
    return image;
}

namespace {

// Calls f with the absolute difference of each channel of each pixel from the expected pattern
// colour, pixels row by row, 3*w*h calls in all.
template <typename F>
void forEachDifference(const Image& image, uint32_t pixelType, uint64_t frameNumber, F f) {
    const auto w = static_cast<uint32_t>(image.width), h = static_cast<uint32_t>(image.height);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const camsim::Rgb want = camsim::ExpectedRgb(pixelType, x, y, w, h, frameNumber);
            const uint8_t* got = &image.rgb[(static_cast<size_t>(y) * w + x) * 3];
            f(std::abs(got[0] - want.r));
            f(std::abs(got[1] - want.g));
            f(std::abs(got[2] - want.b));
        }
    }
}

}  // namespace

int MaxDifference(const Image& image, uint32_t pixelType, uint64_t frameNumber) {
    int worst = 0;
    forEachDifference(image, pixelType, frameNumber, [&](int d) { worst = std::max(worst, d); });
    return worst;
}

double MeanDifference(const Image& image, uint32_t pixelType, uint64_t frameNumber) {
    double sum = 0;
    size_t n = 0;
    forEachDifference(image, pixelType, frameNumber, [&](int d) {
        sum += d;
        ++n;
    });
    // An empty image has nothing to compare; 1e9 makes any mean-difference bound fail instead of
    // passing with 0.
    return n == 0 ? 1e9 : sum / static_cast<double>(n);
}

// Averages the green channel over the block at the top-left corner, and returns the first n in
// 1..8 whose FrameMark lies within 10 of that mean. A picture smaller than the block gives 0.
uint64_t MarkedFrame(const Image& image) {
    if (image.width < static_cast<int>(camsim::kMarkBlock) ||
        image.height < static_cast<int>(camsim::kMarkBlock))
        return 0;
    double sum = 0;
    // The inner part of the block: JPEG blurs its edge into the ramps beside it.
    for (uint32_t y = 2; y < camsim::kMarkBlock - 2; ++y)
        for (uint32_t x = 2; x < camsim::kMarkBlock - 2; ++x) sum += image.rgb[(y * image.width + x) * 3 + 1];
    // The divisor is the count of pixels the loops above summed: the block less a 2-pixel border
    // on each side.
    const double mean = sum / ((camsim::kMarkBlock - 4) * (camsim::kMarkBlock - 4));
    for (uint64_t n = 1; n <= 8; ++n) {
        if (std::abs(mean - camsim::FrameMark(n)) < 10.0) return n;
    }
    return 0;
}

// Walks the marker segments from the start of the file and returns the 64 entries of the first
// quantisation-table segment met before the scan. Nothing comes back for a file without the
// start-of-image marker, a byte out of step with the segment layout, a table with 16-bit entries,
// or a segment running past the file.
std::optional<std::vector<int>> FirstQuantTable(const std::string& path) {
    const std::string b = testutil::ReadFile(path);
    auto at = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
    if (b.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return std::nullopt;
    // Marker segments after the start of image: FF, the marker, a 16-bit length.
    for (size_t i = 2; i + 4 <= b.size();) {
        if (at(i) != 0xFF) return std::nullopt;
        const uint8_t marker = at(i + 1);
        // The stored length counts its own two bytes but not the marker pair, so the next segment
        // starts at i + 2 + length.
        const size_t length = static_cast<size_t>(at(i + 2)) << 8 | at(i + 3);
        // A table segment needs a length of at least 67: two length bytes, one precision-and-id
        // byte and 64 entries.
        if (marker == 0xDB) {
            // Precision and table id, then 64 one-byte entries (precision 0).
            if (length < 67 || i + 2 + length > b.size() || (at(i + 4) >> 4) != 0) return std::nullopt;
            // Entries start at i + 5: after the marker pair, the two length bytes and the
            // precision-and-id byte.
            std::vector<int> table;
            for (size_t k = 0; k < 64; ++k) table.push_back(at(i + 5 + k));
            return table;
        }
        if (marker == 0xDA) return std::nullopt;  // the scan begins: no table came
        i += 2 + length;
    }
    return std::nullopt;
}

// Scales each baseline entry by a percentage derived from quality, rounds it, and reads the result
// out in zig-zag order. Quality 75 gives scale 50, so the first entry becomes (16*50+50)/100 = 8;
// quality 25 gives scale 200 and 32.
std::vector<int> LuminanceTable(int quality) {
    // The baseline luminance table of the JPEG standard (Annex K), row by row.
    static const int kBase[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    // Row-by-row position of each zig-zag entry.
    static const int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<int> table;
    // The clamp keeps each entry in 1..255; quality 100 gives scale 0, so every entry becomes 1.
    for (int k = 0; k < 64; ++k) table.push_back(std::clamp((kBase[kZigZag[k]] * scale + 50) / 100, 1, 255));
    return table;
}

// Makes the FIFO, opens its read end and starts the reader thread with its rescue deadline. A
// failure to make or open the FIFO aborts the test process.
StuckFile::StuckFile(std::string path, std::chrono::milliseconds rescueAfter) : path_(std::move(path)) {
    signal(SIGPIPE, SIG_IGN);
    if (mkfifo(path_.c_str(), 0600) != 0) std::abort();
    // Open without a writer; a writer's open then goes through at once.
    fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) std::abort();
    reader_ = std::thread(&StuckFile::run, this, Clock::now() + rescueAfter);
}

// Releases first, so the reader thread is joined and the descriptor closed before the FIFO's name
// goes. An earlier Release does no harm here, as the join is then skipped.
StuckFile::~StuckFile() {
    Release();
    unlink(path_.c_str());
}

void StuckFile::RequestRelease() {
    {
        std::lock_guard lk(mu_);
        requested_ = true;
    }
    cv_.notify_all();
}

// The join waits for the whole drain, so drained_ is final when read; a second call skips the join
// and gives the same count.
size_t StuckFile::Release() {
    RequestRelease();
    if (reader_.joinable()) reader_.join();
    std::lock_guard lk(mu_);
    return drained_;
}

std::optional<StuckFile::Clock::time_point> StuckFile::ReleasedAt() {
    std::lock_guard lk(mu_);
    return releasedAt_;
}

// The wait ends at a release request or at rescueAt, whichever comes first. releasedAt_ is set
// under the same lock, so ReleasedAt stays empty until then.
void StuckFile::run(Clock::time_point rescueAt) {
    {
        std::unique_lock lk(mu_);
        cv_.wait_until(lk, rescueAt, [&] { return requested_; });
        releasedAt_ = Clock::now();
    }
    // Before any writer came, read gives 0 as well: only an end after data, or a second
    // without any, lets go.
    size_t total = 0;
    char buffer[65536];
    Clock::time_point lastData = Clock::now();
    // The loop ends once a second passes with no data, counted from the release or from the last
    // read that got bytes.
    while (Clock::now() - lastData < std::chrono::seconds(1)) {
        pollfd p{fd_, POLLIN, 0};
        // poll waits at most 100 ms, so the one-second check still runs while nothing comes.
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            total += static_cast<size_t>(n);
            lastData = Clock::now();
        } else if (n == 0 && total > 0) {
            break;
        } else {
            usleep(10000);  // no writer yet, or none left: poll answers at once
        }
    }
    // drained_ is set only after the descriptor is closed, and Release reads it only after the
    // join.
    close(fd_);
    std::lock_guard lk(mu_);
    drained_ = total;
}

// name is appended to the directory as is, with no separator added.
std::string LockFilePath(const char* name) {
    char dir[320] = {};
    takephoto::LockDirectory(dir, sizeof dir);
    return std::string(dir) + name;
}

std::vector<std::string> Messages(const std::string& level) {
    std::vector<std::string> out;
    // Only records whose level matches exactly are kept, in testlog's order.
    for (const auto& r : testlog::Records())
        if (r.level == level) out.push_back(r.message);
    return out;
}

// The count is the number of records testlog::Find returns for needle.
int CountMessages(const std::string& needle) { return static_cast<int>(testlog::Find(needle).size()); }

// vsnprintf cuts output longer than 1023 characters there, and the result always ends at a
// terminator.
std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

namespace {

// Counts the names not starting with a dot, which leaves out . and ..; a directory that cannot be
// opened gives 0.
int entriesIn(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

}  // namespace

Footprint TakeFootprint() {
    Footprint f;
    f.descriptors = entriesIn("/proc/self/fd") - 1;  // the listing's own
    f.threads = entriesIn("/proc/self/task");
    // mallinfo2 reports the allocator's bytes in use.
    f.heapBytes = mallinfo2().uordblks;
    unsigned long size = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(statm, "%lu %lu", &size, &resident) == 2)
            f.residentKiB = resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) / 1024;
        std::fclose(statm);
    }
    return f;
}

// Only descriptors and threads are compared, while heap and resident memory are whatever the last
// sample shows. On time-out the last sample taken is returned.
Footprint SettledFootprint(const Footprint& before, std::chrono::milliseconds timeout) {
    Footprint now;
    (void)WaitUntil(
        [&] {
            now = TakeFootprint();
            return now.descriptors == before.descriptors && now.threads == before.threads;
        },
        timeout);
    return now;
}

// Keeps the descriptors whose link target equals path exactly and whose access mode is not
// read-only, and records for each whether FD_CLOEXEC is set.
std::vector<bool> WritersOn(const std::string& path) {
    std::vector<bool> writers;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const int fd = std::atoi(e->d_name);
            char target[4096] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            // The buffer is zeroed and readlink gets one byte less than its size, so the target
            // stays terminated.
            if (readlink(link.c_str(), target, sizeof target - 1) < 0 || path != target) continue;
            const int access = fcntl(fd, F_GETFL);
            if (access < 0 || (access & O_ACCMODE) == O_RDONLY) continue;
            writers.push_back((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
        }
        closedir(d);
    }
    return writers;
}

int HangRounds() {
    const char* given = std::getenv("PHOTO_HANG_ROUNDS");
    // An unset, zero, negative or non-numeric value gives 3.
    return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 3;
}

// Polls done every 10 ms. At the deadline done is asked once more and that answer returned, so a
// condition met during the last sleep still counts.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::chrono::steady_clock::time_point> TimesOf(const std::vector<camsim::LoggedCall>& calls,
                                                           const std::string& text) {
    std::vector<std::chrono::steady_clock::time_point> times;
    // Times come in the order of the calls in the log.
    for (const auto& c : calls)
        if (c.text == text) times.push_back(c.at);
    return times;
}

// Unlike entriesIn, this keeps names starting with a dot other than . and ..; the names come
// sorted, and a directory that cannot be opened gives an empty list.
std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace phototest
