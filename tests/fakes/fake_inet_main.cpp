// fake-inet: the simulated internet's servers, run inside the host that owns every
// public address (board piece "inet").
//
//   fake-inet --targets     prints the product's targets and the addresses this
//                           internet gives them, as shell assignments
//   fake-inet --dir DIR     serves DNS (UDP and TCP 53), HTTP (80) and NTP (123) on
//                           every address until SIGTERM or SIGINT
//
// What they answer is read from DIR at each request (absent file: the default):
//   DIR/dns          "ok" | "silent" (no answer) | "empty" (the web host has no address)
//   DIR/http         "200" | "301" | "404" | "500" | "silent" | "close"
//   DIR/ntp/ADDR     words for the server at ADDR (DIR/ntp/default for all others):
//                    stratum=N leap=N delay=SECONDS offset=SECONDS refid=TEXT
//                    silent zero forge-originate forge-source
// Each NTP query adds the address it was sent to as a line to DIR/ntp-asked; each DNS
// query the moment it came (seconds of the monotonic clock, the kernel's receive time)
// to DIR/dns-seen.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fakes/fake_inet.h"
#include "netmgrd/targets.h"

namespace {

// Where the names of the product's targets point in this internet.
constexpr char kWebAddr[] = "203.0.113.80";
const char* const kNtpNameAddrs[] = {"203.0.113.123", "203.0.113.124"};  // the two host names, in order

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string NtpAddr(size_t i) { return i == 0 ? netmgrd::kNtpServers[0] : kNtpNameAddrs[i - 1]; }

void PrintTargets() {
    std::printf("BOARD_DNS=%s\n", netmgrd::kProbeResolverAddr);
    std::printf("BOARD_WEB_HOST=%s\n", netmgrd::kProbeWebHost);
    std::printf("BOARD_WEB_ADDR=%s\n", kWebAddr);
    std::printf("BOARD_NTP_SERVERS='%s %s %s'\n", netmgrd::kNtpServers[0], netmgrd::kNtpServers[1],
                netmgrd::kNtpServers[2]);
    std::printf("BOARD_NTP_ADDRS='%s %s %s'\n", NtpAddr(0).c_str(), NtpAddr(1).c_str(), NtpAddr(2).c_str());
}

fakeinet::NtpBehaviour ParseNtp(const std::string& words) {
    fakeinet::NtpBehaviour b;
    std::istringstream in(words);
    std::string w;
    while (in >> w) {
        const size_t eq = w.find('=');
        const std::string key = w.substr(0, eq), val = eq == std::string::npos ? "" : w.substr(eq + 1);
        if (key == "stratum") b.stratum = static_cast<uint8_t>(std::stoi(val));
        if (key == "leap") b.leap = static_cast<uint8_t>(std::stoi(val));
        if (key == "delay") b.delay = std::stod(val);
        if (key == "offset") b.offset = std::stod(val);
        if (key == "refid") {
            b.refId = 0;
            for (size_t i = 0; i < 4; ++i) b.refId = (b.refId << 8) | (i < val.size() ? uint8_t(val[i]) : 0);
        }
        if (key == "silent") b.answer = false;
        if (key == "zero") b.zeroTransmit = true;
        if (key == "forge-originate") b.forgeOriginate = true;
        if (key == "forge-source") b.forgeSource = true;
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--targets") == 0) {
        PrintTargets();
        return 0;
    }
    if (argc != 3 || std::strcmp(argv[1], "--dir") != 0) {
        std::fprintf(stderr, "usage: fake-inet --targets | --dir DIR\n");
        return 2;
    }
    const std::string dir = argv[2];
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server threads start
    try {
        fakeinet::FakeDns dns("0.0.0.0", 53, [dir] {
            const std::string mode = Slurp(dir + "/dns");
            fakeinet::DnsBehaviour b;
            b.answer = mode != "silent";
            b.hosts[netmgrd::kProbeWebHost] =
                mode == "empty" ? std::vector<std::string>{} : std::vector<std::string>{kWebAddr};
            for (size_t i = 1; i < netmgrd::kNtpServers.size(); ++i)
                b.hosts[netmgrd::kNtpServers[i]] = {NtpAddr(i)};
            return b;
        });
        dns.Observe([dir](const fakeinet::Seen& seen) {
            if (seen.what != "query") return;
            char line[64];
            std::snprintf(line, sizeof line, "%.6f\n",
                          std::chrono::duration<double>(seen.at.time_since_epoch()).count());
            std::ofstream(dir + "/dns-seen", std::ios::app) << line;
        });
        fakeinet::FakeHttp http("0.0.0.0", 80, [dir] {
            const std::string mode = Slurp(dir + "/http");
            return mode.empty() ? std::string("200") : mode;
        });
        fakeinet::FakeNtp ntp("0.0.0.0", 123, [dir](const std::string& dst) {
            std::ofstream(dir + "/ntp-asked", std::ios::app) << dst << "\n";
            std::string words = Slurp(dir + "/ntp/" + dst);
            if (words.empty()) words = Slurp(dir + "/ntp/default");
            return ParseNtp(words);
        });
        std::printf("ready\n");
        std::fflush(stdout);
        int sig = 0;
        sigwait(&stop, &sig);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake-inet: %s\n", e.what());
        return 1;
    }
    return 0;
}
