// The simulated board of the camera tests (pieces gpio, camera and usbfs of
// tests/sandbox/board.d): a known state before each test, the board's own shell
// functions, a ping that records its arguments, and a watch on the GPIO files.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/child.h"

namespace camtest {

inline constexpr const char* kGpio = "/sys/class/gpio";
inline constexpr const char* kUsbfsFile = "/sys/module/usbcore/parameters/usbfs_memory_mb";

// Runs `script` with bash, where the board's functions are defined; its exit status.
int Board(const std::string& script);

// Whether eth1 is administratively up, and its IPv4 addresses ("a.b.c.d/n").
bool Eth1Up();
std::vector<std::string> Eth1Addrs();

// The camera piece's watcher has reached `state` ("up" or "down").
bool WaitCamera(const std::string& state, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Brings the board to its start: camera alive but switched off (and seen down) with
// a 2 s boot, the GPIO files as after boot, eth1 down without address, the USB
// memory limit at 16.
void ResetBoard();

// A `ping` first on PATH that records its arguments, one call a line, and runs the
// real one. Undone when the object dies.
class RecordingPing final {
public:
    RecordingPing();
    ~RecordingPing();
    RecordingPing(const RecordingPing&) = delete;
    RecordingPing& operator=(const RecordingPing&) = delete;
    std::vector<std::string> Calls() const;

private:
    testutil::TempDir dir_;
    std::string savedPath_;
};

// Every write closed on a file of /sys/class/gpio or gpio22 while the object lives,
// in the order seen (a thread of its own reads the events as they come), with the
// moment each was read: on the real-time clock (testutil::ModifiedAt's scale), never
// before the write, later when the reader waited for a processor.
class GpioWrites final {
public:
    GpioWrites();
    ~GpioWrites();
    GpioWrites(const GpioWrites&) = delete;
    GpioWrites& operator=(const GpioWrites&) = delete;
    // The files written so far ("export", "gpio22/value", ...), once at least `count`
    // were seen (or 2 s went by). Writes made before the call are all queued by then;
    // the wait is for the reader.
    std::vector<std::string> Files(size_t count);
    // When the `index`th write was read (after Files saw it); zero when there is none.
    std::chrono::nanoseconds Seen(size_t index);

private:
    void run();

    int fd_ = -1;
    int gpioWatch_ = -1, lineWatch_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> writes_;
    std::vector<std::chrono::nanoseconds> seen_;  // as writes_
    std::thread thread_;
};

}  // namespace camtest
