/*
 * Runs a scripted modem on the master end of a raw pseudo-terminal: one worker thread polls the
 * master and an eventfd, splits what the driver writes into commands at each CR, and Handle
 * records each command and writes its reply. Replies and the command log live under mu_, while
 * master_ and the write log live under writeMu_, which every write and the close hold, so the line
 * cannot close in the middle of a write. Hang-ups and shutdown go through the eventfd, so only the
 * worker closes the line under its own poll; the destructor joins the worker before any helper
 * thread and closes the line last.
 */
#include "fakes/fake_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "fakes/raw_pty.h"

namespace fakes {

Reply Answer(std::string text, int delayMs, int byteGapMs) {
    return Reply{{Chunk{std::move(text), delayMs, byteGapMs}}, false};
}

// No chunks and no hang-up: the command is still logged, but nothing is written back.
Reply Silence() { return Reply{}; }

Reply HangUp() { return Reply{{}, true}; }

std::string OkWith(const std::string& line) { return "\r\n" + line + "\r\n\r\nOK\r\n"; }

// Commands missing from this map get defaultReply_; for example, AT+QCCID sent to an Air720U gets
// "\r\nERROR\r\n".
std::map<std::string, Reply> FakeModem::Dialogue(ModemModel model) {
    std::map<std::string, Reply> d;
    d["ATE0"] = Answer(kOk);
    d["AT+CGSN"] = Answer(OkWith("866123456789012"));
    d["AT+CREG?"] = Answer(OkWith("+CREG: 0,1"));
    d["AT+CSQ"] = Answer(OkWith("+CSQ: 23,99"));
    d["AT+CPIN?"] = Answer(OkWith("+CPIN: READY"));
    if (model == ModemModel::Air720U) {
        d["AT+CGMM"] = Answer(OkWith("Air720UG"));
        d["AT+ICCID"] = Answer(OkWith("+ICCID: 89860321045710123456"));
    } else {
        d["AT+CGMM"] = Answer(OkWith("EC200U"));
        d["AT+QCCID"] = Answer(OkWith("+QCCID: 89860321045710654321"));
        d["AT+QCFG=\"usbnet\",1"] = Answer(kOk);
        d["AT+qnetdevctl=1,1,1"] = Answer(kOk);
    }
    return d;
}

// The replies are set before the worker starts, and worker_ is started last, once every descriptor
// it polls exists.
FakeModem::FakeModem(ModemModel model) : replies_(Dialogue(model)), defaultReply_(Answer(kError)) {
    RawPty pty = OpenRawPty("fake modem");
    master_ = pty.master;
    slaveHold_ = pty.slaveHold;
    slavePath_ = pty.slavePath;
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    worker_ = std::thread([this] { Run(); });
}

// The flag is set before the wake so that Run sees it on its next loop; the line closes only after
// every writer has joined.
FakeModem::~FakeModem() {
    stopping_ = true;
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    worker_.join();
    std::vector<std::thread> helpers;
    {
        std::lock_guard lk(mu_);
        helpers.swap(helpers_);
    }
    for (auto& t : helpers) t.join();
    CloseMaster();
    close(wakeFd_);
}

void FakeModem::SetReply(const std::string& command, Reply reply) {
    std::lock_guard lk(mu_);
    replies_[command] = std::move(reply);
}

void FakeModem::SetDefaultReply(Reply reply) {
    std::lock_guard lk(mu_);
    defaultReply_ = std::move(reply);
}

// With no delay the write happens on the caller's thread; a delayed one runs on a helper thread
// that only the destructor joins.
void FakeModem::SendUnsolicited(const std::string& text, int delayMs, int byteGapMs) {
    std::vector<Chunk> chunks{Chunk{text, delayMs, byteGapMs}};
    if (delayMs <= 0) {
        WriteChunks(chunks);
        return;
    }
    std::lock_guard lk(mu_);
    helpers_.emplace_back([this, chunks] { WriteChunks(chunks); });
}

void FakeModem::HangUpNow() {
    // The worker closes the line itself, so no descriptor is closed under its poll.
    hangUpRequested_ = true;
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    // On the worker's own thread, waiting would never end, because only the worker closes the
    // line. Other threads poll about 1000 times, 1 ms apart, then return even if the line is still
    // open.
    if (std::this_thread::get_id() == worker_.get_id()) return;
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard lk(writeMu_);
            if (master_ < 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FakeModem::RecordWrites() {
    std::lock_guard lk(writeMu_);
    recordWrites_ = true;
}

std::vector<FakeModem::Write> FakeModem::Writes() const {
    std::lock_guard lk(writeMu_);
    return writes_;
}

std::vector<std::string> FakeModem::Commands() const {
    std::lock_guard lk(mu_);
    return commands_;
}

std::vector<std::chrono::steady_clock::time_point> FakeModem::CommandTimes() const {
    std::lock_guard lk(mu_);
    return commandTimes_;
}

bool FakeModem::WaitForCommands(size_t count, int timeoutMs) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return commands_.size() >= count; });
}

void FakeModem::ClearCommands() {
    std::lock_guard lk(mu_);
    commands_.clear();
    commandTimes_.clear();
}

void FakeModem::CloseMaster() {
    std::lock_guard lk(writeMu_);
    if (master_ >= 0) {
        // Both ends of ours go, so the driver's side sees the hang-up.
        close(master_);
        master_ = -1;
        if (slaveHold_ >= 0) close(slaveHold_);
        slaveHold_ = -1;
    }
}

// Holding writeMu_ across the loop keeps CloseMaster out until the write ends. A write is logged
// only if at least one byte went out; its size is whole minus what was left.
void FakeModem::WriteAll(const char* data, size_t n) {
    std::lock_guard lk(writeMu_);
    const size_t whole = n;
    const auto begin = std::chrono::steady_clock::now();
    while (n > 0 && master_ >= 0) {
        ssize_t w = write(master_, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    if (recordWrites_ && n < whole) writes_.push_back({begin, std::chrono::steady_clock::now(), whole - n});
}

// When byteGapMs is 0, each byte is its own write with no pause. For "OK" with byteGapMs 10, 'O'
// is written, then 10 ms pass, then 'K'; there is no pause before the first byte.
void FakeModem::WriteChunks(const std::vector<Chunk>& chunks) {
    for (const auto& c : chunks) {
        if (c.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
        if (c.byteGapMs < 0) {
            WriteAll(c.text.data(), c.text.size());
            continue;
        }
        for (size_t i = 0; i < c.text.size(); ++i) {
            if (i > 0 && c.byteGapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.byteGapMs));
            WriteAll(&c.text[i], 1);
        }
    }
}

// The reply is copied under mu_, so SetReply during a long reply does not change it. The chunks
// are written outside mu_ so that Commands() and WaitForCommands are not blocked by delays.
void FakeModem::Handle(const std::string& command, std::chrono::steady_clock::time_point received) {
    Reply reply;
    {
        std::lock_guard lk(mu_);
        commands_.push_back(command);
        commandTimes_.push_back(received);
        auto it = replies_.find(command);
        reply = it != replies_.end() ? it->second : defaultReply_;
    }
    cv_.notify_all();
    WriteChunks(reply.chunks);
    if (reply.hangUp) CloseMaster();
}

void FakeModem::Run() {
    std::string line;
    char buf[4096];
    while (!stopping_) {
        int fd;
        {
            std::lock_guard lk(writeMu_);
            // master_ is read again each round because CloseMaster may have set it to -1.
            fd = master_;
        }
        if (fd < 0) return;  // hung up: nothing more to answer
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents & POLLIN) {
            uint64_t v;
            (void)!read(wakeFd_, &v, sizeof v);
            if (hangUpRequested_) {
                CloseMaster();
                return;
            }
            // A wake without a hang-up request is the destructor's, and the loop condition then
            // ends the worker.
            continue;
        }
        if (!(p[0].revents & POLLIN)) {
            // POLLHUP without data: no opener on the line side; wait a little
            // rather than spin until the driver opens it again.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        const auto received = std::chrono::steady_clock::now();
        // End of file or a hard read error does not end the worker; it retries every 5 ms until
        // the driver reopens the line.
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // "ATE0\r\n" yields "ATE0", since the LF is dropped. A bare CR yields an empty command,
        // which gets the default reply. Bytes after the last CR stay in line for the next read.
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            if (c == '\r') {
                Handle(line, received);
                line.clear();
            } else if (c != '\n') {
                // Bounded: a runaway sender must not grow the fake without end.
                if (line.size() < 65536) line.push_back(c);
            }
        }
    }
}

}  // namespace fakes
