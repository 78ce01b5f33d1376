// The GigE camera's link: eth1's address, the camera's power line and the ping.
#include <thread>

#include "camera/camera.h"
#include "camera/start.h"
#include "platform/exec.h"
#include "platform/netlink.h"
#include "platform/sysfs.h"

namespace camera {

namespace {

constexpr const char* kInterface = "eth1";
// The camera's power line, as sysfs GPIO wants its number written.
constexpr const char* kPowerLine = "22";
constexpr const char* kUnexportFile = "/sys/class/gpio/unexport";
constexpr const char* kExportFile = "/sys/class/gpio/export";
constexpr const char* kDirectionFile = "/sys/class/gpio/gpio22/direction";
constexpr const char* kValueFile = "/sys/class/gpio/gpio22/value";
constexpr const char* kOutput = "out";
constexpr const char* kPowerOn = "1";
constexpr const char* kPowerOff = "0";
// The kernel needs a moment after the export before the line's files take writes.
constexpr std::chrono::milliseconds kPauseAfterExport{50};

baseapp::Status WriteGpio(const char* path, const char* text) {
    return platform::WriteText(path, text, platform::WriteMode::CreateTruncate);
}

}  // namespace

baseapp::Status SetupEth1ForGigeCamera(const std::string& cidr) {
    const baseapp::Result<platform::Link> link = platform::LinkByName(kInterface);
    if (!link) return std::unexpected(link.error());
    if (baseapp::Status st = platform::SetLinkUp(*link); !st) return st;
    const baseapp::Result<platform::IpPrefix> prefix = platform::ParseCidr(cidr);
    if (!prefix) return std::unexpected(prefix.error());
    // An address the link holds already (a restart of the service) is what we want.
    const baseapp::Result<platform::AddrAdded> added = platform::AddAddr(*link, *prefix);
    if (!added) return std::unexpected(added.error());
    return {};
}

baseapp::Status PowerOnGigeCameraWith(bool on, const std::function<void(std::chrono::milliseconds)>& pause) {
    // The line may not be exported yet: nothing to undo then.
    (void)WriteGpio(kUnexportFile, kPowerLine);
    if (baseapp::Status st = WriteGpio(kExportFile, kPowerLine); !st) return st;
    pause(kPauseAfterExport);
    if (baseapp::Status st = WriteGpio(kDirectionFile, kOutput); !st) return st;
    return WriteGpio(kValueFile, on ? kPowerOn : kPowerOff);
}

baseapp::Status PowerOnGigeCamera(bool on) {
    return PowerOnGigeCameraWith(on, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

baseapp::Status PingOnce(const std::string& address, int timeoutSec) {
    // Only the exit status tells; the output is of no use.
    const platform::RunResult r =
        platform::Run({"ping", "-c", "1", "-W", std::to_string(timeoutSec), address},
                      {.output = platform::Output::Discard});
    return r.status;
}

baseapp::Result<bool> cidrEqualSemantic(const std::string& first, const std::string& second) {
    const baseapp::Result<platform::IpPrefix> a = platform::ParseCidr(first);
    if (!a) return std::unexpected(a.error());
    const baseapp::Result<platform::IpPrefix> b = platform::ParseCidr(second);
    if (!b) return std::unexpected(b.error());
    // The address size goes with the family: 32 bits for IPv4, 128 for IPv6.
    const platform::IpPrefix na = platform::NetworkOf(*a);
    const platform::IpPrefix nb = platform::NetworkOf(*b);
    return na.family == nb.family && na.prefixLen == nb.prefixLen && na.addr == nb.addr;
}

}  // namespace camera
