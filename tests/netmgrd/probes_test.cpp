// The reachability probes against servers of the test's own on loopback, inside the
// sandbox (its /etc/resolv.conf points at the test's DNS server): each probe's pass
// and fail cases, the 5 s limits, and when CheckNetwork runs the ping probe. The
// probes log nothing.
#include "netmgrd/probes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "common/app_log.h"
#include "common/child.h"
#include "fakes/fake_inet.h"
#include "netmgrd/net_test_util.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using nettest::Since;

// A `ping` of the test's own, first on PATH: records its arguments, then prints and
// exits as told.
class FakePing {
public:
    explicit FakePing(const std::string& body) : oldPath_(std::getenv("PATH")) {
        testutil::WriteFile(dir_ / "ping", "#!/bin/sh\necho \"$*\" >>" + (dir_ / "calls") + "\n" + body);
        chmod((dir_ / "ping").c_str(), 0755);
        setenv("PATH", (dir_.Path() + ":" + oldPath_).c_str(), 1);
    }
    ~FakePing() { setenv("PATH", oldPath_.c_str(), 1); }
    std::string Calls() const {
        return testutil::Exists(dir_ / "calls") ? testutil::ReadFile(dir_ / "calls") : "";
    }

private:
    testutil::TempDir dir_;
    std::string oldPath_;
};

class ProbesTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("SANDBOX_DIR"), nullptr)
            << "runs inside tests/sandbox/sandbox-run --overlay /etc";
        std::ofstream("/etc/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    }
    ProbesTest() {
        t_.webHost = "web.test";
        t_.httpPort = 80;
        t_.resolverAddr = "127.0.0.1";
        t_.tcpPort = 53;
    }
    void SetUp() override {
        applog::Start();
        applog::Clear();
    }
    void TearDown() override {
        EXPECT_TRUE(applog::Records().empty()) << "the probes log nothing:\n" << applog::Dump();
    }
    void Http(const std::string& mode) {
        std::lock_guard lk(mu_);
        httpMode_ = mode;
    }

    // A probe that gets no answer fails at its limit (the product's 5 s, which t_
    // keeps): never before it, and less than 300 ms after it on some try of three (a
    // loaded machine may wake the prober late, not on every try).
    template <typename Probe>
    void ExpectAtTheLimit(Probe probe, const std::string& what) {
        nettest::ExpectWaitOnSomeTry(
            [&] {
                const auto t0 = SteadyClock::now();
                EXPECT_FALSE(probe()) << what;
                return Since(t0);
            },
            5.0, 5.3, 3, what);
    }

    netmgrd::ProbeTargets t_;
    std::mutex mu_;
    bool dnsAnswers_ = true;
    std::string httpMode_ = "200";
    fakeinet::FakeDns dns_{
        "127.0.0.1", 53, [this] {
            std::lock_guard lk(mu_);
            return fakeinet::DnsBehaviour{
                .answer = dnsAnswers_,
                .hosts = {{"web.test", {"127.0.0.10"}},
                          {"empty.test", {}},
                          {"other.test", {"127.0.0.11"}},
                          {"v6only.test", {"fd00::10"}}}};
        }};
    fakeinet::FakeHttp web_{"127.0.0.10", 80, [this] {
                                std::lock_guard lk(mu_);
                                return httpMode_;
                            }};
    fakeinet::FakeHttp other_{"127.0.0.11", 80, [] { return std::string("200"); }};
};

TEST_F(ProbesTest, DnsPassesWithAnAddressOfAnyFamilyOnly) {
    for (const char* host : {"web.test", "v6only.test"}) {
        t_.webHost = host;
        EXPECT_TRUE(netmgrd::test1(t_)) << host;
    }
    for (const char* host : {"empty.test", "unknown.test"}) {
        t_.webHost = host;
        EXPECT_FALSE(netmgrd::test1(t_)) << host;
    }
}

TEST_F(ProbesTest, DnsWithoutAnswerFailsAtTheLimit) {
    {
        std::lock_guard lk(mu_);
        dnsAnswers_ = false;
    }
    std::ofstream("/etc/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:30 attempts:3\n";
    ExpectAtTheLimit([&] { return netmgrd::test1(t_); }, "DNS");
    std::ofstream("/etc/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
}

TEST_F(ProbesTest, TcpPassesWhenAcceptedFailsWhenRefused) {
    EXPECT_TRUE(netmgrd::test3(t_));
    t_.tcpPort = 54;
    EXPECT_FALSE(netmgrd::test3(t_));
    t_.resolverAddr = "not-an-address";
    EXPECT_FALSE(netmgrd::test3(t_));
}

// A peer that drops every SYN without a word (a neighbour whose address goes to no
// host): the connect gives up at the limit, not after the kernel's two minutes of
// retries.
TEST_F(ProbesTest, TcpToAPeerThatDropsItsSynsFailsAtTheLimit) {
    nettest::Board(
        "ip link add blackhole0 type veth peer name blackhole1 && ip link set blackhole0 up && "
        "ip link set blackhole1 up && ip addr add 10.98.0.1/24 dev blackhole0 && "
        "ip neigh add 10.98.0.2 lladdr 02:00:00:00:00:99 dev blackhole0 nud permanent");
    t_.resolverAddr = "10.98.0.2";
    ExpectAtTheLimit([&] { return netmgrd::test3(t_); }, "TCP");
    nettest::Board("ip link del blackhole0");
}

TEST_F(ProbesTest, HttpAnyStatusPassesAndRedirectsAreNotFollowed) {
    for (const std::string mode : {"200", "404", "500", "301 http://other.test/"}) {
        Http(mode);
        EXPECT_TRUE(netmgrd::test4(t_)) << mode;
    }
    EXPECT_EQ(other_.Requests(), 0);
    const std::string req = web_.LastRequest();
    EXPECT_THAT(req, testing::StartsWith("HEAD / HTTP/1.1\r\n"));
    EXPECT_THAT(req, testing::HasSubstr("Host: web.test\r\n"));
    Http("close");
    EXPECT_FALSE(netmgrd::test4(t_));
    t_.webHost = "unknown.test";
    EXPECT_FALSE(netmgrd::test4(t_));
}

TEST_F(ProbesTest, HttpWithoutAnswerFailsAtTheLimit) {
    Http("silent");
    ExpectAtTheLimit([&] { return netmgrd::test4(t_); }, "HTTP");
}

TEST_F(ProbesTest, PingReadsStatusAndMarker) {
    struct Case {
        const char* body;
        bool pass;
    };
    const Case cases[] = {
        {"echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.1 ms'\n", true},
        {"echo '64 bytes from 127.0.0.1: icmp_seq=1 TTL=64 time=0.1 ms'\n", true},  // capitals
        {"echo 'Reply from 127.0.0.1: bytes=32 TtL=64' >&2\n", true},               // on standard error
        {"echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64'\nexit 1\n", false},     // status wins
        {"echo '3 packets transmitted, 0 received'\n", false},
    };
    for (const Case& c : cases) {
        FakePing ping(c.body);
        EXPECT_EQ(netmgrd::test2(t_), c.pass) << c.body;
        EXPECT_EQ(ping.Calls(), "-c 3 -W 3 127.0.0.1\n");
    }
}

TEST_F(ProbesTest, PingKilledAtTheLimit) {
    FakePing ping("echo 'ttl=64'\nexec sleep 30\n");
    ExpectAtTheLimit([&] { return netmgrd::test2(t_); }, "ping");
}

TEST_F(ProbesTest, PingMissingFromThePathFails) {
    testutil::TempDir empty;
    const std::string old = std::getenv("PATH");
    setenv("PATH", empty.Path().c_str(), 1);
    const bool r = netmgrd::test2(t_);
    setenv("PATH", old.c_str(), 1);
    EXPECT_FALSE(r);
}

TEST_F(ProbesTest, RealPingOfLoopbackPasses) { EXPECT_TRUE(netmgrd::test2(t_)); }

// The order, as the servers saw it: the name looked up, then the connection to the
// resolver's port, then the web host's request (whose own lookup comes after the
// connection).
TEST_F(ProbesTest, CheckNetworkProbesDnsThenTcpThenHttp) {
    const netmgrd::ProbeFlags f = netmgrd::CheckNetwork(t_);
    ASSERT_TRUE(f.dns && f.tcp && f.http);
    const std::vector<fakeinet::Seen> dns = dns_.Log(), web = web_.Log();
    ASSERT_GE(dns.size(), 2u);
    ASSERT_EQ(web.size(), 1u);
    EXPECT_EQ(dns.front().what, "query");
    const auto accept = std::find_if(dns.begin(), dns.end(), [](const fakeinet::Seen& s) { return s.what == "accept"; });
    ASSERT_NE(accept, dns.end());
    EXPECT_LT(accept->at, web.front().at);
    EXPECT_TRUE(std::any_of(accept, dns.end(), [](const fakeinet::Seen& s) { return s.what == "query"; }))
        << "the web host looked up after the connection";
}

TEST_F(ProbesTest, CheckNetworkPingsOnlyWhenTcpAndHttpBothFailed) {
    struct Case {
        uint16_t tcpPort;
        std::string http;
        bool pingRuns;
    };
    const Case cases[] = {{53, "500", false}, {53, "close", false}, {54, "200", false}, {54, "close", true}};
    for (const Case& c : cases) {
        FakePing ping("echo 'request timeout'\nexit 1\n");
        Http(c.http);
        t_.tcpPort = c.tcpPort;
        const netmgrd::ProbeFlags f = netmgrd::CheckNetwork(t_);
        EXPECT_TRUE(f.dns);
        EXPECT_EQ(f.tcp, c.tcpPort == 53);
        EXPECT_EQ(f.http, c.http != "close");
        EXPECT_EQ(!ping.Calls().empty(), c.pingRuns) << c.tcpPort << " " << c.http;
        EXPECT_EQ(f.ping, !c.pingRuns);  // not run counts as passed; this ping fails
    }
}

}  // namespace
