// A stand-in for the 4G module on the far side of the AT port: the master end of a
// pseudo-terminal that answers the AT dialogue of an Air720U or an EC200U from a
// script. Tests (and the simulated board, through the fake-modem program) point the
// driver at SlavePath() or at a link to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

enum class ModemModel { Air720U, EC200U };

// One piece of an answer: after `delayMs`, `text` is written whole, or one byte at
// a time with `byteGapMs` between bytes when that is 0 or more.
struct Chunk {
    std::string text;
    int delayMs = 0;
    int byteGapMs = -1;
};

// What the module does with one command.
struct Reply {
    std::vector<Chunk> chunks;  // empty: silence
    bool hangUp = false;        // close the far end after the chunks
};

// Helpers for the usual shapes of a reply.
Reply Answer(std::string text, int delayMs = 0, int byteGapMs = -1);
Reply Silence();
Reply HangUp();
// "\r\n" + line + "\r\n\r\nOK\r\n"
std::string OkWith(const std::string& line);
inline const char kOk[] = "\r\nOK\r\n";
inline const char kError[] = "\r\nERROR\r\n";

class FakeModem final {
public:
    // Opens a pseudo-terminal, sets its line raw and starts answering with the
    // model's usual dialogue. Throws std::runtime_error when no terminal is free.
    explicit FakeModem(ModemModel model);
    ~FakeModem();
    FakeModem(const FakeModem&) = delete;
    FakeModem& operator=(const FakeModem&) = delete;

    // The terminal the driver opens, e.g. "/dev/pts/3".
    const std::string& SlavePath() const { return slavePath_; }

    // Replaces the answer to `command` (the text before the CR, exact match).
    void SetReply(const std::string& command, Reply reply);
    // The answer to commands without their own reply ("\r\nERROR\r\n" at start).
    void SetDefaultReply(Reply reply);
    // Writes bytes that no command asked for, now (after `delayMs`, from a helper
    // thread when delayMs > 0).
    void SendUnsolicited(const std::string& text, int delayMs = 0, int byteGapMs = -1);
    // Closes the far end now: the driver's side then reads end of file.
    void HangUpNow();

    // From now on, notes each write to the line: when the write began and when it
    // returned (the bytes became readable in between), and how many bytes it wrote (a
    // text written a byte at a time is a write per byte). A test takes the pauses in
    // what the module sent from here, not from its own clock: on a loaded machine the
    // fake's writer may pause far longer than its script says.
    struct Write {
        std::chrono::steady_clock::time_point begin, end;
        size_t bytes;
    };
    void RecordWrites();
    std::vector<Write> Writes() const;

    // Commands received so far, in order, without their CR.
    std::vector<std::string> Commands() const;
    // When each of those commands was received, in the same order: the moment the read
    // that brought its CR returned (never before the driver's write; on a loaded machine
    // possibly well after it).
    std::vector<std::chrono::steady_clock::time_point> CommandTimes() const;
    // Waits until at least `count` commands arrived; false after `timeoutMs`.
    bool WaitForCommands(size_t count, int timeoutMs) const;
    void ClearCommands();

    // The model's dialogue: model text, IMEI, ICCID and so on.
    static std::map<std::string, Reply> Dialogue(ModemModel model);

private:
    void Run();
    void Handle(const std::string& command, std::chrono::steady_clock::time_point received);
    void WriteChunks(const std::vector<Chunk>& chunks);
    void WriteAll(const char* data, size_t n);
    void CloseMaster();

    std::string slavePath_;
    int master_ = -1;
    int slaveHold_ = -1;  // keeps the line's settings and the master readable while the driver is closed
    int wakeFd_ = -1;     // eventfd that stops the worker
    std::atomic<bool> stopping_{false};
    std::atomic<bool> hangUpRequested_{false};
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::map<std::string, Reply> replies_;
    Reply defaultReply_;
    std::vector<std::string> commands_;
    std::vector<std::chrono::steady_clock::time_point> commandTimes_;
    mutable std::mutex writeMu_;
    bool recordWrites_ = false;  // under writeMu_, as writes_
    std::vector<Write> writes_;
    std::vector<std::thread> helpers_;
    std::thread worker_;
};

}  // namespace fakes
