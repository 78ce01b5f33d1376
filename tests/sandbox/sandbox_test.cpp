// What a command finds inside tests/sandbox/sandbox-run: no right to set the clock or
// load modules (whoever started the runner), the machine's kernel settings and
// devices read-only while the sandbox's own network settings stay writable, and the
// fake `date` that records its calls and the moment of each.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "common/child.h"

namespace {

class Sandbox : public testing::Test {
protected:
    // Every test is skipped unless SANDBOX_DIR is set in the environment.
    void SetUp() override {
        if (std::getenv("SANDBOX_DIR") == nullptr)
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox-run";
    }
};

// Each capability set comes as two 32-bit words: capability N is bit N % 32 of word N / 32, so
// CAP_SYS_TIME (25) is bit 25 of word 0.
bool HeldIn(const __user_cap_data_struct (&data)[2], int cap, __u32 __user_cap_data_struct::*set) {
    return (data[cap / 32].*set >> (cap % 32)) & 1u;
}

TEST_F(Sandbox, ClockAndModuleRightsAreDropped) {
    // Version 3 with pid 0 asks for the calling thread's sets and fills the two-element array.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    for (int cap : {CAP_SYS_TIME, CAP_SYS_MODULE}) {
        SCOPED_TRACE(cap);
        EXPECT_FALSE(HeldIn(data, cap, &__user_cap_data_struct::effective));
        EXPECT_FALSE(HeldIn(data, cap, &__user_cap_data_struct::permitted));
        EXPECT_FALSE(HeldIn(data, cap, &__user_cap_data_struct::inheritable));
        // PR_CAPBSET_READ returns 0 when the capability is out of the bounding set, so a program
        // started later cannot gain it back either.
        EXPECT_EQ(prctl(PR_CAPBSET_READ, cap, 0, 0, 0), 0) << "still in the bounding set";
    }
    // CAP_SYS_ADMIN must still be effective, so only the clock and module rights are gone.
    EXPECT_TRUE(HeldIn(data, CAP_SYS_ADMIN, &__user_cap_data_struct::effective)) << "the rest stays";
    // Only with the right gone for certain: setting the clock to what it says is refused.
    if (!HeldIn(data, CAP_SYS_TIME, &__user_cap_data_struct::effective)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        errno = 0;
        // Setting the clock to the time just read would leave it unchanged even if the call were
        // allowed.
        EXPECT_EQ(clock_settime(CLOCK_REALTIME, &now), -1);
        EXPECT_EQ(errno, EPERM);
    }
}

bool Writable(const std::string& path) {
    // Only opens for writing and closes again, writing nothing; on failure errno is left for the
    // caller to check.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

TEST_F(Sandbox, MachineSettingsAreReadOnlyAndTheNetworkOnesNot) {
    struct Case {
        const char* path;
        bool writable;
    } cases[] = {
        {"/proc/sys/kernel/hostname", false},
        {"/proc/sys/vm/drop_caches", false},
        {"/sys/module/usbcore/parameters/usbfs_memory_mb", false},
        {"/sys/devices/system/cpu/cpu0/online", false},
        {"/proc/sys/net/ipv4/ip_forward", true},        // this network namespace's
        {"/sys/devices/virtual/net/lo/ifalias", true},  // the sandbox's own loopback
    };
    for (const auto& c : cases) {
        // Paths this kernel does not provide are skipped rather than counted as failures.
        if (access(c.path, F_OK) != 0) continue;  // not on every kernel
        SCOPED_TRACE(c.path);
        errno = 0;
        EXPECT_EQ(Writable(c.path), c.writable) << std::strerror(errno);
        if (!c.writable) {
            // EROFS shows the refusal comes from a read-only mount, not from file permissions.
            EXPECT_EQ(errno, EROFS);
        }
    }
}

// The lines a file gained since `from` bytes.
std::string Since(const char* path, size_t from) {
    const std::string all = testutil::ReadFile(path);
    // Empty when the file has not grown past `from` bytes.
    return all.size() > from ? all.substr(from) : "";
}

TEST_F(Sandbox, FakeDateRecordsEachCallAndItsMoment) {
    const char* logPath = std::getenv("SANDBOX_DATE_LOG");
    const char* callsPath = std::getenv("SANDBOX_DATE_CALLS");
    ASSERT_NE(logPath, nullptr);
    ASSERT_NE(callsPath, nullptr);
    // The current sizes are taken first so only lines written by this test's two calls are
    // checked, whatever earlier runs left.
    const size_t logFrom = testutil::ReadFile(logPath).size();
    const size_t callsFrom = testutil::ReadFile(callsPath).size();
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    const auto set = testutil::Run({"/bin/sh", "-c", "date -s '2030-01-01 00:00:00'"});
    const auto show = testutil::Run({"/bin/sh", "-c", "date +%Y"});
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_EQ(set.status, 0);
    // The fake date records the set without changing the clock, so the year read back is not 2030.
    EXPECT_NE(show.out, "2030\n") << "the clock was never set";

    // One log line per call holds its arguments joined by spaces, with the shell's quotes gone.
    EXPECT_EQ(Since(logPath, logFrom), "-s 2030-01-01 00:00:00\n+%Y\n");

    std::istringstream calls(Since(callsPath, callsFrom));
    std::string line;
    // A calls line is seconds, a dot, nine digits of nanoseconds, a tab, then the arguments.
    const std::regex form(R"(^([0-9]+)\.([0-9]{9})\t(.*)$)");
    const char* args[] = {"-s 2030-01-01 00:00:00", "+%Y"};
    double last = 0;
    for (const char* want : args) {
        ASSERT_TRUE(std::getline(calls, line));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        EXPECT_EQ(m[3].str(), want);
        const double at = std::stod(m[1].str() + "." + m[2].str());
        // Each moment must lie between the clock readings taken around the two calls, with one
        // microsecond of slack for rounding in the double, and must not come before the one before
        // it.
        EXPECT_GE(at, before.tv_sec + before.tv_nsec / 1e9 - 1e-6);
        EXPECT_LE(at, after.tv_sec + after.tv_nsec / 1e9 + 1e-6);
        EXPECT_GE(at, last);
        last = at;
    }
    // Exactly two calls must be recorded, no more.
    EXPECT_FALSE(std::getline(calls, line)) << line;
}

}  // namespace
