/*
 * Sets up the shared DHCP link for eth2 with this package's log and error texts and its watchdog.
 * It exposes the link as an object that lives for the whole process, together with the helpers the
 * lifecycle and the link call, such as freeing the AT port and taking eth0 down.
 */
#include "air720u/eth2net.h"

#include "air720u/air720u.h"
#include "modem/module.h"

namespace air720u {
namespace {

const modem::DhcpLinkModel kEth2 = {
    .texts =
        {
            .tag = "Air720U",
            .dialFailed = "[%s] 拨号连接\"eth2\"时发生错误: %s!!",
            .addrFailed = "[%s] 读取\"eth2\"地址时发生错误: %s!!",
            .addrAssigned = "[%s] \"eth2\"分配的地址: %s/%s",
            .addrReassigned = "[%s] \"eth2\"重新分配的地址: %s/%s!",
            .linkUpError = "启动网口\"eth2\"失败: %w",
            .dialError = "\"eth2\"请求地址失败: %w",
            .noInterface = "找不到网络接口\"eth2\": %w",
            .addrListError = "获取\"eth2\"的地址失败: %w",
            .noIPv4 = "在\"eth2\"上未找到有效的IPv4 地址",
            .carrierTimeout = "eth2 carrier not up after %d ms",
            .carrierFile = "/sys/class/net/eth2/carrier",
            .pidFileName = "/udhcpc.eth2.pid",
            .ifname = "eth2",
        },
    .otherSideDown = disableEth0,
    .watchdog = monitorEth2Udhcpc,
};

}  // namespace

modem::DhcpLink& eth2Link() {
    // Created on first use and never deleted, so the watchdog can still reach the link while the
    // process ends. Initialisation of a function-local static is thread-safe.
    static auto* link = new modem::DhcpLink(kEth2);  // its watchdog may run until the process ends
    return *link;
}

// Used as the lifecycle's freePort step before the AT port is opened.
modem::FreedDevice freeTTYUSB0() { return modem::FreeDevice(modem::kAtDevice); }

// The link's otherSideDown step: eth0 goes down before eth2 is raised.
baseapp::Status disableEth0() { return modem::DisableEth0(); }

MODEM_DEFINE_LINK_ENTRIES(Eth2, eth2Link)

baseapp::Result<bool> Is4GCableConnected() { return eth2Link().CableConnected(); }

}  // namespace air720u
