/*
 * Runs four reachability checks: a name lookup, a `ping` run whose output is searched, a
 * non-blocking TCP connect and an HTTP HEAD through libcurl. Each probe's limit counts from its
 * own start, so CheckNetwork's time adds up probe by probe. The curl library is set up once per
 * process on first use, and its result is remembered.
 */
#include "netmgrd/probes.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>

#include "netmgrd/resolve.h"
#include "platform/exec.h"

namespace netmgrd {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Three echo requests, each reply awaited up to 3 s.
constexpr char kPingCount[] = "3";
constexpr char kPingWaitSeconds[] = "3";
// Only reply lines carry this marker, so its presence means at least one echo came back.
constexpr char kPingMarker[] = "ttl=";

// Closes the descriptor it holds.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// libcurl's process-wide set-up is not thread-safe: once, before the first handle.
bool curlReady() {
    // The static initialiser runs once even under concurrent callers. A failed set-up is
    // remembered, and every later test4 fails.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

struct CurlHandle {
    // curl_easy_init may return null; test4 checks for it before use.
    CURL* h = curl_easy_init();
    ~CurlHandle() {
        if (h != nullptr) curl_easy_cleanup(h);
    }
};

// Waits for a non-blocking connect to finish; true when it succeeded.
bool finishConnect(int fd, SteadyClock::time_point deadline) {
    for (;;) {
        // Rounded up, so 0.4 ms left polls for 1 ms instead of giving up at 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        // An interrupted poll is retried with the time still left. A timeout or any other error
        // fails.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR holds the connect's outcome. A refused connection leaves a non-zero error and
        // fails.
        return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
}

}  // namespace

bool test1(const ProbeTargets& t) {
    // Any IPv4 or IPv6 address counts.
    return LookupHost(t.webHost, AF_UNSPEC, SteadyClock::now() + t.limit).has_value();
}

bool test2(const ProbeTargets& t) {
    platform::RunResult r = platform::Run({"ping", "-c", kPingCount, "-W", kPingWaitSeconds, t.resolverAddr},
                                          {.output = platform::Output::Collect, .deadline = t.limit});
    if (!r.status) return false;
    std::string lower = r.output;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(kPingMarker) != std::string::npos;
}

bool test3(const ProbeTargets& t) {
    const auto deadline = SteadyClock::now() + t.limit;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(t.tcpPort);
    // resolverAddr must be an IPv4 literal. A host name or an IPv6 address fails without touching
    // the network.
    if (inet_pton(AF_INET, t.resolverAddr.c_str(), &sa.sin_addr) != 1) return false;
    Fd s{socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return false;
    // A connect can finish at once, for example to a local address.
    if (connect(s.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
    if (errno != EINPROGRESS) return false;
    // Nothing is sent: an accepted connection is the whole test.
    return finishConnect(s.fd, deadline);
}

bool test4(const ProbeTargets& t) {
    if (!curlReady()) return false;
    CurlHandle c;
    if (c.h == nullptr) return false;
    std::string url = "http://" + t.webHost;
    // The default port is left out of the URL; any other is appended, as in ":8080".
    if (t.httpPort != kProbeHttpPort) url += ":" + std::to_string(t.httpPort);
    curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.h, CURLOPT_NOBODY, 1L);          // HEAD
    curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 0L);  // a redirect is the final answer
    // The limit bounds the whole transfer, lookup and connect included.
    curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, static_cast<long>(t.limit.count()));
    curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM in a threaded process
    curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http");
    // Any status passes, 4xx and 5xx included: the server answered.
    return curl_easy_perform(c.h) == CURLE_OK;
}

ProbeFlags CheckNetwork(const ProbeTargets& t) {
    ProbeFlags f;
    f.dns = test1(t);
    f.tcp = test3(t);
    f.http = test4(t);
    // Ping runs only as a last resort; a passing TCP or HTTP probe saves its time.
    f.ping = (f.tcp || f.http) ? true : test2(t);
    return f;
}

}  // namespace netmgrd
