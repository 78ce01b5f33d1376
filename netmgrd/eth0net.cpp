// The wired link: the DHCP link bring-up on eth0 with the network manager's texts.
#include "netmgrd/eth0net.h"

#include "netmgrd/netmgrd.h"
#include "platform/netlink.h"

namespace netmgrd {
namespace {

// The modems' interfaces; a name that merely begins with one of these is left alone.
constexpr const char* kCellularIfs[] = {"eth2", "usb0"};

const modem::DhcpLinkModel kEth0 = {
    .texts =
        {
            .tag = "NetworkManager",
            .dialFailed = "[%s] 拨号连接\"eth0\"时发生错误: %s!!",
            .addrFailed = "[%s] 读取\"eth0\"地址时发生错误: %s!!",
            .addrAssigned = "[%s] \"eth0\"分配的地址: %s/%s",
            .addrReassigned = "[%s] \"eth0\"重新分配的地址: %s/%s!",
            .linkUpError = "启动网口\"eth0\"失败: %w",
            .dialError = "\"eth0\"请求地址失败: %w",
            .noInterface = "找不到网络接口\"eth0\": %w",
            .addrListError = "获取\"eth0\"的地址失败: %w",
            .noIPv4 = "在\"eth0\"上未找到有效的IPv4 地址",
            .carrierTimeout = "eth0 carrier not up after %d ms",
            .carrierFile = "/sys/class/net/eth0/carrier",
            .pidFileName = "/udhcpc.eth0.pid",
            .ifname = "eth0",
        },
    .otherSideDown = disable4GInterfaces,
    .watchdog = monitorEth0Udhcpc,
};

bool IsCellularIf(const std::string& name) {
    for (const char* n : kCellularIfs) {
        if (name == n) return true;
    }
    return false;
}

}  // namespace

modem::DhcpLink& eth0Link() {
    static auto* link = new modem::DhcpLink(kEth0);  // its watchdog may run until the process ends
    return *link;
}

// Unlike the modems' step, a missing interface is no failure: it is simply not listed.
baseapp::Status disable4GInterfaces() {
    auto links = platform::ListLinks();
    if (!links) return std::unexpected(modem::WrapCause("获取网络接口列表失败: %w", links.error()));
    for (const platform::Link& link : *links) {
        if (!IsCellularIf(link.name)) continue;
        if (auto st = modem::TakeDown(link.name); !st) return st;
    }
    return {};
}

MODEM_DEFINE_LINK_ENTRIES(Eth0, eth0Link)

bool openEth0Net() { return eth0Link().Open(); }
void closeEth0Net() { eth0Link().Close(); }
baseapp::Result<bool> isEth0CableConnected() { return eth0Link().CableConnected(); }

}  // namespace netmgrd
