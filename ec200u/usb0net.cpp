/*
 * Sets up the EC200U's cellular data link on usb0: one shared DhcpLink built from this package's
 * texts, with turning off eth0 as its other side and monitorUSB0Udhcpc as its watchdog. The link
 * steps and the cable check go to that object, and freeing the AT port and turning off eth0 go to
 * the shared modem helpers.
 */
#include "ec200u/usb0net.h"

#include "ec200u/ec200u.h"
#include "modem/module.h"

namespace ec200u {
namespace {

const modem::DhcpLinkModel kUSB0 = {
    .texts =
        {
            .tag = "EC200U",
            .dialFailed = "[%s] 拨号连接\"usb0\"时发生错误: %s!!",
            .addrFailed = "[%s] 读取\"usb0\"地址时发生错误: %s!!",
            .addrAssigned = "[%s] \"usb0\"分配的地址: %s/%s",
            .addrReassigned = "[%s] \"usb0\"重新分配的地址: %s/%s!",
            .linkUpError = "启动网口\"usb0\"失败: %w",
            .dialError = "\"usb0\"请求地址失败: %w",
            .noInterface = "找不到网络接口\"usb0\": %w",
            .addrListError = "获取\"usb0\"的地址失败: %w",
            .noIPv4 = "在\"usb0\"上未找到有效的IPv4 地址",
            .carrierTimeout = "usb0 carrier not up after %d ms",
            .carrierFile = "/sys/class/net/usb0/carrier",
            .pidFileName = "/udhcpc.usb0.pid",
            .ifname = "usb0",
        },
    .otherSideDown = disableEth0,
    .watchdog = monitorUSB0Udhcpc,
};

}  // namespace

modem::DhcpLink& usb0Link() {
    // Built on the first call; C++ makes that first construction thread-safe. It is never deleted.
    static auto* link = new modem::DhcpLink(kUSB0);  // its watchdog may run until the process ends
    return *link;
}

modem::FreedDevice freeTTYUSB0() { return modem::FreeDevice(modem::kAtDevice); }

baseapp::Status disableEth0() { return modem::DisableEth0(); }

// The link steps that usb0net.h declares, each bound to the object usb0Link returns.
MODEM_DEFINE_LINK_ENTRIES(USB0, usb0Link)

baseapp::Result<bool> Is4GCableConnected() { return usb0Link().CableConnected(); }

}  // namespace ec200u
