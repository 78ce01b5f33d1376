// The packages' lifecycle against the fake module of the simulated board, which
// follows its power line (GPIO 116): a start that answers at once, the other model's
// silent refusal, and the power-cycle rows of the first try end to end (port missing;
// port held by another process). Sandbox: --board gpio --board modem, the fitted
// model in BOARD_MODEM_MODEL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "air720u/air720u.h"
#include "air720u/internal.h"
#include "common/app_log.h"
#include "common/child.h"
#include "ec200u/ec200u.h"
#include "ec200u/internal.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kDevice[] = "/dev/ttyUSB0";
constexpr char kPowerLine[] = "/sys/class/gpio/gpio116/value";

struct Package {
    const char* model;  // BOARD_MODEM_MODEL
    const char* tag;
    bool (*init)(bool);
    void (*exit)();
    std::string (*imei)();
};
const Package kAir720U = {"air720u", "Air720U", air720u::ModuleInit, air720u::ModuleExit, air720u::GetIMEI};
const Package kEC200U = {"ec200u", "EC200U", ec200u::ModuleInit, ec200u::ModuleExit, ec200u::GetIMEI};

bool EC200UFitted() {
    const char* m = getenv("BOARD_MODEM_MODEL");
    return m && std::string(m) == "ec200u";
}
const Package& Fitted() { return EC200UFitted() ? kEC200U : kAir720U; }
const Package& NotFitted() { return EC200UFitted() ? kAir720U : kEC200U; }

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!cond()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool PortPresent() {
    struct stat st {};
    return stat(kDevice, &st) == 0;
}

std::string PowerEvents() { return testutil::ReadFile(getenv("BOARD_MODEM_EVENTS")); }

class ModuleOnBoard : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(getenv("BOARD_MODEM_EVENTS"), nullptr) << "run inside sandbox-run --board gpio --board modem";
        applog::Start();
    }
    void SetUp() override {
        applog::Clear();
        ASSERT_TRUE(WaitFor(PortPresent, 10s)) << "the module is not there";
    }
    void TearDown() override {
        kAir720U.exit();
        kEC200U.exit();
    }
    // The lifecycle's own lines (the driver below it has its English records).
    std::vector<applog::Record> Lines(const Package& p) {
        std::vector<applog::Record> out;
        for (const char* text : {"] 错误: ", "] 模块IMEI: ", "] SIM卡状态: ", "] 模块RSSI: ", "] SIM卡ICCID: "}) {
            for (auto& r : applog::Find(std::string("[") + p.tag + text)) out.push_back(r);
        }
        return out;
    }
};

TEST_F(ModuleOnBoard, StartsAtOnceWhenTheModuleAnswers) {
    const Package& p = Fitted();
    const auto t0 = Clock::now();
    ASSERT_TRUE(p.init(false)) << applog::Dump();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("[ FIGURE ] %s ModuleInit against a module that answers at once: %.0f ms\n", p.tag, ms);
    EXPECT_EQ(p.imei(), "866123456789012");
    const std::string t = std::string("[") + p.tag + "]";
    EXPECT_EQ(applog::Find(t + " 模块IMEI: 866123456789012", "info").size(), 1u);
    EXPECT_EQ(applog::Find(t + " SIM卡状态: true", "info").size(), 1u);
    EXPECT_EQ(applog::Find(t + " 模块RSSI: 23", "info").size(), 1u);
    EXPECT_EQ(applog::Find(t + " SIM卡ICCID: 8986032104571", "info").size(), 1u);
    EXPECT_EQ(PowerEvents().find("off"), std::string::npos) << "no power cycle";
    p.exit();
    EXPECT_EQ(p.imei(), "");
}

TEST_F(ModuleOnBoard, OtherModelIsRefusedSilentlyWithoutAPowerCycle) {
    const Package& p = NotFitted();
    const std::string before = PowerEvents();
    EXPECT_FALSE(p.init(false));
    EXPECT_TRUE(Lines(p).empty()) << applog::Dump();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(PowerEvents(), before);
    EXPECT_EQ(p.imei(), "");
    // The fitted package still opens the port afterwards.
    EXPECT_TRUE(Fitted().init(false)) << applog::Dump();
}

// The module is off when the start begins: a power cycle, then tries 5 s apart
// until the port is back (about 1 s after the line went low).
TEST_F(ModuleOnBoard, MissingPortIsPowerCycledAndWaitedFor) {
    const Package& p = Fitted();
    testutil::WriteFile(kPowerLine, "1");
    ASSERT_TRUE(WaitFor([] { return !PortPresent(); }, 5s));
    const auto t0 = Clock::now();
    ASSERT_TRUE(p.init(false)) << applog::Dump();
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, 10s);  // the 5 s pulse and the 5 s pause
    EXPECT_LT(took, 25s);
    EXPECT_EQ(p.imei(), "866123456789012");
    EXPECT_TRUE(applog::Find("错误").empty()) << applog::Dump();
    EXPECT_EQ(testutil::ReadFile(kPowerLine), "0");
}

// Another process holds the port (its lock): it gets SIGTERM, the module is power
// cycled, and the start succeeds on the module's new terminal.
TEST_F(ModuleOnBoard, HeldPortIsFreedAndPowerCycled) {
    const Package& p = Fitted();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(kDevice, O_RDWR | O_NOCTTY);
        const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        (void)!write(ready[1], locked ? "1" : "0", 1);
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, '1') << "the holder could not lock the port";
    const std::string before = PowerEvents();

    ASSERT_TRUE(p.init(false)) << applog::Dump();
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    const std::string events = PowerEvents().substr(before.size());
    EXPECT_EQ(events.rfind("off\n", 0), 0u) << events;  // the power cycle, then a new terminal
    EXPECT_NE(events.find("/dev/pts/"), std::string::npos) << events;
    EXPECT_EQ(p.imei(), "866123456789012");
}

}  // namespace
