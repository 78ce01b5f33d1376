#include "netmgrd/ntp.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "baseapp/baseapp.h"
#include "baseapp/strfmt.h"
#include "baseapp/waitgroup.h"
#include "baseapp/wallclock.h"
#include "netmgrd/resolve.h"
#include "platform/exec.h"

namespace netmgrd {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr char kAllServersFailed[] = "所有NTP服务器请求失败或无有效时间";
constexpr char kInvalidReply[] = "NTP reply without a valid time";
constexpr char kDateLayout[] = "%Y-%m-%d %H:%M:%S";
// `date` only formats and sets: anything longer is a hung program.
constexpr std::chrono::milliseconds kDateDeadline{10'000};
constexpr uint8_t kNoStratum = 255;  // start of the lowest-stratum search
constexpr size_t kMaxDatagram = 1500;
// A time this little past a whole second counts as that second: no wait for the next.
constexpr std::chrono::milliseconds kSecondSlack{1};

// The build time's text names no zone: its earliest reading is in the easternmost one.
constexpr std::chrono::hours kEasternmostZone{14};
constexpr char kBuildTimeLayout[] = "%Y-%m-%dT%H:%M:%S";

std::mutex sysTimeMutex;  // SetSystemTime takes turns

// No true time comes before this program was built: a server that gives one (a clock
// billions of seconds off, a timestamp wrapped round to 1985) is wrong. The build
// refuses a build time in another layout (cmake/build_time.cmake); one that could
// still not be read here would rule nothing out.
WallTime earliestTrueTime() {
    static const WallTime earliest = [] {
        struct tm tmv {};
        const char* end = strptime(baseapp::BuildTime, kBuildTimeLayout, &tmv);
        if (end == nullptr || *end != '\0') return WallTime{};
        return std::chrono::system_clock::from_time_t(timegm(&tmv)) - kEasternmostZone;
    }();
    return earliest;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

void setPort(SockAddr& a, uint16_t port) {
    if (a.addr.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&a.addr)->sin_port = htons(port);
    if (a.addr.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&a.addr)->sin6_port = htons(port);
}

// Our transmit timestamp: the whole seconds of the wall clock and an unpredictable
// fraction, so that an answer echoing it can only come from one that saw the query.
uint64_t queryTimestamp() {
    uint32_t frac = 0;
    if (getrandom(&frac, sizeof frac, 0) != static_cast<ssize_t>(sizeof frac)) {
        frac = static_cast<uint32_t>(SteadyClock::now().time_since_epoch().count());
    }
    const uint64_t secs = WallToNtp(baseapp::WallNow()) >> 32;
    return (secs << 32) | frac;
}

baseapp::Error sysError(const std::string& what, int err) {
    return baseapp::Error(what + ": " + std::strerror(err));
}

// Waits for this query's answer until the deadline.
baseapp::Result<NtpAnswer> awaitAnswer(int fd, uint64_t sentTransmit, SteadyTime sent, SteadyTime deadline,
                                       const std::string& what) {
    uint8_t buf[kMaxDatagram];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) return baseapp::Fail(what + ": i/o timeout");
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) return std::unexpected(sysError(what, errno));
        if (r <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        const SteadyTime arrival = SteadyClock::now();
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(sysError(what, errno));  // e.g. refused: nobody serves there
        }
        const std::optional<NtpPacket> pkt = DecodeNtp(buf, static_cast<size_t>(n));
        if (!pkt || !IsAnswerTo(*pkt, sentTransmit)) continue;
        return NtpAnswer{*pkt, sent, arrival};
    }
}

// One query thread's whole work: the query and the judgement of its answer.
ntpResult queryOne(const std::string& server, uint16_t port, std::chrono::milliseconds timeout) {
    ntpResult r;
    baseapp::Result<NtpAnswer> a = QueryNtp(server, port, timeout);
    if (!a) {
        r.err = a.error();
        return r;
    }
    if (!GivesValidTime(a->packet, earliestTrueTime())) {
        r.err = baseapp::Error(kInvalidReply);
        return r;
    }
    r.t = NtpToWall(a->packet.transmit);
    r.stratum = a->packet.stratum;
    r.halfRoundTrip = a->RoundTrip() / 2;
    r.arrival = a->arrival;
    return r;
}

// Results of one synchronisation: room for every server's, so no query thread ever
// waits to deliver; closed once all have delivered.
class ResultQueue final {
public:
    void Put(ntpResult r) {
        std::lock_guard lk(mu_);
        items_.push_back(std::move(r));
        cv_.notify_one();
    }
    void Close() {
        std::lock_guard lk(mu_);
        closed_ = true;
        cv_.notify_all();
    }
    // The next result in order of arrival; nothing once closed and drained.
    std::optional<ntpResult> Get() {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return !items_.empty() || closed_; });
        if (items_.empty()) return std::nullopt;
        ntpResult r = std::move(items_.front());
        items_.pop_front();
        return r;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<ntpResult> items_;
    bool closed_ = false;
};

// The first result, in order of arrival, of the lowest stratum.
const ntpResult& choose(const std::vector<ntpResult>& kept) {
    uint8_t lowest = kNoStratum;
    for (const ntpResult& r : kept) lowest = std::min(lowest, r.stratum);
    return *std::find_if(kept.begin(), kept.end(),
                         [lowest](const ntpResult& r) { return r.stratum == lowest; });
}

std::string localTimeText(WallTime t) {
    const std::time_t secs =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    struct tm tmv {};
    localtime_r(&secs, &tmv);
    char text[32];
    std::strftime(text, sizeof text, kDateLayout, &tmv);
    return text;
}

}  // namespace

baseapp::Result<NtpAnswer> QueryNtp(const std::string& server, uint16_t port,
                                    std::chrono::milliseconds timeout) {
    const SteadyTime deadline = SteadyClock::now() + timeout;
    const std::string what = "ntp " + server;
    baseapp::Result<std::vector<SockAddr>> addrs = LookupHost(server, AF_UNSPEC, deadline);
    if (!addrs) return std::unexpected(addrs.error());
    SockAddr to = addrs->front();
    setPort(to, port);
    Fd s{socket(to.addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return std::unexpected(sysError(what, errno));
    // Connected: the kernel hands over only datagrams from the server's address and port.
    if (connect(s.fd, reinterpret_cast<const sockaddr*>(&to.addr), to.len) != 0) {
        return std::unexpected(sysError(what, errno));
    }
    NtpPacket q;
    q.version = kNtpVersion;
    q.mode = kNtpModeClient;
    q.transmit = queryTimestamp();
    const auto bytes = EncodeNtp(q);
    if (send(s.fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        return std::unexpected(sysError(what, errno));
    }
    // Noted once the query has left: a pause of this thread before the send would
    // lengthen the round trip and put the time ahead; after it, a pause can only
    // shorten it and put the time behind.
    const SteadyTime sent = SteadyClock::now();
    return awaitAnswer(s.fd, q.transmit, sent, deadline, what);
}

baseapp::Result<AccurateTime> getAccurateTime(const std::vector<std::string>& servers,
                                              std::chrono::milliseconds timeout, uint16_t port) {
    ResultQueue queue;
    baseapp::WaitGroup done;
    std::vector<std::thread> threads;
    threads.reserve(servers.size() + 1);
    // Every query thread is started before any result is read.
    for (const std::string& server : servers) {
        done.Add();
        try {
            threads.emplace_back([&queue, &done, server, port, timeout] {
                ntpResult r;
                try {
                    r = queryOne(server, port, timeout);
                } catch (const std::exception& e) {
                    r = ntpResult{};
                    r.err = baseapp::Error(e.what());
                }
                queue.Put(std::move(r));
                done.Done();
            });
        } catch (const std::system_error& e) {  // no thread: this server fails
            ntpResult r;
            r.err = baseapp::Error(e.what());
            queue.Put(std::move(r));
            done.Done();
        }
    }
    // The closer; without a thread for it, the collector waits for all itself.
    try {
        threads.emplace_back([&queue, &done] {
            done.Wait();
            queue.Close();
        });
    } catch (const std::system_error&) {
        done.Wait();
        queue.Close();
    }
    std::vector<ntpResult> kept;
    while (std::optional<ntpResult> r = queue.Get()) {
        if (!r->err) kept.push_back(std::move(*r));
    }
    for (std::thread& t : threads) t.join();
    if (kept.empty()) return baseapp::Fail(kAllServersFailed);
    const ntpResult& best = choose(kept);
    return AccurateTime{best.t + std::chrono::duration_cast<WallTime::duration>(best.halfRoundTrip),
                        best.arrival};
}

baseapp::Status SetSystemTime(const AccurateTime& t) {
    std::lock_guard lk(sysTimeMutex);
    // `date -s` takes whole seconds: name the next one and run it as it begins.
    const SteadyTime now = SteadyClock::now();
    const WallTime server = t.At(now);
    const WallTime whole = std::chrono::ceil<std::chrono::seconds>(server - kSecondSlack);
    if (whole > server) std::this_thread::sleep_until(now + (whole - server));
    platform::RunResult r = platform::Run({"date", "-s", localTimeText(whole)},
                                          {.output = platform::Output::Collect, .deadline = kDateDeadline});
    if (!r.status)
        return baseapp::Fail(
            baseapp::Sprintf("%s, output: %s", r.status.error().Message().c_str(), r.output.c_str()));
    return {};
}

baseapp::Status SetSystemTime(WallTime t) { return SetSystemTime(AccurateTime{t, SteadyClock::now()}); }

baseapp::Status SyncNTPTime() {
    const std::vector<std::string> servers(kNtpServers.begin(), kNtpServers.end());
    baseapp::Result<AccurateTime> t = getAccurateTime(servers, kNtpQueryTimeout);
    if (!t) return std::unexpected(t.error());
    return SetSystemTime(*t);
}

}  // namespace netmgrd
