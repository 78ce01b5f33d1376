// Entry of the RTU base service: the one-shot commands, then the frame's start-up,
// the devices' start-up, the wait for an exit signal, and the shut-down in order.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "air530z/air530z.h"
#include "baseapp/args.h"
#include "baseapp/baseapp.h"
#include "baseapp/error.h"
#include "baseapp/exit.h"
#include "baseapp/instance.h"
#include "baseapp/logger.h"
#include "baseapp/strfmt.h"
#include "camera/camera.h"
#include "netmgrd/netmgrd.h"
#include "netmgrd/service.h"
#include "platform/sysfs.h"

namespace {

constexpr const char* kBootScriptPath = "/etc/rc.local";
constexpr const char* kDeviceIMEIPath = "/var/device_imei.txt";

// How long the start waits for the uplink to be online with the clock set; the start
// goes on either way.
constexpr std::chrono::seconds kWaitAllOKTimeout{10};
// The GigE camera's link: eth1's address and the camera's, in one network.
constexpr const char* kGigeEth1CIDR = "192.168.100.123/24";
constexpr const char* kGigeCameraCIDR = "192.168.100.100/24";
// The IMEI writer's name in the process's task list.
constexpr char kIMEIWriterThreadName[] = "imei-writer";
// While the modem facade has no IMEI (a modem being re-activated), the writer asks
// again after this pause rather than keeping a core busy asking.
constexpr std::chrono::milliseconds kIMEIAskPause{100};

// The boot script, line by line; nullptr is an empty line.
constexpr const char* kBootScriptLines[] = {
    "#!/bin/sh -e",
    "#",
    "# rc.local",
    "#",
    "# This script is executed at the end of each multiuser runlevel.",
    "# Make sure that the script will \"exit 0\" on success or any other",
    "# value on error.",
    "#",
    "# In order to enable or disable this script just change the execution",
    "# bits.",
    "#",
    "# By default this script does nothing.",
    nullptr,
    "#设置系统主频",
    "echo userspace > /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor",
    "echo 528000 > /sys/devices/system/cpu/cpu0/cpufreq/scaling_setspeed",
    nullptr,
    "#设置一秒落盘(是低功耗产品时, RTU数据板可能随时掉电, 长供电产品, 不需要设置)",
    "#echo 100 > /proc/sys/vm/dirty_writeback_centisecs",
    "#echo 100 > /proc/sys/vm/dirty_expire_centisecs",
    nullptr,
    "#启动运行程序",
    "/home/root/kestrova/script/stop",
    "/home/root/kestrova/script/start",
    nullptr,
    "exit 0",
};

void printOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

baseapp::Error sysError(const std::string& op, const std::string& path, int err) {
    return baseapp::Error(op + " " + path + ": " + std::strerror(err));
}

}  // namespace

// The help text of -h.
void help() { printOut("\n-h 显示帮助提示\n-v 当前程序版本\n-install boot 设置程序开机自启动\n\n"); }

// Writes the boot script; a previous one is kept under its name and the local time.
baseapp::Status enableAutoStartOnBoot() {
    struct stat st {};
    if (lstat(kBootScriptPath, &st) == 0) {
        std::time_t now = std::time(nullptr);
        struct tm tmv {};
        localtime_r(&now, &tmv);
        char stamp[16];
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tmv);
        const std::string saved = std::string(kBootScriptPath) + "." + stamp;
        if (rename(kBootScriptPath, saved.c_str()) != 0) {
            return std::unexpected(baseapp::Error("rename " + std::string(kBootScriptPath) + " " + saved +
                                                  ": " + std::strerror(errno)));
        }
    }
    int fd = open(kBootScriptPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return std::unexpected(sysError("open", kBootScriptPath, errno));
    std::string script;
    for (const char* line : kBootScriptLines) {
        if (line) script += line;
        script += '\n';
    }
    ssize_t n = write(fd, script.data(), script.size());  // whole, in one write
    if (n != static_cast<ssize_t>(script.size())) {
        int err = n < 0 ? errno : EIO;
        close(fd);
        return std::unexpected(sysError("write", kBootScriptPath, err));
    }
    if (fchmod(fd, 0755) != 0) {
        int err = errno;
        close(fd);
        return std::unexpected(sysError("chmod", kBootScriptPath, err));
    }
    close(fd);
    return {};
}

// Body of the IMEI writer thread: the modem's IMEI, trimmed, one line in the IMEI
// file; nothing is reported. The driver caches the IMEI before the modem start
// answers true, so the first answer holds it; a facade without one yet is asked again
// after a short pause. The driver drops its IMEI at shut-down: then the thread ends
// unwritten.
void writeDeviceIMEI() {
    pthread_setname_np(pthread_self(), kIMEIWriterThreadName);
    try {
        std::string imei = netmgrd::GetIMEI();
        while (imei.empty() || imei == netmgrd::kUnknownModemType) {
            if (baseapp::IsExit1()) return;
            std::this_thread::sleep_for(kIMEIAskPause);
            imei = netmgrd::GetIMEI();
        }
        (void)platform::WriteText(kDeviceIMEIPath, platform::Trim(imei) + "\n",
                                  platform::WriteMode::CreateTruncate);
    } catch (...) {
        // An allocation failure loses only the file, which the next start writes.
    }
}

namespace {

// The IMEI writer runs beside the rest of the start and ends with the process if it
// has not ended before: nothing waits for it.
void startIMEIWriter() {
    try {
        std::thread(writeDeviceIMEI).detach();
    } catch (const std::system_error&) {
        // No thread: no IMEI file this start; the service itself goes on.
    }
}

}  // namespace

// The devices in their start order; false when the service cannot run and goes
// straight to its shut-down.
bool deviceStartUp() {
    air530z::ModuleInit();
    if (!netmgrd::ModemInit()) return false;
    netmgrd::ModuleInit();
    (void)netmgrd::WaitAllOK(kWaitAllOKTimeout);
    startIMEIWriter();
    return camera::ModuleInit(true, kGigeEth1CIDR, kGigeCameraCIDR);
}

// What the devices hold open, closed; the links and DHCP clients stay as they are.
void deviceShutDown() {
    netmgrd::ModemExit();
    air530z::ModuleExit();
}

int main(int argc, char** argv) {
    baseapp::IgnoreSignalsAtStart();
    baseapp::procArgsParam(std::vector<std::string>(argv, argv + argc));

    if (baseapp::IsArgsParam("-h")) {
        help();
        return 0;
    }
    if (baseapp::IsArgsParam("-v")) {
        // The four pieces joined by blanks, as a line printer would.
        printOut(std::string("程序版本:") + " " + baseapp::Version + " " + "\n构建时间:" + " " +
                 baseapp::BuildTime + "\n");
        return 0;
    }
    if (baseapp::IsArgsParam("-install") && baseapp::GetArgsParamStr("-install") == "boot") {
        auto st = enableAutoStartOnBoot();
        if (st) {
            printOut(std::string("设置开机自启动成功") + "\n");
            return 0;
        }
        printOut(baseapp::Sprintf("设置开机自启动失败: %s\n", st.error().Message().c_str()));
        // An installer script or a person at the board's shell sees from the status
        // alone that the unit will not start at boot.
        return 1;
    }

    baseapp::ModuleInit();
    baseapp::SingleInstanceRun();
    LOG_INFOF("程序版本: %s 构建时间: %s\n程序开始运行...", baseapp::Version, baseapp::BuildTime);

    if (deviceStartUp()) baseapp::IsExit2().Wait();

    deviceShutDown();
    LOG_INFOF("程序退出");
    baseapp::ExitLogger();
    baseapp::SafeExit();
    std::fflush(nullptr);
    // Threads that are not waited for may still run; the process ends without
    // running static destructors under them.
    _exit(0);
}
