// The serial port against a pseudo-terminal: open rules, line settings, the receiving
// thread and its callbacks, overflow, hex dump, a line that goes away.
#include "swapi/subjects/serial/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_log_capture.h"
#include "swapi/swthrd.h"

// The receiving thread as the port asks for it and stops it, through the linker's
// --wrap of the thread module's create and destroy: each call is noted, then the real
// function runs.
namespace {

struct ThreadRequest {
    std::string name;
    int32_t priority;
    int32_t stackSize;
    ThreadControlBlock* thread;
};

std::mutex g_threadsMu;
std::vector<ThreadRequest> g_creates;  // under g_threadsMu
std::vector<int32_t> g_destroys;       // the time-outs, under g_threadsMu

}  // namespace

extern "C" ThreadControlBlock* __real_sw_thrd_create(const char* name, int32_t priority, int32_t stackSize,
                                                     ThreadProc proc, void* procParam1, void* procParam2);
extern "C" void __real_sw_thrd_destroy(ThreadControlBlock* thread, int32_t timeoutMs);

extern "C" ThreadControlBlock* __wrap_sw_thrd_create(const char* name, int32_t priority, int32_t stackSize,
                                                     ThreadProc proc, void* procParam1, void* procParam2) {
    ThreadControlBlock* t = __real_sw_thrd_create(name, priority, stackSize, proc, procParam1, procParam2);
    std::lock_guard lk(g_threadsMu);
    g_creates.push_back({name != nullptr ? name : "(null)", priority, stackSize, t});
    return t;
}

extern "C" void __wrap_sw_thrd_destroy(ThreadControlBlock* thread, int32_t timeoutMs) {
    {
        std::lock_guard lk(g_threadsMu);
        g_destroys.push_back(timeoutMs);
    }
    __real_sw_thrd_destroy(thread, timeoutMs);
}

namespace {

using namespace std::chrono_literals;

// A pseudo-terminal pair: the test writes on the master, the port opens the slave.
struct Pty {
    int master = -1;
    int slave = -1;  // held so the line stays up between opens
    std::string path;
    Pty() {
        char name[128] = {};
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    void Write(const std::string& s) const {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t w = write(master, s.data() + off, s.size() - off);
            ASSERT_GT(w, 0);
            off += static_cast<size_t>(w);
        }
    }
    std::string Read(size_t n) const {
        std::string out;
        char buf[256];
        auto deadline = std::chrono::steady_clock::now() + 2s;
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            fd_set rs;
            FD_ZERO(&rs);
            FD_SET(master, &rs);
            timeval tv{0, 10000};
            if (select(master + 1, &rs, nullptr, nullptr, &tv) > 0) {
                ssize_t r = read(master, buf, sizeof buf);
                if (r > 0) out.append(buf, static_cast<size_t>(r));
            }
        }
        return out;
    }
};

// What the callbacks saw; the callbacks run on the receiving thread.
struct Seen {
    std::mutex mu;
    std::string text;             // the buffer's text at each byte's callback, last one
    std::vector<int32_t> counts;  // the count at each receive callback
    std::atomic<int> idleCalls{0};
    int32_t recvResult = 0;
    bool clearAfterEach = false;
    size_t clearAtCall = 0;  // clear the buffer at this receive callback (1-based), 0: never
    // The buffer is the receiving thread's: the tests look at it from the callbacks.
    size_t snapshotAtCall = 0;  // take a copy at this receive callback (1-based), 0: never
    std::string snapshot;
    int32_t snapshotCount = -1;
    int dumpAtCall = 0;  // dump the buffer at this receive callback, at level dumpLevel
    int dumpLevel = 0;
    bool dumpWhenIdle = false;  // dump once at the first idle call, at level 3
    // Each idle call's moment and the receiving thread's CPU time then (ns), while true.
    std::atomic<bool> timeIdle{false};
    std::vector<std::pair<std::chrono::steady_clock::time_point, int64_t>> idleTimes;  // under mu
};

int32_t OnByte(SerialPortContext* port, void* arg) {
    auto* s = static_cast<Seen*>(arg);
    std::lock_guard lk(s->mu);
    s->counts.push_back(serial_get_recv_buffer_bytes(port));
    s->text = reinterpret_cast<const char*>(serial_get_recv_buffer(port));
    if (s->counts.size() == s->snapshotAtCall) {
        s->snapshotCount = serial_get_recv_buffer_bytes(port);
        // One byte more than the count: the terminating zero.
        s->snapshot.assign(reinterpret_cast<const char*>(serial_get_recv_buffer(port)),
                           static_cast<size_t>(s->snapshotCount) + 1);
    }
    if (static_cast<int>(s->counts.size()) == s->dumpAtCall) serial_printf_recv_buffer(port, s->dumpLevel);
    if (s->clearAfterEach || s->counts.size() == s->clearAtCall) serial_clear_recv_buffer(port);
    return s->recvResult;
}

int32_t OnIdle(SerialPortContext* port, void* arg) {
    auto* s = static_cast<Seen*>(arg);
    if (s->dumpWhenIdle && s->idleCalls.load() == 0) serial_printf_recv_buffer(port, 3);
    ++s->idleCalls;
    if (s->timeIdle) {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        std::lock_guard lk(s->mu);
        s->idleTimes.emplace_back(std::chrono::steady_clock::now(), cpu.tv_sec * 1000000000LL + cpu.tv_nsec);
    }
    return 1;
}

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override { testlog::Clear(); }
    Pty pty;
    Seen seen;
};

TEST_F(SerialTest, NullArgumentsGiveNeutralResults) {
    EXPECT_EQ(serial_open(nullptr, 115200, "none", nullptr, nullptr, nullptr), nullptr);
    serial_close(nullptr, 3000);
    EXPECT_EQ(serial_send_data(nullptr, "x", 1), -1);
    EXPECT_EQ(serial_get_log_prefix(nullptr), nullptr);
    EXPECT_EQ(serial_get_recv_buffer(nullptr), nullptr);
    EXPECT_EQ(serial_get_recv_buffer_bytes(nullptr), -1);
    EXPECT_EQ(serial_recvThrd_isAlive(nullptr), 0);
    serial_clear_recv_buffer(nullptr);
    serial_printf_recv_buffer(nullptr, 0);
    serial_recvThrd_pause(nullptr);
    serial_recvThrd_resume(nullptr);
    EXPECT_TRUE(testlog::Records().empty());
}

TEST_F(SerialTest, MissingDeviceAndUnknownRateFailAndRestoreTheLine) {
    EXPECT_EQ(serial_open("/nonexistent/ttyX", 115200, "none", nullptr, nullptr, nullptr), nullptr);

    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    EXPECT_EQ(serial_open(pty.path.c_str(), 12345, "none", nullptr, nullptr, nullptr), nullptr);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(std::memcmp(&before.c_cflag, &after.c_cflag, sizeof before.c_cflag), 0);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    // The descriptor was closed, so its lock is gone: a new opener gets the line.
    int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    EXPECT_TRUE(testlog::Records().empty());  // a failed open logs nothing
}

// Named after the device (a path longer than a thread name keeps its first 31
// characters), priority 50, 4 MiB of stack; the close stops it with its own time-out.
TEST_F(SerialTest, ReceivingThreadIsTheDeviceWithPriority50And4MiBOfStack) {
    char dir[] = "/tmp/rtu-serial-device-name.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttymxc6-of-the-receiver";
    ASSERT_GT(link.size(), 31u);
    ASSERT_EQ(symlink(pty.path.c_str(), link.c_str()), 0);
    {
        std::lock_guard lk(g_threadsMu);
        g_creates.clear();
        g_destroys.clear();
    }
    SerialPortContext* port = serial_open(link.c_str(), 9600, "none", nullptr, nullptr, nullptr);
    EXPECT_NE(port, nullptr);
    std::vector<ThreadRequest> creates;
    {
        std::lock_guard lk(g_threadsMu);
        creates = g_creates;
    }
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].name, link);
    EXPECT_EQ(creates[0].priority, 50);
    EXPECT_EQ(creates[0].stackSize, 4 * 1024 * 1024);
    char name[32];
    EXPECT_EQ(std::string(sw_thrd_getName(creates[0].thread, name)), link.substr(0, 31));
    serial_close(port, 1234);
    {
        std::lock_guard lk(g_threadsMu);
        EXPECT_EQ(g_destroys, std::vector<int32_t>{1234});
    }
    unlink(link.c_str());
    rmdir(dir);
}

struct ParityCase {
    const char* arg;
    const char* name;  // in the prefix
    tcflag_t cflag;    // parity bits expected
    tcflag_t iflag;
};

TEST_F(SerialTest, ParityTableRateAndRawLine) {
    const ParityCase cases[] = {
        {"ODD", "odd", PARENB | PARODD, INPCK},
        {"odd", "odd", PARENB | PARODD, INPCK},
        {"even", "even", PARENB, INPCK},
        {"none", "no", 0, IGNPAR},
        {nullptr, "no", 0, IGNPAR},
        {"mark", "no", 0, IGNPAR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg ? c.arg : "NULL");
        SerialPortContext* port = serial_open(pty.path.c_str(), 9600, c.arg, nullptr, nullptr, nullptr);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(std::string(serial_get_log_prefix(port)), "[" + pty.path + ":9600(" + c.name + " parity)]");
        termios t{};
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        // A pseudo-terminal drops PARENB from what it is given; PARODD and the input
        // flags show the parity that was asked for.
        EXPECT_EQ(t.c_cflag & PARODD, c.cflag & PARODD);
        EXPECT_EQ(t.c_iflag, c.iflag);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_oflag, 0u);
        EXPECT_EQ(t.c_lflag, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 1);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
        serial_close(port, 3000);
    }
}

TEST_F(SerialTest, SecondOpenerIsRefusedAndTheFirstKeepsWorking) {
    SerialPortContext* first = serial_open(pty.path.c_str(), 115200, "none", OnByte, OnIdle, &seen);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(serial_open(pty.path.c_str(), 115200, "none", nullptr, nullptr, nullptr), nullptr);
    // Another process's lock is refused the same way (flock is per open description).
    pty.Write("AB");
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lk(seen.mu);
        return seen.text == "AB";
    }));
    EXPECT_EQ(serial_send_data(first, "xyz", 3), 3);
    EXPECT_EQ(pty.Read(3), "xyz");
    errno = 0;
    EXPECT_EQ(serial_send_data(first, "xyz", -1), -1);
    EXPECT_EQ(errno, EINVAL);
    serial_close(first, 3000);
    // Closed: the line is free again.
    SerialPortContext* again = serial_open(pty.path.c_str(), 115200, "none", nullptr, nullptr, nullptr);
    EXPECT_NE(again, nullptr);
    serial_close(again, 3000);
}

TEST_F(SerialTest, ReceiveCallbackRunsAfterEveryByteWithTheByteCounted) {
    SerialPortContext* port = serial_open(pty.path.c_str(), 115200, "none", OnByte, OnIdle, &seen);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(serial_recvThrd_isAlive(port), 1);
    pty.Write("hello");
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lk(seen.mu);
        return seen.counts.size() == 5;
    }));
    {
        std::lock_guard lk(seen.mu);
        EXPECT_EQ(seen.counts, (std::vector<int32_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(seen.text, "hello");  // terminated right after the last byte
    }
    EXPECT_TRUE(WaitFor([&] { return seen.idleCalls.load() > 5; }));
    serial_close(port, 3000);
}

// One second of an idle port: per pass from one idle call to the next, the wall time
// (the pace) and the receiving thread's CPU time. A loaded machine stretches some
// passes and makes some dearer (a thread that waited for a processor, a virtual
// machine's stolen time charged to whoever ran); the middle pass says what the port
// costs.
struct IdleSecond {
    double gapMs = 0;    // the middle pass's wall time
    double cpuUs = 1e9;  // the middle pass's CPU time
    double callsPerSecond = 0;
    double cpuPercent = 0;
};

IdleSecond TimeAnIdleSecond(const std::string& path) {
    Seen seen;
    SerialPortContext* port = serial_open(path.c_str(), 115200, "none", OnByte, OnIdle, &seen);
    if (port == nullptr) {
        ADD_FAILURE() << "open failed";
        return {};
    }
    std::this_thread::sleep_for(50ms);
    seen.timeIdle = true;
    std::this_thread::sleep_for(1000ms);
    seen.timeIdle = false;
    serial_close(port, 3000);
    std::vector<std::pair<std::chrono::steady_clock::time_point, int64_t>> t;
    {
        std::lock_guard lk(seen.mu);
        t = seen.idleTimes;
    }
    if (t.size() < 20u) {
        ADD_FAILURE() << t.size() << " idle calls in a second";
        return {};
    }
    std::vector<double> gapsMs, cpuUs;
    for (size_t i = 1; i < t.size(); ++i) {
        gapsMs.push_back(std::chrono::duration<double, std::milli>(t[i].first - t[i - 1].first).count());
        cpuUs.push_back(static_cast<double>(t[i].second - t[i - 1].second) / 1000.0);
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double wall = std::chrono::duration<double>(t.back().first - t.front().first).count();
    const double cpu = static_cast<double>(t.back().second - t.front().second) / 1e9;
    IdleSecond r{median(gapsMs), median(cpuUs), static_cast<double>(t.size() - 1) / wall, 100.0 * cpu / wall};
    std::printf("idle: %.2f%% CPU, %.0f idle calls/s; middle pass %.2f ms, %.1f us CPU\n", r.cpuPercent,
                r.callsPerSecond, r.gapMs, r.cpuUs);
    return r;
}

TEST_F(SerialTest, IdlePortCostsLittleCpu) {
    // Little CPU for a pass: 15 % of a processor at the millisecond's pace (a sanitizer's
    // instrumentation makes every pass dearer: three times that under one). A pace kept
    // by spinning costs the whole millisecond. Load only makes a pass dearer: the
    // cheapest of up to five seconds is held.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    const double cpuBoundUs = 450.0;
#else
    const double cpuBoundUs = 150.0;
#endif
    IdleSecond cheapest;
    double quickestGapMs = 1e9;
    for (int i = 0; i < 5 && cheapest.cpuUs >= cpuBoundUs; ++i) {
        const IdleSecond s = TimeAnIdleSecond(pty.path);
        // Paced at about a millisecond: never quicker in any second, and no stall in
        // the quickest.
        EXPECT_GE(s.gapMs, 0.9);
        EXPECT_LE(s.callsPerSecond, 1100.0);
        quickestGapMs = std::min(quickestGapMs, s.gapMs);
        if (s.cpuUs < cheapest.cpuUs) cheapest = s;
    }
    EXPECT_LT(quickestGapMs, 5.0);
    RecordProperty("idle_cpu_percent", std::to_string(cheapest.cpuPercent));
    RecordProperty("idle_calls_per_second", std::to_string(cheapest.callsPerSecond));
    EXPECT_LT(cheapest.cpuUs, cpuBoundUs);
}

TEST_F(SerialTest, FullBufferDropsTheOldestByteWithOneWarningEach) {
    seen.snapshotAtCall = SERIAL_RECV_BUFFER_SIZE + 1;
    SerialPortContext* port = serial_open(pty.path.c_str(), 115200, "none", OnByte, nullptr, &seen);
    ASSERT_NE(port, nullptr);
    std::string data(SERIAL_RECV_BUFFER_SIZE + 1, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    data[0] = '\x7f';
    std::thread writer([&] { pty.Write(data); });
    writer.join();
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard lk(seen.mu);
            return seen.snapshotCount >= 0;
        },
        20000ms));
    auto warns = testlog::Find("receiving buffer overflow");
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].level, "warn");
    EXPECT_EQ(warns[0].message,
              "\"" + pty.path +
                  "\" serial port receiving buffer overflow, the earliest one byte(7f) will discard!");
    std::lock_guard lk(seen.mu);
    EXPECT_EQ(seen.snapshotCount, SERIAL_RECV_BUFFER_SIZE);
    ASSERT_EQ(seen.snapshot.size(), static_cast<size_t>(SERIAL_RECV_BUFFER_SIZE) + 1);
    EXPECT_EQ(seen.snapshot.compare(0, SERIAL_RECV_BUFFER_SIZE, data, 1, SERIAL_RECV_BUFFER_SIZE), 0);
    EXPECT_EQ(seen.snapshot.back(), '\0');  // still terminated
    serial_close(port, 3000);
}

TEST_F(SerialTest, NegativeReceiveResultEndsTheThreadAfterTheFirstByte) {
    seen.recvResult = -1;
    SerialPortContext* port = serial_open(pty.path.c_str(), 115200, "none", OnByte, OnIdle, &seen);
    ASSERT_NE(port, nullptr);
    pty.Write("xy");
    ASSERT_TRUE(WaitFor([&] { return serial_recvThrd_isAlive(port) == 0; }));
    std::this_thread::sleep_for(20ms);
    {
        std::lock_guard lk(seen.mu);
        EXPECT_EQ(seen.counts.size(), 1u);
    }
    EXPECT_EQ(serial_send_data(port, "ok", 2), 2);
    auto t0 = std::chrono::steady_clock::now();
    serial_close(port, 3000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

TEST_F(SerialTest, HexDumpOfEmptyAndFilledBuffer) {
    seen.dumpWhenIdle = true;  // empty, at warn
    seen.dumpAtCall = 3;       // after "OK\r", at trace
    seen.dumpLevel = 0;
    seen.snapshotAtCall = 3;
    SerialPortContext* port = serial_open(pty.path.c_str(), 115200, "none", OnByte, OnIdle, &seen);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(WaitFor([&] { return seen.idleCalls.load() > 0; }));
    pty.Write("OK\r");
    ASSERT_TRUE(WaitFor([&] { return testlog::Find("the received buffer has").size() == 2; }));
    const std::string header = "[" + pty.path + ":115200(no parity)] the received buffer has ";
    auto recs = testlog::Find("the received buffer has");
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].message, header + "0 bytes (hex).");
    EXPECT_EQ(recs[0].level, "warn");
    EXPECT_EQ(recs[0].line, -1);
    EXPECT_EQ(recs[1].message, header + "3 bytes (hex):\n4f4b0d");
    EXPECT_EQ(recs[1].level, "trace");
    serial_close(port, 3000);
}

TEST_F(SerialTest, ClearZeroesTheBufferFromTheCallback) {
    seen.clearAfterEach = true;
    seen.snapshotAtCall = 2;
    SerialPortContext* port = serial_open(pty.path.c_str(), 115200, "none", OnByte, OnIdle, &seen);
    ASSERT_NE(port, nullptr);
    pty.Write("ab");
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lk(seen.mu);
        return seen.counts.size() == 2;
    }));
    std::lock_guard lk(seen.mu);
    EXPECT_EQ(seen.counts, (std::vector<int32_t>{1, 1}));  // each byte lands in an empty buffer
    EXPECT_EQ(seen.snapshot, std::string("b\0", 2));
    serial_close(port, 3000);
}

TEST_F(SerialTest, AfterAClearTheBufferReadsAsTheNewBytesOnly) {
    seen.clearAtCall = 7;     // a long line, cleared at its last byte
    seen.snapshotAtCall = 9;  // then a short one
    SerialPortContext* port = serial_open(pty.path.c_str(), 115200, "none", OnByte, OnIdle, &seen);
    ASSERT_NE(port, nullptr);
    pty.Write("abcdef\nxy");
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lk(seen.mu);
        return seen.snapshotCount >= 0;
    }));
    std::lock_guard lk(seen.mu);
    EXPECT_EQ(seen.snapshotCount, 2);
    EXPECT_EQ(seen.snapshot, std::string("xy\0", 3));
    EXPECT_EQ(seen.text, "xy");  // nothing of the long line behind the new bytes
    serial_close(port, 3000);
}

// A line that goes away while the buffer is full: the overflow frees the last slot, the
// read fails, and the bytes left still read as a terminated text; a clear then leaves
// every byte zero.
TEST_F(SerialTest, OverflowThenHangUpLeavesTheTextTerminatedAndAClearLeavesZeros) {
    SerialPortContext* port = serial_open(pty.path.c_str(), 115200, "none", OnByte, nullptr, &seen);
    ASSERT_NE(port, nullptr);
    std::string data(SERIAL_RECV_BUFFER_SIZE, 'z');
    pty.Write(data);
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard lk(seen.mu);
            return seen.counts.size() == data.size();
        },
        20000ms));
    close(pty.master);
    pty.master = -1;
    close(pty.slave);
    pty.slave = -1;
    ASSERT_TRUE(WaitFor([&] { return serial_recvThrd_isAlive(port) == 0; }));
    ASSERT_EQ(testlog::Find("receiving buffer overflow").size(), 1u);
    // The receiving thread has ended: the buffer can be looked at from here.
    const uint8_t* buf = serial_get_recv_buffer(port);
    ASSERT_EQ(serial_get_recv_buffer_bytes(port), SERIAL_RECV_BUFFER_SIZE - 1);
    EXPECT_EQ(buf[SERIAL_RECV_BUFFER_SIZE - 1], 0);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(buf)),
              static_cast<size_t>(SERIAL_RECV_BUFFER_SIZE - 1));
    serial_clear_recv_buffer(port);
    EXPECT_EQ(serial_get_recv_buffer_bytes(port), 0);
    size_t nonZero = 0;
    for (int i = 0; i <= SERIAL_RECV_BUFFER_SIZE; ++i) nonZero += buf[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    serial_close(port, 3000);
}

TEST_F(SerialTest, HungUpLineEndsTheThreadWithOneFatalRecord) {
    SerialPortContext* port = serial_open(pty.path.c_str(), 115200, "none", OnByte, OnIdle, &seen);
    ASSERT_NE(port, nullptr);
    close(pty.master);
    pty.master = -1;
    close(pty.slave);
    pty.slave = -1;
    ASSERT_TRUE(WaitFor([&] { return serial_recvThrd_isAlive(port) == 0; }));
    std::this_thread::sleep_for(50ms);
    auto fatal = testlog::Find("serial port receiving thread abort", "fatal");
    ASSERT_EQ(fatal.size(), 1u);  // no spinning on the readable end of file
    EXPECT_EQ(fatal[0].message, "read one byte error(ret=0, errno=0), \"" + pty.path +
                                    "\" serial port receiving thread abort!!!");
    serial_close(port, 3000);
}

}  // namespace
