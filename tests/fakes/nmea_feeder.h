// A stand-in for the GNSS receiver on the far side of its serial port: the master
// end of a pseudo-terminal that replays a captured NMEA stream at a serial line's
// pace (or as fast as the line takes it), lets a test inject its own sentences, and
// keeps what the driver writes to the receiver. Tests point the driver at
// SlavePath() or at a link to it; the nmea-feeder program does the same for the
// simulated board.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace fakes {

class NmeaFeeder final {
public:
    // Opens a pseudo-terminal and sets its line raw. Throws std::runtime_error when
    // no terminal is free.
    NmeaFeeder();
    ~NmeaFeeder();
    NmeaFeeder(const NmeaFeeder&) = delete;
    NmeaFeeder& operator=(const NmeaFeeder&) = delete;

    // The terminal the driver opens, e.g. "/dev/pts/3".
    const std::string& SlavePath() const { return slavePath_; }

    // Writes the bytes now, whole (waits while the line's buffer is full).
    void Write(std::string_view bytes);
    // The same, giving up (false) once `stop` becomes true.
    bool WriteUnless(std::string_view bytes, const std::atomic<bool>* stop);
    // Writes Sentence(body).
    void Inject(std::string_view body) { Write(Sentence(body)); }
    // "$" + body + "*" + two upper-case hex digits of the XOR of body + "\r\n".
    static std::string Sentence(std::string_view body);

    // Replays `stream` line by line (each line with its own ending). With `baud` > 0
    // every line leaves no earlier than a serial line of that rate (10 bits per
    // byte) would have finished the bytes before it; 0 writes as fast as the
    // terminal takes them. Stops early when `stop` becomes true. Returns the bytes
    // written.
    size_t Replay(std::string_view stream, int baud, const std::atomic<bool>* stop = nullptr);
    // Replays a file; throws std::runtime_error when it cannot be read.
    size_t ReplayFile(const std::string& path, int baud, const std::atomic<bool>* stop = nullptr);

    // Bytes the driver wrote to the receiver so far.
    std::string Received() const;
    // Waits until at least `count` bytes arrived; false after `timeoutMs`.
    bool WaitForReceived(size_t count, int timeoutMs) const;

    // Whole content of a file; throws std::runtime_error when it cannot be read.
    static std::string ReadFile(const std::string& path);

private:
    void Run();

    std::string slavePath_;
    int master_ = -1;
    int slaveHold_ = -1;  // keeps the line raw and the master readable while no driver has it open
    int wakeFd_ = -1;     // eventfd that stops the reader
    std::mutex writeMu_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::string received_;
    std::thread reader_;
};

}  // namespace fakes
