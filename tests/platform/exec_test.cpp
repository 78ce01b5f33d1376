// Running programs: exit status and start failures in words, the output modes, the
// deadline, what the child inherits, and a descendant that keeps the pipes open.
#include "platform/exec.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "common/child.h"
#include "common/emulation.h"
#include "common/late.h"

namespace {

using platform::Output;
using platform::RunOptions;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::HasSubstr;

std::string errorOf(const platform::RunResult& r) { return r.status ? "" : r.status.error().Message(); }

TEST(Run, StatusAndStartFailureInWords) {
    struct Case {
        std::vector<std::string> argv;
        std::string error;
    } cases[] = {
        {{"true"}, ""},
        {{"sh", "-c", "exit 3"}, "exit status 3"},
        {{"sh", "-c", "kill -TERM $$"}, "signal: terminated"},
        {{"no-such-program-rtu"}, "exec: \"no-such-program-rtu\": executable file not found in $PATH"},
        {{"/no/such/dir/prog"}, "fork/exec /no/such/dir/prog: No such file or directory"},
        {{}, "exec: no program given"},
    };
    for (const auto& c : cases) {
        // posix_spawn hears of a failed exec from its vfork child through shared
        // memory; user-mode emulation runs vfork as a plain fork, so there the failure
        // only shows as the child's status 127.
        const bool execFailure =
            !c.argv.empty() && (c.error.starts_with("exec: ") || c.error.starts_with("fork/exec "));
        if (execFailure && testutil::Emulated()) {
            std::printf("[ SKIPPED  ] start failure of %s: not seen under emulation\n",
                        c.argv.back().c_str());
            continue;
        }
        auto r = platform::Run(c.argv, {Output::Collect});
        EXPECT_EQ(errorOf(r), c.error) << (c.argv.empty() ? "(none)" : c.argv.back());
    }
}

TEST(Run, CollectKeepsBothStreamsInTheirOrder) {
    auto r =
        platform::Run({"sh", "-c", "echo one; echo two >&2; echo three; printf tail >&2"}, {Output::Collect});
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.output, "one\ntwo\nthree\ntail");
}

TEST(Run, OutputOfAFailingProgramIsStillCollected) {
    auto r = platform::Run({"sh", "-c", "echo 'bad date'; exit 1"}, {Output::Collect});
    EXPECT_EQ(errorOf(r), "exit status 1");
    EXPECT_EQ(r.output, "bad date\n");
}

TEST(Run, CollectStdoutDropsStandardError) {
    auto r = platform::Run({"sh", "-c", "echo 11 22; echo noise >&2; echo 33"}, {Output::CollectStdout});
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.output, "11 22\n33\n");
}

TEST(Run, DiscardGivesOnlyTheStatus) {
    auto r = platform::Run({"sh", "-c", "echo out; echo err >&2; exit 2"}, {Output::Discard});
    EXPECT_EQ(errorOf(r), "exit status 2");
    EXPECT_EQ(r.output, "");
}

TEST(Run, CollectedOutputIsBounded) {
    auto r = platform::Run({"sh", "-c", "head -c 3000000 /dev/zero"}, {Output::Collect});
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.output.size(), 1024u * 1024u);
}

// Killed at the deadline: never before it, and below it and a tenth more in the
// quickest of up to three runs (a loaded machine holds the waiting caller back now and
// then, not in every run).
TEST(Run, DeadlineKillsTheProgram) {
    // The shell is given time to print first: a loaded machine may take hundreds of
    // milliseconds to start it, and under emulation starting a program (a copy of the
    // emulator) alone can take 300 ms.
    const milliseconds deadline = testutil::Emulated() ? milliseconds(1500) : milliseconds(1000);
    const milliseconds tenPercentLater = deadline * 11 / 10;
    const auto quickest = testutil::QuickestWithin(3, tenPercentLater, [&]() -> steady_clock::duration {
        const auto start = steady_clock::now();
        const auto r =
            platform::Run({"sh", "-c", "echo started; exec sleep 30"}, {Output::Collect, deadline});
        const auto took = steady_clock::now() - start;
        EXPECT_EQ(errorOf(r), "signal: killed");
        EXPECT_EQ(r.output, "started\n");
        EXPECT_GE(took, deadline);
        return took;
    });
    EXPECT_LT(quickest, tenPercentLater);
}

TEST(Run, ProgramEndingBeforeTheDeadlineIsNotKilled) {
    auto r = platform::Run({"sh", "-c", "sleep 0.1; echo ok"}, {Output::Collect, milliseconds(5000)});
    EXPECT_TRUE(r.status) << errorOf(r);
    EXPECT_EQ(r.output, "ok\n");
}

// udhcpc -b leaves a client in the background that keeps the pipes open: the run
// ends with the program itself, not with the last writer.
TEST(Run, BackgroundDescendantDoesNotHoldTheCaller) {
    for (Output mode : {Output::Collect, Output::Log, Output::CollectStdout}) {
        auto start = steady_clock::now();
        auto r = platform::Run({"sh", "-c", "sleep 20 & echo forked"}, {mode});
        EXPECT_TRUE(r.status);
        EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
        if (mode != Output::Log) {
            EXPECT_EQ(r.output, "forked\n");
        }
    }
}

// The service blocks its exit signals and ignores SIGPIPE; a program it starts (a
// DHCP client living on in the background) must start with neither, and with no
// descriptor of the service.
TEST(Run, ChildStartsWithDefaultSignalsAndNoInheritedDescriptors) {
    testutil::TempDir dir;
    int leaked = ::open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC
    ASSERT_GE(leaked, 3);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    struct sigaction ign {
    }, oldPipe{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &oldPipe);

    auto status = platform::Run({"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}, {Output::Collect});
    auto fd = platform::Run({"test", "-e", "/proc/self/fd/" + std::to_string(leaked)}, {Output::Collect});

    sigaction(SIGPIPE, &oldPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(leaked);
    ASSERT_TRUE(status.status);
    unsigned long long blocked = 0, ignored = 0;
    ASSERT_EQ(std::sscanf(status.output.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
        << status.output;
    EXPECT_EQ(blocked, 0u);
    // From 32 on are the C library's own signals, which it keeps ignored in its children.
    EXPECT_EQ(ignored & 0x7fffffffu, 0u);
    EXPECT_EQ(errorOf(fd), "exit status 1") << "descriptor " << leaked << " reached the child";
}

TEST(Run, StandardInputIsEmpty) {
    auto r = platform::Run({"sh", "-c", "cat; echo end"}, {Output::Collect, milliseconds(5000)});
    ASSERT_TRUE(r.status) << errorOf(r);
    EXPECT_EQ(r.output, "end\n");
}

// Log mode: every line one record, standard output at debug, standard error at error,
// a last line without its newline included. The records go to standard output.
TEST(Run, LogForwardsEveryLineAtItsLevel) {
    testutil::TempDir dir;
    const std::string capture = dir / "records";
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    int out = ::open(capture.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    auto r = platform::Run(
        {"sh", "-c", "echo 'link up'; echo 'RTNETLINK answers: denied' >&2; printf 'no newline'"},
        {Output::Log});
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(out);
    ASSERT_TRUE(r.status);
    std::vector<std::string> lines;
    std::istringstream in(testutil::ReadFile(capture));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u);
    const char* want[][2] = {
        {"[debug]", ": link up"}, {"[error]", ": RTNETLINK answers: denied"}, {"[debug]", ": no newline"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_THAT(lines[i], HasSubstr(want[i][0]));
        EXPECT_THAT(lines[i], testing::EndsWith(want[i][1]));
        // The records name the statement that ran the program.
        EXPECT_THAT(lines[i], HasSubstr("(exec_test.cpp:"));
    }
}

}  // namespace
