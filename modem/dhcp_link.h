// The link bring-up of an uplink interface, written once for its three copies (eth0
// of the network manager, eth2 of the Air720U, usb0 of the EC200U): kill every DHCP
// client, take the other side down, raise the interface, run udhcpc with a pid file
// in the status directory, read the address, and keep a 5 s watchdog that starts the
// client again when it dies. Each copy owns one DhcpLink with its own table.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "baseapp/error.h"
#include "baseapp/exit.h"
#include "modem/ticker.h"
#include "platform/netlink.h"

namespace modem {

// The texts and paths of one copy, each with the interface's name written into it.
struct DhcpLinkTexts {
    const char* tag;             // module tag, first "%s" of the log lines
    const char* dialFailed;      // log (error): "[%s] 拨号连接\"IF\"时发生错误: %v!!"
    const char* addrFailed;      // log (error): "[%s] 读取\"IF\"地址时发生错误: %v!!"
    const char* addrAssigned;    // log (info): "[%s] \"IF\"分配的地址: %s/%s"
    const char* addrReassigned;  // log (warn, watchdog): "[%s] \"IF\"重新分配的地址: %s/%s!"
    const char* linkUpError;     // "启动网口\"IF\"失败: %w"
    const char* dialError;       // "\"IF\"请求地址失败: %w"
    const char* noInterface;     // "找不到网络接口\"IF\": %w"
    const char* addrListError;   // "获取\"IF\"的地址失败: %w"
    const char* noIPv4;          // "在\"IF\"上未找到有效的IPv4 地址"
    const char* carrierTimeout;  // "IF carrier not up after %d ms"
    const char* carrierFile;     // "/sys/class/net/IF/carrier"
    const char* pidFileName;     // "/udhcpc.IF.pid", appended to the status directory
    const char* ifname;          // "IF": given to ip, udhcpc and the interface lookups
};

struct DhcpLinkModel {
    DhcpLinkTexts texts;
    baseapp::Status (*otherSideDown)();  // disableEth0 / disable4GInterfaces
    void (*watchdog)(StopEvent stop);    // the named body of the watchdog thread
};

// How the carrier wait pauses between its reads.
inline void SleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// The watchdog's period, the bound on one run of udhcpc and the carrier wait's pause.
// The product keeps them; tests shorten them, or note the pauses on a clock of their own.
struct DhcpLinkTimings {
    std::chrono::milliseconds watchdogPeriod{5000};
    // udhcpc -b returns after about 2 s with a lease, about 9 s without (three
    // discovers 3 s apart). Busybox's udhcpc has been seen blocked for good in a read
    // of its socket (on a loaded machine): past this bound it is killed and the dial
    // fails, so the next cycle or tick tries again instead of waiting for ever.
    std::chrono::milliseconds dialDeadline{30000};
    void (*carrierPause)(std::chrono::milliseconds) = SleepFor;
};

// An IPv4 address and its mask, both in dotted decimal.
struct LinkAddr {
    std::string address;
    std::string mask;
    // "address/mask", as the log lines show them.
    std::string Text() const;
};

// The time-out of the cable check's carrier wait, and the carrier file's poll step.
inline constexpr int kCarrierTimeoutMs = 2000;
inline constexpr int kCarrierPollMs = 50;

class DhcpLink final {
public:
    explicit DhcpLink(const DhcpLinkModel& model) : model_(model) {}
    DhcpLink(const DhcpLink&) = delete;
    DhcpLink& operator=(const DhcpLink&) = delete;

    // Open: true when the interface got an address and the watchdog runs, or when the
    // link was open already (then nothing is done).
    bool Open();
    // Close: the watchdog stopped, the client killed; the interface is left as it is.
    void Close();
    // Cable check: the link raised when it is down, then the carrier wait (2000 ms).
    baseapp::Result<bool> CableConnected();

    // The steps, named per copy by the packages (enableEth2, dialupEth2, ...).
    baseapp::Status LinkUp();
    baseapp::Status Dial();
    // Whether the pid file names a running udhcpc of this interface.
    baseapp::Result<bool> ClientAlive() const;
    // Signals the client the pid file names; an error when it names none.
    baseapp::Status KillClient() const;
    baseapp::Result<LinkAddr> Address() const;
    void Watchdog(const baseapp::OneShotEvent& stop);
    baseapp::Result<bool> WaitCarrier(int timeoutMs) const;

    // StatusDir followed by the pid file name.
    std::string PidFile() const;
    const DhcpLinkTexts& Texts() const { return model_.texts; }
    bool IsOpen();

    // Seam for tests; call only while the link is closed.
    void SetTimings(const DhcpLinkTimings& timings) { timings_ = timings; }

private:
    // What the pid file names: this interface's running udhcpc, no process at all,
    // or a process that is not it (a stale file whose id was given again).
    enum class ClientState { Running, Gone, Foreign };
    struct Client {
        pid_t pid = 0;
        ClientState state = ClientState::Running;
    };
    baseapp::Result<Client> FindClient() const;
    void WaitForPidFile() const;

    const DhcpLinkModel model_;
    DhcpLinkTimings timings_;

    std::mutex mu_;  // the link mutex: serialises Open and Close
    bool opened_ = false;
    StoppableThread watchdog_;  // its stop event and count of running watchdogs
};

// Kill all: every DHCP client of the system, whatever its interface, gets SIGTERM
// (SIGKILL when that fails for another reason than a vanished process). The processes
// whose line in `ps` contains "udhcpc" are the candidates; of those only a udhcpc
// program (IsUdhcpc on its command line) is signalled, never this process nor pid 1.
// A failing pipeline kills nothing and is not reported.
void KillAllUdhcpc();

// Whether the link `name` is administratively up (rtnetlink).
baseapp::Result<bool> IsInterfaceUp(const std::string& name);

// "ip link set dev NAME down", output logged; the error "关闭网口\"NAME\"失败: ...".
baseapp::Status TakeDown(const std::string& name);

// The modem copies' other-side-down step: eth0 taken down; a missing eth0 is an error.
baseapp::Status DisableEth0();

// The first IPv4 address of a list, in its order (IPv6 addresses are passed over).
std::optional<LinkAddr> FirstIPv4(const std::vector<platform::IpPrefix>& addrs);

// An error whose text is `format` with its trailing "%w" replaced by the cause's text,
// carrying the cause.
baseapp::Error WrapCause(std::string_view format, const baseapp::Error& cause);

// Whether a process command line (arguments separated by NUL bytes, as in
// /proc/PID/cmdline) runs the udhcpc program: argv[0]'s base name, or busybox's
// "busybox udhcpc".
bool IsUdhcpc(std::string_view cmdline);

// Whether a process command line is a udhcpc run for the interface `ifname`.
bool IsUdhcpcOf(std::string_view cmdline, std::string_view ifname);

}  // namespace modem

// The package names of one copy's steps (X: Eth0, Eth2, USB0), onto its DhcpLink
// (`link` is a function returning it):
//   MODEM_DEFINE_LINK_ENTRIES(Eth2, eth2Link)
#define MODEM_DEFINE_LINK_ENTRIES(X, link)                                                          \
    baseapp::Status enable##X() { return link().LinkUp(); }                                         \
    baseapp::Status dialup##X() { return link().Dial(); }                                           \
    baseapp::Result<bool> udhcpc##X##Exists() { return link().ClientAlive(); }                      \
    baseapp::Status kill##X##Udhcpc() { return link().KillClient(); }                               \
    baseapp::Result<modem::LinkAddr> get##X##Addr() { return link().Address(); }                    \
    void monitor##X##Udhcpc(modem::StopEvent stop) { link().Watchdog(*stop); }                      \
    baseapp::Result<bool> wait##X##Carrier(int timeoutMs) { return link().WaitCarrier(timeoutMs); } \
    void killAllUdhcpc() { modem::KillAllUdhcpc(); }                                                \
    baseapp::Result<bool> isInterfaceUp(const std::string& name) { return modem::IsInterfaceUp(name); }
