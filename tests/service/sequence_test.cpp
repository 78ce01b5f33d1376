// The device start-up and shut-down sequence of the entry file, with stand-ins for the
// packages it calls: the order of the steps, what each is given, when the IMEI writer
// starts and how it asks, and the shut-down's order. Each stand-in notes its call with
// the moment it came (the monotonic clock); the IMEI file is written under the
// sandbox's /var overlay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "air530z/air530z.h"
#include "baseapp/instance_internal.h"
#include "camera/camera.h"
#include "common/child.h"
#include "netmgrd/netmgrd.h"
#include "netmgrd/service.h"

// The entry file's sequence (main.cpp, built here with its main renamed).
bool deviceStartUp();
void deviceShutDown();
void writeDeviceIMEI();

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ElementsAre;

constexpr char kImeiPath[] = "/var/device_imei.txt";
constexpr char kImei[] = "866123456789012";

struct Call {
    std::string what;
    Clock::time_point at;
};

// What the stand-ins answer and what they saw. Never destroyed: a writer thread that
// a failed case leaves behind may still ask.
struct Devices {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<Call> calls;
    bool modemFound = true;
    bool cameraStarts = true;
    std::chrono::milliseconds waitAllOKTakes{300};
    // GetIMEI's answers in turn; the last one stays.
    std::deque<std::string> imeiAnswers;

    void Note(const std::string& what) {
        std::lock_guard lk(mu);
        calls.push_back({what, Clock::now()});
        changed.notify_all();
    }
    std::vector<Call> Calls() {
        std::lock_guard lk(mu);
        return calls;
    }
    // Waits until some call is `what`.
    bool WaitFor(const std::string& what, std::chrono::milliseconds timeout) {
        std::unique_lock lk(mu);
        return changed.wait_for(lk, timeout, [&] {
            return std::any_of(calls.begin(), calls.end(), [&](const Call& c) { return c.what == what; });
        });
    }
};
Devices& devices = *new Devices;

}  // namespace

namespace air530z {
void ModuleInit() { devices.Note("gnss-init"); }
void ModuleExit() { devices.Note("gnss-exit"); }
}  // namespace air530z

namespace netmgrd {
bool ModemInit() {
    devices.Note("modem-init");
    return devices.modemFound;
}
void ModemExit() { devices.Note("modem-exit"); }
void ModuleInit() { devices.Note("netmgrd-start"); }
bool WaitAllOK(std::chrono::milliseconds timeout) {
    devices.Note("wait-all-ok " + std::to_string(timeout.count()));
    std::this_thread::sleep_for(devices.waitAllOKTakes);
    devices.Note("wait-all-ok returns");
    return false;
}
std::string GetIMEI() {
    devices.Note("imei");
    std::lock_guard lk(devices.mu);
    const std::string answer = devices.imeiAnswers.front();
    if (devices.imeiAnswers.size() > 1) devices.imeiAnswers.pop_front();
    return answer;
}
}  // namespace netmgrd

namespace camera {
bool ModuleInit(bool enableGige, const std::string& eth1CIDR, const std::string& cameraCIDR) {
    devices.Note("camera " + std::string(enableGige ? "true " : "false ") + eth1CIDR + " " + cameraCIDR);
    // The writer runs beside the camera's start: its first ask comes before this returns.
    (void)devices.WaitFor("imei", 2s);
    devices.Note("camera returns");
    return devices.cameraStarts;
}
}  // namespace camera

namespace {

std::vector<std::string> Names(const std::vector<Call>& calls, bool withImei = false) {
    std::vector<std::string> out;
    for (const Call& c : calls) {
        if (withImei || c.what != "imei") out.push_back(c.what);
    }
    return out;
}

Clock::time_point FirstAt(const std::vector<Call>& calls, const std::string& what) {
    for (const Call& c : calls) {
        if (c.what == what) return c.at;
    }
    ADD_FAILURE() << "no call " << what;
    return Clock::time_point::max();
}

std::vector<Clock::time_point> IMEIAsks() {
    std::vector<Clock::time_point> out;
    for (const Call& c : devices.Calls()) {
        if (c.what == "imei") out.push_back(c.at);
    }
    return out;
}

// The pauses between the writer's asks, as the stand-in facade saw them come: never
// under 100 ms (a "not before" bound), and the quickest of them not a tenth longer (a
// loaded machine oversleeps now and then, not every time).
void ExpectAskedEvery100ms(const std::vector<Clock::time_point>& asks) {
    ASSERT_GE(asks.size(), 5u);
    std::vector<double> gaps;
    for (size_t i = 1; i < asks.size(); ++i) {
        gaps.push_back(std::chrono::duration<double>(asks[i] - asks[i - 1]).count());
        EXPECT_GE(gaps.back(), 0.1) << "ask " << i;
    }
    EXPECT_LT(*std::min_element(gaps.begin(), gaps.end()), 0.11) << "the quickest pause";
}

bool WaitFile(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (testutil::ReadFile(kImeiPath) != text) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class DeviceSequence : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("SANDBOX_DIR"), nullptr) << "runs inside tests/sandbox/sandbox-run --overlay /var";
        unlink(kImeiPath);
        std::lock_guard lk(devices.mu);
        devices.calls.clear();
        devices.modemFound = true;
        devices.cameraStarts = true;
        devices.imeiAnswers = {std::string(" ") + kImei + " \n"};
    }
};

TEST_F(DeviceSequence, StartsTheDevicesInOrderAndTheIMEIWriterOnceTheWaitIsOver) {
    ASSERT_TRUE(deviceStartUp());
    ASSERT_TRUE(WaitFile(std::string(kImei) + "\n", 5s)) << testutil::ReadFile(kImeiPath);
    const std::vector<Call> calls = devices.Calls();
    EXPECT_THAT(Names(calls), ElementsAre("gnss-init", "modem-init", "netmgrd-start", "wait-all-ok 10000",
                                          "wait-all-ok returns",
                                          "camera true 192.168.100.123/24 192.168.100.100/24", "camera returns"));
    // Not during the wait; started before the camera's start, which it runs beside.
    EXPECT_GE(FirstAt(calls, "imei"), FirstAt(calls, "wait-all-ok returns"));
    EXPECT_LT(FirstAt(calls, "imei"), FirstAt(calls, "camera returns"));
    EXPECT_EQ(IMEIAsks().size(), 1u) << "the first answer holds the IMEI";
}

TEST_F(DeviceSequence, NoModemEndsTheStartThere) {
    devices.modemFound = false;
    EXPECT_FALSE(deviceStartUp());
    std::this_thread::sleep_for(200ms);  // a writer, had one been started, asks at once
    EXPECT_THAT(Names(devices.Calls(), true), ElementsAre("gnss-init", "modem-init"));
    EXPECT_FALSE(testutil::Exists(kImeiPath));
}

TEST_F(DeviceSequence, AFailedCameraStartFailsTheStart) {
    devices.cameraStarts = false;
    EXPECT_FALSE(deviceStartUp());
    EXPECT_TRUE(WaitFile(std::string(kImei) + "\n", 5s));
}

TEST_F(DeviceSequence, ShutDownClosesTheModemThenTheReceiver) {
    deviceShutDown();
    EXPECT_THAT(Names(devices.Calls(), true), ElementsAre("modem-exit", "gnss-exit"));
}

// A facade without an IMEI yet answers "" (a modem being re-activated) or the text for
// no modem type: the writer asks again after 100 ms until it has one, and writes it
// once, trimmed.
TEST_F(DeviceSequence, TheIMEIWriterAsksAgainEvery100msUntilItHasOne) {
    {
        std::lock_guard lk(devices.mu);
        devices.imeiAnswers = {"", netmgrd::kUnknownModemType, "", "", "", "", "", "", "",
                               std::string("\t") + kImei + "\r\n"};
    }
    std::thread writer(writeDeviceIMEI);
    writer.join();
    EXPECT_EQ(testutil::ReadFile(kImeiPath), std::string(kImei) + "\n");
    const std::vector<Clock::time_point> asks = IMEIAsks();
    EXPECT_EQ(asks.size(), 10u);
    ExpectAskedEvery100ms(asks);
}

}  // namespace

// Runs alone (its own ctest entry): the exit flag, once set, stays set.
TEST(IMEIWriterAtExit, StopsAskingOnceTheExitFlagIsSet) {
    ASSERT_NE(std::getenv("SANDBOX_DIR"), nullptr) << "runs inside tests/sandbox/sandbox-run --overlay /var";
    unlink(kImeiPath);
    {
        std::lock_guard lk(devices.mu);
        devices.calls.clear();
        devices.imeiAnswers = {""};
    }
    // Outlives a writer that does not end (then left behind, and the case fails).
    struct End {
        std::mutex mu;
        std::condition_variable cv;
        bool ended = false;
    };
    End* end = new End;
    std::thread writer([end] {
        writeDeviceIMEI();
        std::lock_guard lk(end->mu);
        end->ended = true;
        end->cv.notify_all();
    });
    std::this_thread::sleep_for(650ms);
    const Clock::time_point exitAt = Clock::now();
    baseapp::MarkExit();
    std::unique_lock lk(end->mu);
    const bool endedInTime = end->cv.wait_for(lk, 3s, [end] { return end->ended; });
    lk.unlock();
    if (!endedInTime) {
        writer.detach();
        FAIL() << "the writer goes on asking after the exit flag was set";
    }
    writer.join();
    delete end;
    const std::vector<Clock::time_point> asks = IMEIAsks();
    ExpectAskedEvery100ms(asks);
    EXPECT_LE(std::count_if(asks.begin(), asks.end(), [&](Clock::time_point t) { return t > exitAt; }), 1)
        << "at most the ask after the pause in progress";
    EXPECT_FALSE(testutil::Exists(kImeiPath));
}
