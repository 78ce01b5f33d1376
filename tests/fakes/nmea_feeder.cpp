/*
 * Plays the receiver's side of a pseudo-terminal. A background thread collects every byte the
 * driver writes into received_ under mu_ and wakes waiters through cv_. Writes go out under their
 * own writeMu_, so two concurrent Write or Replay calls never interleave within one buffer. Replay
 * splits a stream at '\n' and paces each line against a clock started at the call. The destructor
 * signals the eventfd to end the reader before any descriptor it polls is closed.
 */
#include "fakes/nmea_feeder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "fakes/raw_pty.h"

namespace fakes {

NmeaFeeder::NmeaFeeder() {
    RawPty pty = OpenRawPty("nmea feeder");
    master_ = pty.master;
    // Non-blocking, so a full buffer makes write return EAGAIN, which WriteUnless waits out,
    // instead of blocking.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    slaveHold_ = pty.slaveHold;
    slavePath_ = pty.slavePath;
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    // Started last, after every descriptor Run polls is set.
    reader_ = std::thread([this] { Run(); });
}

NmeaFeeder::~NmeaFeeder() {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    // Joined before master_ is closed, so the reader never polls a closed descriptor.
    reader_.join();
    close(wakeFd_);
    if (slaveHold_ >= 0) close(slaveHold_);
    close(master_);
}

void NmeaFeeder::Run() {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    char buf[512];
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Only the destructor writes the eventfd, so any event there means stop.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard lk(mu_);
                received_.append(buf, static_cast<size_t>(n));
                cv_.notify_all();
                continue;
            }
        }
        // A read of 0 or an error also lands here. With no slave open the master keeps reporting a
        // hangup, so this sleeps 5 ms (or until woken) instead of spinning.
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            // No slave open at the moment: look again shortly.
            fds[0].events = 0;
            poll(&fds[1], 1, 5);
            fds[0].events = POLLIN;
        }
    }
}

void NmeaFeeder::Write(std::string_view bytes) { WriteUnless(bytes, nullptr); }

bool NmeaFeeder::WriteUnless(std::string_view bytes, const std::atomic<bool>* stop) {
    // The line is non-blocking: a full buffer (nobody reading the terminal) is waited
    // out in short steps, so that a stop request is seen.
    constexpr int kStopCheckMs = 20;
    std::lock_guard lk(writeMu_);
    while (!bytes.empty()) {
        // Checked before each write, so a stop can cut a line that is already partly written.
        if (stop && stop->load()) return false;
        ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd out{master_, POLLOUT, 0};
                poll(&out, 1, kStopCheckMs);
                continue;
            }
            throw std::runtime_error("nmea feeder: write failed");
        }
        // A partial write moves on by the n bytes taken.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string NmeaFeeder::Sentence(std::string_view body) {
    unsigned x = 0;
    // For example, body "A" gives 0x41 and the sentence "$A*41\r\n".
    for (unsigned char c : body) x ^= c;
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", x & 0xffu);
    std::string s = "$";
    s.append(body);
    s += tail;
    return s;
}

size_t NmeaFeeder::Replay(std::string_view stream, int baud, const std::atomic<bool>* stop) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    size_t sent = 0;
    while (!stream.empty()) {
        if (stop && stop->load()) break;
        size_t end = stream.find('\n');
        size_t len = end == std::string_view::npos ? stream.size() : end + 1;
        if (baud > 0) {
            // A line leaves when the line would have carried every byte before it.
            auto due = start + std::chrono::microseconds(static_cast<long long>(sent) * 10 * 1000000 / baud);
            std::this_thread::sleep_until(due);
        }
        if (!WriteUnless(stream.substr(0, len), stop)) break;
        sent += len;
        stream.remove_prefix(len);
    }
    return sent;
}

std::string NmeaFeeder::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("nmea feeder: cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t NmeaFeeder::ReplayFile(const std::string& path, int baud, const std::atomic<bool>* stop) {
    return Replay(ReadFile(path), baud, stop);
}

std::string NmeaFeeder::Received() const {
    std::lock_guard lk(mu_);
    return received_;
}

bool NmeaFeeder::WaitForReceived(size_t count, int timeoutMs) const {
    std::unique_lock lk(mu_);
    // The reader notifies after each append; the predicate is rechecked under the lock.
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return received_.size() >= count; });
}

}  // namespace fakes
