// Servers of the simulated internet: NTP, DNS (UDP) with a TCP port 53 that accepts,
// and HTTP. Each owns one thread and its sockets; the destructor stops and joins it.
// Bound to the wildcard address in a namespace that owns every address, they answer
// on whatever address was asked, from that address (IP_PKTINFO). Behaviour comes
// from a policy asked at each request, so a test or a file can change it any time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakeinet {

struct NtpBehaviour {
    bool answer = true;  // false: the query is dropped
    uint8_t stratum = 2;
    uint8_t leap = 0;
    uint32_t refId = 0x4C4F434C;  // "LOCL"; a kiss-o'-death carries e.g. "RATE" with stratum 0
    double delay = 0;             // network round trip (s): half before the server stamps, half after
    double out = -1;              // the query's part of `delay` (s), the rest is the answer's; < 0: half
    double hold = 0;              // between the server's receive and transmit stamps (s)
    double offset = 0;            // the server's clock minus the real one (s)
    double at = 0;                // when set: the server's receive stamp, as UNIX seconds (offset unused)
    bool zeroTransmit = false;
    // Before the genuine answer, a forged one whose time is a year off: with a wrong
    // originate from the server's own address, or a right one from another port.
    bool forgeOriginate = false;
    bool forgeSource = false;
};
// Asked with the address the query was sent to.
using NtpPolicy = std::function<NtpBehaviour(const std::string& dst)>;

// A query as the server saw it: its 48 bytes and the moment it arrived (the kernel's
// receive time, UNIX seconds of the real clock).
struct NtpQuery {
    std::vector<uint8_t> bytes;
    double arrived = 0;
};

struct DnsBehaviour {
    bool answer = true;
    double delay = 0;  // before the answer leaves (s)
    // name -> addresses, IPv4 (A records) or IPv6 (AAAA records); none of a type: no data
    std::map<std::string, std::vector<std::string>> hosts;
};
using DnsPolicy = std::function<DnsBehaviour()>;

// "200", "301", "404", "500": that status; "silent": the request is read and never
// answered; "close": the connection is closed without an answer.
using HttpPolicy = std::function<std::string()>;

// Something a server saw, and when (the monotonic clock; a DNS query at the kernel's
// receive time, the others when the server's thread saw them).
struct Seen {
    std::string what;  // "query", "accept", "request"
    std::chrono::steady_clock::time_point at;
};
using SeenObserver = std::function<void(const Seen&)>;

class Server {
public:
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    int Requests() const { return requests_.load(); }
    // What it saw so far, in order.
    std::vector<Seen> Log() const;
    // Also hands each later sighting to `observer` (on the server's thread).
    void Observe(SeenObserver observer);

protected:
    Server();
    void Start();  // after the sockets are made
    void Stop();   // by the derived destructor
    virtual void Loop() = 0;
    void Note(const std::string& what, std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());
    int stopFd_ = -1;  // readable once stopping
    std::atomic<int> requests_{0};

private:
    std::thread thread_;
    mutable std::mutex logMu_;
    std::vector<Seen> log_;
    SeenObserver observer_;
};

class FakeNtp final : public Server {
public:
    FakeNtp(const std::string& addr, uint16_t port, NtpPolicy policy);
    ~FakeNtp() override;
    std::vector<NtpQuery> Queries() const;

private:
    void Loop() override;
    int fd_ = -1;
    int forgeFd_ = -1;
    NtpPolicy policy_;
    mutable std::mutex mu_;
    std::vector<NtpQuery> queries_;
};

class FakeDns final : public Server {
public:
    // UDP on `port` answers; TCP on `port` accepts and closes.
    FakeDns(const std::string& addr, uint16_t port, DnsPolicy policy);
    ~FakeDns() override;

private:
    void Loop() override;
    int udp_ = -1;
    int tcp_ = -1;
    DnsPolicy policy_;
};

class FakeHttp final : public Server {
public:
    FakeHttp(const std::string& addr, uint16_t port, HttpPolicy policy);
    ~FakeHttp() override;
    std::string LastRequest() const;

private:
    void Loop() override;
    int fd_ = -1;
    HttpPolicy policy_;
    mutable std::mutex mu_;
    std::string lastRequest_;
};

}  // namespace fakeinet
