#include "modem/dhcp_link.h"

#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "baseapp/logger.h"
#include "baseapp/paths.h"
#include "baseapp/strfmt.h"
#include "modem/processes.h"
#include "platform/exec.h"
#include "platform/netlink.h"
#include "platform/sysfs.h"

namespace modem {
namespace {

// Lists the process ids of the DHCP clients. The brackets keep the pipeline's own sh
// and grep (whose command lines hold the pattern, not the word) out of the list.
constexpr char kKillAllPipeline[] = "ps | grep '[u]dhcpc' | awk '{print $1}'";
constexpr char kDhcpClient[] = "udhcpc";
constexpr char kWiredIf[] = "eth0";
// How long a dial waits for udhcpc's background process to name itself in the pid file.
constexpr int kPidFileSettleMs = 1000;
constexpr int kPidFilePollMs = 5;

// A decimal integer filling the whole text (after a sign).
std::optional<long long> ParseDecimal(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

std::string_view BaseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Output of ip and udhcpc goes to the log line by line: standard output at debug,
// standard error at error.
platform::RunResult RunLogged(const std::vector<std::string>& argv, std::chrono::milliseconds deadline = {},
                              const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return platform::Run(argv, {.output = platform::Output::Log, .deadline = deadline}, file, line);
}

}  // namespace

baseapp::Error WrapCause(std::string_view format, const baseapp::Error& cause) {
    const size_t verb = format.rfind("%w");
    if (verb == std::string_view::npos) return baseapp::Error(std::string(format));
    return baseapp::Error::Wrap(std::string(format.substr(0, verb)), cause);
}

std::string LinkAddr::Text() const { return baseapp::Sprintf("%s/%s", address.c_str(), mask.c_str()); }

std::optional<LinkAddr> FirstIPv4(const std::vector<platform::IpPrefix>& addrs) {
    for (const platform::IpPrefix& a : addrs) {
        if (a.family == AF_INET) return LinkAddr{platform::AddrText(a), platform::DottedMask(a.prefixLen)};
    }
    return std::nullopt;
}

namespace {

// The arguments of a process command line (NUL-separated, as in /proc/PID/cmdline).
std::vector<std::string_view> SplitCmdline(std::string_view cmdline) {
    std::vector<std::string_view> args;
    while (!cmdline.empty()) {
        const size_t nul = cmdline.find('\0');
        args.push_back(cmdline.substr(0, nul));
        cmdline = nul == std::string_view::npos ? std::string_view{} : cmdline.substr(nul + 1);
    }
    return args;
}

// How many leading arguments name the udhcpc program (1, or 2 through busybox's
// multi-call binary), or 0 when the command is another program.
size_t UdhcpcProgramArgs(const std::vector<std::string_view>& args) {
    if (!args.empty() && BaseName(args[0]) == kDhcpClient) return 1;
    if (args.size() > 1 && BaseName(args[0]) == "busybox" && args[1] == kDhcpClient) return 2;
    return 0;
}

// Whether process `pid` runs the udhcpc program, whatever its interface.
bool RunsUdhcpc(pid_t pid) {
    auto cmdline = platform::ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline && IsUdhcpc(*cmdline);
}

}  // namespace

bool IsUdhcpc(std::string_view cmdline) { return UdhcpcProgramArgs(SplitCmdline(cmdline)) > 0; }

bool IsUdhcpcOf(std::string_view cmdline, std::string_view ifname) {
    const std::vector<std::string_view> args = SplitCmdline(cmdline);
    size_t i = UdhcpcProgramArgs(args);
    if (i == 0) return false;
    constexpr std::string_view kLong = "--interface", kLongEq = "--interface=";
    for (; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if ((a == "-i" || a == kLong) && i + 1 < args.size()) {
            if (args[++i] == ifname) return true;
        } else if (a.starts_with(kLongEq)) {
            if (a.substr(kLongEq.size()) == ifname) return true;
        } else if (a.size() > 2 && a.starts_with("-i")) {
            if (a.substr(2) == ifname) return true;
        }
    }
    return false;
}

void KillAllUdhcpc() {
    const platform::RunResult r =
        platform::Run({"sh", "-c", kKillAllPipeline}, {.output = platform::Output::CollectStdout});
    if (!r.status) return;
    const std::string_view out = r.output;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t start = out.find_first_not_of(" \t\r\n\v\f", pos);
        if (start == std::string_view::npos) break;
        const size_t end = std::min(out.find_first_of(" \t\r\n\v\f", start), out.size());
        pos = end;
        const auto pid = ParseDecimal(out.substr(start, end - start));
        // A negative or zero id would address a process group; never this process. A
        // ps line holds the whole command, so the listing also names processes that
        // merely mention udhcpc in their arguments: only the program itself is signalled.
        if (!pid || *pid > INT32_MAX || !MaySignal(static_cast<pid_t>(*pid))) continue;
        if (RunsUdhcpc(static_cast<pid_t>(*pid))) TerminateProcess(static_cast<pid_t>(*pid));
    }
}

baseapp::Result<bool> IsInterfaceUp(const std::string& name) {
    auto link = platform::LinkByName(name);
    if (!link) return std::unexpected(link.error());
    return (link->flags & IFF_UP) != 0;
}

baseapp::Status TakeDown(const std::string& name) {
    const platform::RunResult r = RunLogged({"ip", "link", "set", "dev", name, "down"});
    if (!r.status) {
        std::string format = "关闭网口\"%s\"失败: %w";
        format.replace(format.find("%s"), 2, name);
        return std::unexpected(WrapCause(format, r.status.error()));
    }
    return {};
}

baseapp::Status DisableEth0() {
    auto link = platform::LinkByName(kWiredIf);
    if (!link) return std::unexpected(WrapCause("未找到网口\"eth0\": %w", link.error()));
    return TakeDown(link->name);
}

// ---- one copy ----

bool DhcpLink::Open() {
    std::lock_guard lk(mu_);
    if (opened_) return true;
    const DhcpLinkTexts& t = model_.texts;
    KillAllUdhcpc();
    if (auto st = model_.otherSideDown(); !st) {
        LOG_ERRORF("[%s] 错误: %s!!", t.tag, st.error().Message().c_str());
        return false;
    }
    if (ClientAlive().value_or(false)) (void)KillClient();
    if (auto st = Dial(); !st) {
        LOG_ERRORF(t.dialFailed, t.tag, st.error().Message().c_str());
        return false;
    }
    auto addr = Address();
    if (!addr) {
        LOG_ERRORF(t.addrFailed, t.tag, addr.error().Message().c_str());
        return false;
    }
    LOG_INFOF(t.addrAssigned, t.tag, addr->address.c_str(), addr->mask.c_str());
    if (auto st = watchdog_.Start(model_.watchdog, t.ifname, "Udhcpc"); !st) {
        LOG_ERRORF("[%s] 错误: %s!!", t.tag, st.error().Message().c_str());
        return false;
    }
    opened_ = true;
    return true;
}

void DhcpLink::Close() {
    std::lock_guard lk(mu_);
    if (!opened_) return;
    watchdog_.Stop();
    if (ClientAlive().value_or(false)) (void)KillClient();
    opened_ = false;
}

bool DhcpLink::IsOpen() {
    std::lock_guard lk(mu_);
    return opened_;
}

baseapp::Result<bool> DhcpLink::CableConnected() {
    if (!IsInterfaceUp(model_.texts.ifname).value_or(false)) {
        if (auto st = LinkUp(); !st) return std::unexpected(st.error());
    }
    return WaitCarrier(kCarrierTimeoutMs);
}

baseapp::Status DhcpLink::LinkUp() {
    const platform::RunResult r = RunLogged({"ip", "link", "set", "dev", model_.texts.ifname, "up"});
    if (!r.status) return std::unexpected(WrapCause(model_.texts.linkUpError, r.status.error()));
    return {};
}

// udhcpc returns once it has a lease or, with -b, once it went into the background
// without one; the client in the background is the one the pid file names.
baseapp::Status DhcpLink::Dial() {
    if (auto st = LinkUp(); !st) return st;
    const platform::RunResult r =
        RunLogged({kDhcpClient, "-b", "-i", model_.texts.ifname, "-p", PidFile()}, timings_.dialDeadline);
    if (!r.status) return std::unexpected(WrapCause(model_.texts.dialError, r.status.error()));
    WaitForPidFile();
    return {};
}

// udhcpc's process that stays in the background writes its id into the pid file just
// after the one we ran has ended. A look at the client before that would find the
// ended one and start yet another client (the watchdog's tick that fell due during a
// long dial comes at once), so the dial returns when the file names the live client,
// or after a short bound.
void DhcpLink::WaitForPidFile() const {
    for (int waited = 0; waited < kPidFileSettleMs; waited += kPidFilePollMs) {
        if (ClientAlive().value_or(false)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPidFilePollMs));
    }
}

std::string DhcpLink::PidFile() const { return baseapp::StatusDir + model_.texts.pidFileName; }

// The pid file outlives the client and a restart of the unit, so the id in it may
// name another process by now: only a udhcpc of this interface counts.
baseapp::Result<DhcpLink::Client> DhcpLink::FindClient() const {
    const std::string path = PidFile();
    auto text = platform::ReadText(path);
    if (!text) return std::unexpected(text.error());
    const std::string digits = platform::Trim(*text);
    const auto number = ParseDecimal(digits);
    if (!number) return baseapp::Fail("parse " + path + ": invalid number \"" + digits + "\"");
    if (*number <= 1 || *number > INT32_MAX) {
        return baseapp::Fail("parse " + path + ": " + digits + " is no single process");
    }
    Client c{.pid = static_cast<pid_t>(*number)};
    if (kill(c.pid, 0) != 0) {
        if (errno != ESRCH)
            return baseapp::Fail(baseapp::Sprintf("signal %d: %s", c.pid, std::strerror(errno)));
        c.state = ClientState::Gone;
        return c;
    }
    auto cmdline = platform::ReadText("/proc/" + std::to_string(c.pid) + "/cmdline");
    if (!cmdline || !IsUdhcpcOf(*cmdline, model_.texts.ifname)) c.state = ClientState::Foreign;
    return c;
}

baseapp::Result<bool> DhcpLink::ClientAlive() const {
    auto c = FindClient();
    if (!c) return std::unexpected(c.error());
    return c->state == ClientState::Running;
}

baseapp::Status DhcpLink::KillClient() const {
    auto c = FindClient();
    if (!c) return std::unexpected(c.error());
    if (c->state == ClientState::Foreign) {
        return baseapp::Fail(baseapp::Sprintf("process %d named by %s is not the %s of %s", c->pid,
                                              PidFile().c_str(), kDhcpClient, model_.texts.ifname));
    }
    TerminateProcess(c->pid);  // a client that is gone by now needs nothing more
    return {};
}

baseapp::Result<LinkAddr> DhcpLink::Address() const {
    const DhcpLinkTexts& t = model_.texts;
    auto link = platform::LinkByName(t.ifname);
    if (!link) return std::unexpected(WrapCause(t.noInterface, link.error()));
    auto addrs = platform::ListAddrs(*link);
    if (!addrs) return std::unexpected(WrapCause(t.addrListError, addrs.error()));
    if (auto first = FirstIPv4(*addrs)) return *first;
    return baseapp::Fail(t.noIPv4);
}

// A dead client is replaced: every DHCP client killed, the other side taken down
// again, a new client dialled. A failed dial is tried again at the next tick.
void DhcpLink::Watchdog(const baseapp::OneShotEvent& stop) {
    Ticker ticker(timings_.watchdogPeriod);
    const DhcpLinkTexts& t = model_.texts;
    while (ticker.Wait(stop)) {
        if (ClientAlive().value_or(false)) continue;
        KillAllUdhcpc();
        (void)model_.otherSideDown();
        if (!Dial()) continue;
        if (auto addr = Address())
            LOG_WARNF(t.addrReassigned, t.tag, addr->address.c_str(), addr->mask.c_str());
    }
}

baseapp::Result<bool> DhcpLink::WaitCarrier(int timeoutMs) const {
    for (int elapsed = 0; elapsed < timeoutMs; elapsed += kCarrierPollMs) {
        auto text = platform::ReadText(model_.texts.carrierFile);
        if (text && platform::Trim(*text) == "1") return true;
        timings_.carrierPause(std::chrono::milliseconds(kCarrierPollMs));
    }
    return baseapp::Fail(baseapp::Sprintf(model_.texts.carrierTimeout, timeoutMs));
}

}  // namespace modem
