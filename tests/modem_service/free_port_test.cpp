// Freeing the AT port: every other process that holds /dev/ttyUSB0 gets one SIGTERM,
// whether it holds it through several descriptors or only in a thread with a
// descriptor table of its own; this process and bystanders get nothing. Sandbox:
// --board dev (a writable /dev; here /dev/ttyUSB0 is a plain file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "air720u/eth2net.h"
#include "ec200u/usb0net.h"

namespace {

constexpr char kDevice[] = "/dev/ttyUSB0";

int g_report = -1;  // in a holder: where each SIGTERM is reported

void CountTerm(int) { (void)!write(g_report, "T", 1); }

enum class Hold { TwoDescriptorsTwoThreads, OwnTableThread, OtherFile };

void* OpenInOwnTable(void* arg) {
    // A descriptor table of this thread alone: the device shows only under task/TID/fd.
    unshare(CLONE_FILES);
    (void)open(kDevice, O_RDONLY);
    (void)!write(*static_cast<int*>(arg), "R", 1);
    for (;;) pause();
    return nullptr;
}

void* Idle(void*) {
    for (;;) pause();
    return nullptr;
}

// A child that holds the device as `how` says, survives SIGTERM and reports each one.
struct Holder {
    pid_t pid = -1;
    int reports = -1;

    explicit Holder(Hold how) {
        int ready[2], rep[2];
        if (pipe(ready) != 0 || pipe(rep) != 0) std::abort();
        pid = fork();
        if (pid == 0) {
            g_report = rep[1];
            signal(SIGTERM, CountTerm);
            pthread_t t;
            if (how == Hold::TwoDescriptorsTwoThreads) {
                (void)open(kDevice, O_RDONLY);
                (void)open(kDevice, O_RDWR);
                pthread_create(&t, nullptr, Idle, nullptr);
                (void)!write(ready[1], "R", 1);
            } else if (how == Hold::OwnTableThread) {
                pthread_create(&t, nullptr, OpenInOwnTable, &ready[1]);
            } else {
                (void)open("/dev/null", O_RDONLY);
                (void)open("/dev/ttyUSB0.old", O_RDONLY | O_CREAT, 0600);
                (void)!write(ready[1], "R", 1);
            }
            for (;;) pause();
        }
        close(rep[1]);
        reports = rep[0];
        char c;
        if (read(ready[0], &c, 1) != 1) std::abort();
        close(ready[0]);
        close(ready[1]);
    }
    ~Holder() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(reports);
    }
    // SIGTERMs reported within `ms`.
    int Terms(int ms) {
        int n = 0;
        pollfd p{reports, POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            char buf[16];
            const ssize_t r = read(reports, buf, sizeof buf);
            if (r <= 0) break;
            n += static_cast<int>(r);
        }
        return n;
    }
};

class FreePort : public testing::TestWithParam<modem::FreedDevice (*)()> {
protected:
    void SetUp() override {
        ASSERT_STREQ(getenv("BOARD_DEV_OVERLAY"), "1") << "run inside sandbox-run --board dev";
        unlink(kDevice);
        const int fd = open(kDevice, O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
};

TEST_P(FreePort, EachHolderOnceNeverThisProcess) {
    Holder twice(Hold::TwoDescriptorsTwoThreads);
    Holder threadOnly(Hold::OwnTableThread);
    Holder bystander(Hold::OtherFile);
    const int own = open(kDevice, O_RDONLY);  // finding this one must not end the test
    ASSERT_GE(own, 0);

    const modem::FreedDevice freed = GetParam()();
    EXPECT_TRUE(freed.walk.has_value());
    std::vector<pid_t> pids = freed.pids;
    std::sort(pids.begin(), pids.end());
    std::vector<pid_t> expected = {twice.pid, threadOnly.pid};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pids, expected);
    EXPECT_EQ(twice.Terms(300), 1);
    EXPECT_EQ(threadOnly.Terms(300), 1);
    EXPECT_EQ(bystander.Terms(100), 0);
    close(own);
}

TEST_P(FreePort, NobodyHoldingMeansNothingSignalled) {
    Holder bystander(Hold::OtherFile);
    const modem::FreedDevice freed = GetParam()();
    EXPECT_TRUE(freed.walk.has_value());
    EXPECT_TRUE(freed.pids.empty());
    EXPECT_EQ(bystander.Terms(100), 0);
}

INSTANTIATE_TEST_SUITE_P(BothPackages, FreePort, testing::Values(air720u::freeTTYUSB0, ec200u::freeTTYUSB0));

}  // namespace
