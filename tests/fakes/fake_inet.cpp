/*
 * Fake network servers for tests. A shared Server base runs each fake's Loop on its own thread
 * until Stop writes the eventfd that every Loop polls first. Each fake records what it saw through
 * Note, which timestamps entries under a lock and hands each to an optional observer. FakeNtp and
 * FakeDns build replies from their policy and queue them as Outgoing datagrams that sendDue
 * releases once due. FakeHttp answers each connection once, after its headers. Every derived
 * constructor opens its sockets before calling Start, and every destructor calls Stop before
 * closing them.
 */
#include "fakes/fake_inet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace fakeinet {

namespace {

using Mono = std::chrono::steady_clock;

// The seconds between the NTP era start in 1900 and the Unix epoch, added when a real-clock time
// is written as an NTP timestamp.
constexpr double kNtpToUnix = 2208988800.0;
// Forged answers are shifted by this much, so a client that accepted one would show a clock a year
// off.
constexpr double kYear = 365.0 * 86400.0;

// Reads errno, so it must come straight after the failing call.
[[noreturn]] void die(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Throws unless `addr` is dotted IPv4 text.
sockaddr_in makeAddr(const std::string& addr, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) throw std::runtime_error("bad address " + addr);
    return sa;
}

// IP_PKTINFO makes each received datagram report the address it was sent to, which sendFrom then
// uses as the reply's source. Port 0 lets the kernel pick a free port.
int udpSocket(const std::string& addr, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in sa = makeAddr(addr, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        die("bind udp " + addr + ":" + std::to_string(port));
    return fd;
}

int tcpListen(const std::string& addr, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa = makeAddr(addr, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        die("bind tcp " + addr + ":" + std::to_string(port));
    if (listen(fd, 64) != 0) die("listen");
    return fd;
}

double realNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Datagram {
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
    in_addr to{};        // the address it was sent to
    double arrived = 0;  // real clock; the kernel's receive time on a socket with SO_TIMESTAMPNS
};

// Non-blocking: returns false when nothing is queued. Datagrams over 1500 bytes are cut. `arrived`
// starts as the time of this call and is replaced by the kernel's stamp when SO_TIMESTAMPNS is on.
// `to` stays zero without a pktinfo message.
bool recvDatagram(int fd, Datagram& d) {
    uint8_t buf[1500];
    char ctl[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(timespec))];
    iovec iov{buf, sizeof buf};
    msghdr m{};
    m.msg_name = &d.from;
    m.msg_namelen = sizeof d.from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof ctl;
    ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
    if (n < 0) return false;
    d.bytes.assign(buf, buf + n);
    d.arrived = realNow();
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            d.to = reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr;
        }
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            d.arrived = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
        }
    }
    return true;
}

// The monotonic moment of a real-clock one in the past. The real clock is read first:
// a pause between the two reads then puts the moment later, never earlier.
Mono::time_point monoOf(double real) {
    const double now = realNow();
    // Example: a real moment 0.2 s before realNow maps to Mono::now() minus 200 ms.
    return Mono::now() - std::chrono::duration_cast<Mono::duration>(std::chrono::duration<double>(now - real));
}

// Sends from the address `src` (the one the request was sent to).
void sendFrom(int fd, const std::vector<uint8_t>& bytes, const sockaddr_in& to, in_addr src) {
    // Only ipi_spec_dst is set, so the reply's source is `src`. Interface index 0 leaves the route
    // to the kernel. A failed send is not reported.
    char ctl[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr m{};
    m.msg_name = const_cast<sockaddr_in*>(&to);
    m.msg_namelen = sizeof to;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof ctl;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo pi{};
    pi.ipi_spec_dst = src;
    std::memcpy(CMSG_DATA(c), &pi, sizeof pi);
    (void)sendmsg(fd, &m, 0);
}

std::string addrText(in_addr a) {
    char t[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, t, sizeof t);
    return t;
}

// Big-endian: 0x0A0B0C0D puts the bytes 0A, 0B, 0C, 0D at `at` to `at`+3.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// NTP stamp: whole seconds since 1900, then the fraction times 2^32. Example: Unix 0.5 gives
// 2208988800 and 0x80000000.
void putStamp(std::vector<uint8_t>& b, size_t at, double unixSecs) {
    const double ntp = unixSecs + kNtpToUnix;
    const double whole = std::floor(ntp);
    put32(b, at, static_cast<uint32_t>(static_cast<uint64_t>(whole)));
    put32(b, at + 4, static_cast<uint32_t>((ntp - whole) * 4294967296.0));
}

int pollMs(Mono::time_point due) {
    // Rounded up, so poll never wakes before the moment and spins. For example, 1.2 ms left gives
    // 2. A past moment gives 0.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - Mono::now()).count();
    return static_cast<int>(std::max<long long>(ms, 0));
}

Mono::duration seconds(double s) {
    return std::chrono::duration_cast<Mono::duration>(std::chrono::duration<double>(s));
}

// A datagram to send once it is due.
struct Outgoing {
    Mono::time_point due;
    int fd;
    std::vector<uint8_t> bytes;
    sockaddr_in to;
    in_addr from;
};

// Sends, in order of their moments, those that are due; the rest stay.
void sendDue(std::vector<Outgoing>& pending) {
    // Sorted on every call because items are appended in any order. Sending stops at the first one
    // not yet due.
    std::sort(pending.begin(), pending.end(), [](const Outgoing& a, const Outgoing& b) { return a.due < b.due; });
    while (!pending.empty() && pending.front().due <= Mono::now()) {
        sendFrom(pending.front().fd, pending.front().bytes, pending.front().to, pending.front().from);
        pending.erase(pending.begin());
    }
}

int pollMs(const std::vector<Outgoing>& pending) {
    // -1 makes poll wait without limit when nothing is queued.
    if (pending.empty()) return -1;
    Mono::time_point first = pending.front().due;
    for (const Outgoing& o : pending) first = std::min(first, o.due);
    return pollMs(first);
}

}  // namespace

Server::Server() {
    // Its counter is what each Loop polls as the stop signal.
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) die("eventfd");
}

Server::~Server() {
    if (stopFd_ >= 0) close(stopFd_);
}

void Server::Start() {
    // An exception from Loop ends the thread quietly rather than escaping the thread function,
    // which would terminate the process.
    thread_ = std::thread([this] {
        try {
            Loop();
        } catch (const std::exception&) {
        }
    });
}

void Server::Note(const std::string& what, Mono::time_point at) {
    std::lock_guard lk(logMu_);
    // The observer is called while logMu_ is still held.
    log_.push_back({what, at});
    if (observer_) observer_(log_.back());
}

void Server::Observe(SeenObserver observer) {
    std::lock_guard lk(logMu_);
    observer_ = std::move(observer);
}

std::vector<Seen> Server::Log() const {
    std::lock_guard lk(logMu_);
    return log_;
}

void Server::Stop() {
    // Wakes the Loop's poll on stopFd_, and Loop returns. The join then waits for that.
    uint64_t one = 1;
    (void)write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

// ---- NTP ----

FakeNtp::FakeNtp(const std::string& addr, uint16_t port, NtpPolicy policy) : policy_(std::move(policy)) {
    fd_ = udpSocket(addr, port);
    // The kernel's receive time: the stamps do not depend on when this thread runs.
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Forged answers can leave from this second socket, so they come from another port than the
    // one queried.
    forgeFd_ = udpSocket(addr, 0);
    Start();
}

FakeNtp::~FakeNtp() {
    Stop();
    close(fd_);
    close(forgeFd_);
}

std::vector<NtpQuery> FakeNtp::Queries() const {
    std::lock_guard lk(mu_);
    return queries_;
}

// Each pass waits for the stop event, a query, or the next queued send. It handles at most one
// query, then sends what is due. Datagrams shorter than the 48-byte NTP header are ignored.
void FakeNtp::Loop() {
    std::vector<Outgoing> pending;
    for (;;) {
        pollfd p[2] = {{stopFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (poll(p, 2, pollMs(pending)) < 0 && errno != EINTR) return;
        if (p[0].revents != 0) return;
        Datagram q;
        if (p[1].revents != 0 && recvDatagram(fd_, q) && q.bytes.size() >= 48) {
            ++requests_;
            {
                std::lock_guard lk(mu_);
                queries_.push_back({q.bytes, q.arrived});
            }
            // The behaviour is chosen by the local address the query was sent to, so one fake can
            // act as several servers.
            const NtpBehaviour b = policy_(addrText(q.to));
            if (b.answer) {
                // The query reaches the server `out` after it left (its arrival here),
                // is held, and the answer takes the rest of the round trip back.
                const double out = b.out < 0 ? b.delay / 2 : b.out;
                // A nonzero b.at fixes the receive stamp. Otherwise, for example, delay 0.1,
                // offset 2 and out -1 give out 0.05 and received = arrival + 2.05.
                const double received = b.at != 0 ? b.at : q.arrived + out + b.offset;
                const double transmit = received + b.hold;
                // The genuine answer leaves delay + hold after the query's kernel arrival time. It
                // does not count from when this thread ran.
                const Mono::time_point arrivedMono = monoOf(q.arrived);
                std::vector<uint8_t> r(48, 0);
                // Leap indicator in the top two bits, the query's version bits kept, mode 4.
                r[0] = static_cast<uint8_t>((b.leap << 6) | (q.bytes[0] & 0x38) | 4);
                r[1] = b.stratum;
                r[2] = q.bytes[2];
                // Precision -20 as a signed exponent, stored in an unsigned byte.
                r[3] = static_cast<uint8_t>(-20);
                put32(r, 12, b.refId);
                // Reference stamp 16 s before the receive stamp.
                putStamp(r, 16, received - 16);
                // The client's transmit stamp echoed as originate, which lets the client match the
                // answer to its query.
                std::copy(q.bytes.begin() + 40, q.bytes.begin() + 48, r.begin() + 24);  // originate
                putStamp(r, 32, received);
                // With zeroTransmit the transmit field stays all zero.
                if (!b.zeroTransmit) putStamp(r, 40, transmit);
                if (b.forgeOriginate || b.forgeSource) {
                    std::vector<uint8_t> f = r;
                    putStamp(f, 32, received + kYear);
                    putStamp(f, 40, transmit + kYear);
                    // Flipping the originate's last bit makes it match no query.
                    if (b.forgeOriginate) f[31] ^= 1;
                    // Ahead of the genuine answer, so a client that took it would be caught.
                    pending.push_back({Mono::now(), b.forgeSource ? forgeFd_ : fd_, f, q.from, q.to});
                }
                pending.push_back({arrivedMono + seconds(b.delay + b.hold), fd_, r, q.from, q.to});
            }
        }
        sendDue(pending);
    }
}

// ---- DNS ----

FakeDns::FakeDns(const std::string& addr, uint16_t port, DnsPolicy policy) : policy_(std::move(policy)) {
    // UDP and TCP listen on the same address and port.
    udp_ = udpSocket(addr, port);
    // The kernel's receive time: a query is noted when it came, not when this thread ran.
    int on = 1;
    setsockopt(udp_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    tcp_ = tcpListen(addr, port);
    Start();
}

FakeDns::~FakeDns() {
    Stop();
    close(udp_);
    close(tcp_);
}

namespace {

// The answer to one query; empty when it cannot be read.
std::vector<uint8_t> dnsAnswer(const std::vector<uint8_t>& q, const DnsBehaviour& b) {
    // Needs a 12-byte header and a question count from 1 to 255. Only the first question is read.
    if (q.size() < 12 || q[4] != 0 || q[5] == 0) return {};
    size_t i = 12;
    std::string name;
    // Labels are joined with dots and lowercased; for example, 1 'a' 2 'b' 'c' 0 gives "a.bc". A
    // length over 63, such as a compression pointer, or one running past the end makes the query
    // unreadable.
    while (i < q.size() && q[i] != 0) {
        const size_t len = q[i++];
        if (len > 63 || i + len > q.size()) return {};
        if (!name.empty()) name += '.';
        for (size_t k = 0; k < len; ++k) name += static_cast<char>(std::tolower(q[i + k]));
        i += len;
    }
    // After the terminating zero at i come type (i+1, i+2) and class (i+3, i+4), so the question
    // ends at i+5.
    if (i + 5 > q.size()) return {};
    const size_t qEnd = i + 5;
    const uint16_t qtype = static_cast<uint16_t>((q[i + 1] << 8) | q[i + 2]);
    std::vector<uint8_t> r(q.begin(), q.begin() + static_cast<long>(qEnd));
    const auto it = b.hosts.find(name);
    r[2] = static_cast<uint8_t>(0x80 | (q[2] & 0x01));                  // QR, RD copied
    r[3] = static_cast<uint8_t>(0x80 | (it == b.hosts.end() ? 3 : 0));  // RA; NXDOMAIN when unknown
    r[4] = 0;
    r[5] = 1;
    r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
    if (it == b.hosts.end()) return r;
    // A (1) takes the IPv4 addresses, AAAA (28) the IPv6 ones; other types get no data.
    const int family = qtype == 1 ? AF_INET : qtype == 28 ? AF_INET6 : AF_UNSPEC;
    // AF_UNSPEC also gets 16 here, but those entries are skipped below.
    const uint8_t size = family == AF_INET ? 4 : 16;
    uint16_t count = 0;
    for (const std::string& a : it->second) {
        uint8_t addr[16];
        if (family == AF_UNSPEC || inet_pton(family, a.c_str(), addr) != 1) continue;
        // Name as a pointer to offset 12 (the question's name), the type's low byte, class IN, TTL
        // 60, and the data length.
        const uint8_t rr[] = {0xC0, 0x0C, 0, static_cast<uint8_t>(qtype), 0, 1, 0, 0, 0, 60, 0, size};
        r.insert(r.end(), rr, rr + sizeof rr);
        r.insert(r.end(), addr, addr + size);
        ++count;
    }
    // Addresses that do not parse for the family are skipped. A known name with none left gets a
    // NOERROR answer with no records.
    r[6] = static_cast<uint8_t>(count >> 8);
    r[7] = static_cast<uint8_t>(count);
    return r;
}

}  // namespace

// TCP connections are accepted, noted and closed at once. A UDP query is noted at its kernel
// arrival and answered after b.delay. An unreadable query, or one with answer off, gets no reply.
void FakeDns::Loop() {
    std::vector<Outgoing> pending;
    for (;;) {
        pollfd p[3] = {{stopFd_, POLLIN, 0}, {udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
        if (poll(p, 3, pollMs(pending)) < 0 && errno != EINTR) return;
        if (p[0].revents != 0) return;
        if (p[2].revents != 0) {
            int c = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                Note("accept");
                close(c);  // a connection is all the TCP probe wants
            }
        }
        Datagram q;
        if (p[1].revents != 0 && recvDatagram(udp_, q)) {
            ++requests_;
            Note("query", monoOf(q.arrived));
            const DnsBehaviour b = policy_();
            std::vector<uint8_t> r = b.answer ? dnsAnswer(q.bytes, b) : std::vector<uint8_t>{};
            if (!r.empty()) pending.push_back({Mono::now() + seconds(b.delay), udp_, r, q.from, q.to});
        }
        sendDue(pending);
    }
}

// ---- HTTP ----

FakeHttp::FakeHttp(const std::string& addr, uint16_t port, HttpPolicy policy) : policy_(std::move(policy)) {
    fd_ = tcpListen(addr, port);
    Start();
}

FakeHttp::~FakeHttp() {
    Stop();
    close(fd_);
}

std::string FakeHttp::LastRequest() const {
    std::lock_guard lk(mu_);
    return lastRequest_;
}

// Polls with no timeout. Each connection's bytes are buffered until the blank line that ends the
// headers. Each connection is answered once, and any body is ignored.
void FakeHttp::Loop() {
    struct Conn {
        int fd;
        std::string in;
        bool answered = false;
    };
    std::vector<Conn> conns;
    for (;;) {
        std::vector<pollfd> p = {{stopFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        for (const Conn& c : conns) p.push_back({c.fd, POLLIN, 0});
        if (poll(p.data(), p.size(), -1) < 0 && errno != EINTR) break;
        if (p[0].revents != 0) break;
        if (p[1].revents != 0) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) conns.push_back({c, {}, false});
        }
        // p[i] maps to conns[i-2] because p was built from conns in order. Connections accepted on
        // this pass are not in p, and closed ones are only erased after the loop.
        for (size_t i = 2; i < p.size(); ++i) {
            if (p[i].revents == 0) continue;
            Conn& c = conns[i - 2];
            char buf[4096];
            const ssize_t n = read(c.fd, buf, sizeof buf);
            // Reads on an answered connection, which only a "silent" one can get, are discarded
            // until the client closes.
            if (n <= 0) {  // the client is gone
                close(c.fd);
                c.fd = -1;
                continue;
            }
            if (c.answered) continue;
            c.in.append(buf, static_cast<size_t>(n));
            if (c.in.find("\r\n\r\n") == std::string::npos) continue;
            ++requests_;
            Note("request");
            {
                std::lock_guard lk(mu_);
                lastRequest_ = c.in;
            }
            c.answered = true;
            const std::string mode = policy_();
            // "silent" leaves the connection open without any reply.
            if (mode == "silent") continue;
            // "close" closes with no reply. Otherwise the mode is "CODE" or "CODE LOCATION"; for
            // example, "302 /login" sends status 302 with "Location: /login".
            if (mode != "close") {
                const std::string code = mode.substr(0, mode.find(' '));
                std::string resp = "HTTP/1.1 " + code + " Fake\r\nContent-Length: 0\r\nConnection: close\r\n";
                if (mode.find(' ') != std::string::npos)
                    resp += "Location: " + mode.substr(mode.find(' ') + 1) + "\r\n";
                resp += "\r\n";
                (void)write(c.fd, resp.data(), resp.size());
            }
            close(c.fd);
            c.fd = -1;
        }
        // Drops connections closed on this pass.
        std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
    }
    // On stop, connections still open are closed.
    for (const Conn& c : conns) close(c.fd);
}

}  // namespace fakeinet
