// The camera start: the GigE link checked, addressed and pinged, the camera's power
// cycled when it does not answer, then the photo modules' USB memory.
#include "camera/start.h"

#include <thread>

#include "baseapp/exit.h"
#include "baseapp/logger.h"
#include "camera/camera.h"
#include "dh_takephoto/module.h"
#include "hk_takephoto/module.h"
#include "platform/netlink.h"

namespace camera {

namespace {

constexpr const char* kTag = "Camera";
constexpr int kPingTimeoutSec = 1;
// A camera that has just been switched on needs a while to answer.
constexpr int kPingsAfterPowerCycle = 15;
constexpr std::chrono::milliseconds kPauseAfterFailedPing{1000};
// How an absent cause prints in a failure line.
constexpr const char* kNoCause = "<nil>";

const char* MessageOf(const baseapp::Status& st) { return st ? kNoCause : st.error().Message().c_str(); }

// The camera answers, switched on anew when it did not at first. Each failure is
// logged here.
bool BringUpGigeLink(const StartSteps& steps, const std::string& eth1CIDR, const std::string& cameraCIDR) {
    const baseapp::Result<bool> sameNetwork = cidrEqualSemantic(eth1CIDR, cameraCIDR);
    if (!sameNetwork || !*sameNetwork) {
        LOG_ERRORF("[%s] 网口相机初始化失败: 设备与主机-网段不匹配: %s!!", kTag,
                   sameNetwork ? kNoCause : sameNetwork.error().Message().c_str());
        return false;
    }
    if (const baseapp::Status st = steps.setupEth1(eth1CIDR); !st) {
        LOG_ERRORF("[%s] 网口相机初始化失败: 设置\"eth1\"地址失败: %s!!", kTag, MessageOf(st));
        return false;
    }
    const baseapp::Result<platform::IpPrefix> camera = platform::ParseCidr(cameraCIDR);
    if (!camera) {
        LOG_ERRORF("[%s] 网口相机初始化失败: 解析网口-相机地址失败: %s!!", kTag,
                   camera.error().Message().c_str());
        return false;
    }
    // The camera's own address, not its network.
    const std::string address = platform::AddrText(*camera);
    if (steps.ping(address, kPingTimeoutSec)) return true;

    // Off, whatever that gives, and at once on again.
    (void)steps.powerOn(false);
    if (const baseapp::Status st = steps.powerOn(true); !st) {
        LOG_ERRORF("[%s] 网口相机初始化失败: 通过 GPIO22 上电失败: %s!!", kTag, MessageOf(st));
        return false;
    }
    baseapp::Status last;
    for (int attempt = 0; attempt < kPingsAfterPowerCycle; ++attempt) {
        if (steps.isExit()) return false;
        last = steps.ping(address, kPingTimeoutSec);
        if (last) return true;
        steps.pause(kPauseAfterFailedPing);
    }
    LOG_ERRORF("[%s] 网口相机初始化失败: 连通性检测(ping)失败: %s!!", kTag, MessageOf(last));
    return false;
}

}  // namespace

StartSteps ProductSteps() {
    return {
        .setupEth1 = SetupEth1ForGigeCamera,
        .powerOn = PowerOnGigeCamera,
        .ping = PingOnce,
        .hikrobotInit = hk_takephoto::ModuleInit,
        .huarayInit = dh_takephoto::ModuleInit,
        .isExit = baseapp::IsExit1,
        .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

bool ModuleInitWith(const StartSteps& steps, bool enableGige, const std::string& eth1CIDR,
                    const std::string& cameraCIDR) {
    if (enableGige && !BringUpGigeLink(steps, eth1CIDR, cameraCIDR)) return false;
    // Each logs its own failure; the Huaray step only after the Hikrobot one.
    return steps.hikrobotInit() && steps.huarayInit();
}

bool ModuleInit(bool enableGige, const std::string& eth1CIDR, const std::string& cameraCIDR) {
    return ModuleInitWith(ProductSteps(), enableGige, eth1CIDR, cameraCIDR);
}

}  // namespace camera
