/*
 * Drives the simulated board through child processes and observes it. Board and the ip queries run
 * commands and parse their output, WaitCamera polls a state file named by an environment variable,
 * and ResetBoard combines them. RecordingPing puts a wrapper script first on PATH and restores
 * PATH on destruction. GpioWrites starts a reader thread on an inotify descriptor that appends
 * each event and its read time under a mutex and wakes waiters; the destructor stops and joins
 * that thread before closing the descriptor.
 */
#include "camera/board.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "common/file_clock.h"

namespace camtest {

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

int Board(const std::string& script) {
    const testutil::Exit e = testutil::Run({"/bin/bash", "-c", script});
    // -1 marks a child that did not exit normally, such as one killed by a signal.
    return e.exited ? e.status : -1;
}

bool Eth1Up() {
    const testutil::Exit e = testutil::Run({"/usr/sbin/ip", "-o", "link", "show", "dev", "eth1"});
    const size_t open = e.out.find('<');
    const size_t close = e.out.find('>', open);
    if (open == std::string::npos || close == std::string::npos) return false;
    // Commas on both ends make the match whole-flag: "BROADCAST,UP,LOWER_UP" becomes
    // ",BROADCAST,UP,LOWER_UP,", while a lone LOWER_UP would not contain ",UP,".
    const std::string flags = "," + e.out.substr(open + 1, close - open - 1) + ",";
    return flags.find(",UP,") != std::string::npos;
}

std::vector<std::string> Eth1Addrs() {
    const testutil::Exit e = testutil::Run({"/usr/sbin/ip", "-o", "-4", "addr", "show", "dev", "eth1"});
    std::vector<std::string> addrs;
    for (const std::string& line : SplitLines(e.out)) {
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            if (w == "inet" && words >> w) addrs.push_back(w);
        }
    }
    return addrs;
}

bool WaitCamera(const std::string& state, std::chrono::milliseconds timeout) {
    const char* file = std::getenv("BOARD_CAMERA_STATE");
    // Without the variable there is no state file to watch, so the wait fails at once.
    if (file == nullptr) return false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // The comparison includes the newline, so a partly written file does not match and is read
        // again.
        if (testutil::ReadFile(file) == state + "\n") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void ResetBoard() {
    Board(
        "board_camera_alive; board_camera_boot_ms 2000;"
        "rm -rf /sys/class/gpio/gpio22 /sys/class/gpio/export /sys/class/gpio/unexport; board_gpio_line 22;"
        ": >/sys/class/gpio/export; : >/sys/class/gpio/unexport;"
        "ip link set eth1 down 2>/dev/null; ip addr flush dev eth1 2>/dev/null;"
        "board_usbfs_accept; board_usbfs_set 16");
    WaitCamera("down");
}

RecordingPing::RecordingPing() : savedPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    testutil::WriteFile(dir_ / "ping",
                        "#!/bin/sh\necho \"$*\" >>\"" + dir_ / "calls" + "\"\nexec /usr/bin/ping \"$@\"\n");
    chmod((dir_ / "ping").c_str(), 0755);
    setenv("PATH", (dir_.Path() + ":" + savedPath_).c_str(), 1);
}

RecordingPing::~RecordingPing() { setenv("PATH", savedPath_.c_str(), 1); }

std::vector<std::string> RecordingPing::Calls() const {
    return testutil::Exists(dir_ / "calls") ? SplitLines(testutil::ReadFile(dir_ / "calls"))
                                            : std::vector<std::string>{};
}

GpioWrites::GpioWrites() {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    gpioWatch_ = inotify_add_watch(fd_, kGpio, IN_CLOSE_WRITE);
    lineWatch_ = inotify_add_watch(fd_, (std::string(kGpio) + "/gpio22").c_str(), IN_CLOSE_WRITE);
    // The thread starts last because run reads fd_ and lineWatch_.
    thread_ = std::thread([this] { run(); });
}

GpioWrites::~GpioWrites() {
    stop_ = true;
    thread_.join();
    close(fd_);
}

void GpioWrites::run() {
    alignas(inotify_event) char buf[4096];
    pollfd p{fd_, POLLIN, 0};
    while (!stop_) {
        // The 5 ms poll timeout bounds how long the destructor's join waits after stop_ is set.
        if (poll(&p, 1, 5) <= 0) continue;
        const ssize_t n = read(fd_, buf, sizeof buf);
        // One timestamp, taken after the read, serves every event in the batch.
        const std::chrono::nanoseconds seen = testutil::RealNow();
        {
            std::lock_guard lk(mu_);
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                std::string name = ev->len ? ev->name : "";
                if (ev->wd == lineWatch_) name = "gpio22/" + name;
                writes_.push_back(std::move(name));
                seen_.push_back(seen);
                // Events vary in length: the fixed header plus len bytes of padded name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        cv_.notify_all();
    }
}

std::vector<std::string> GpioWrites::Files(size_t count) {
    std::unique_lock lk(mu_);
    // After 2 s the writes seen so far are returned even if fewer than count.
    cv_.wait_for(lk, std::chrono::seconds(2), [&] { return writes_.size() >= count; });
    return writes_;
}

std::chrono::nanoseconds GpioWrites::Seen(size_t index) {
    std::lock_guard lk(mu_);
    return index < seen_.size() ? seen_[index] : std::chrono::nanoseconds{};
}

}  // namespace camtest
