// The fake-modem program as the simulated board runs it: script rules, the link it
// makes, and a clean stop on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/emulation.h"

namespace {

// Whatever arrives within `ms`; with `untilNewline`, stops at the first line end.
std::string ReadFor(int fd, int ms, bool untilNewline = false) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && !(untilNewline && !out.empty() && out.back() == '\n')) {
        fd_set rs;
        FD_ZERO(&rs);
        FD_SET(fd, &rs);
        timeval tv{0, 5000};
        if (select(fd + 1, &rs, nullptr, nullptr, &tv) > 0) {
            char buf[256];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    return out;
}

// Reads until `needle` has arrived or `ms` have passed.
std::string ReadUntil(int fd, const std::string& needle, int ms) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) out += ReadFor(fd, 20);
    return out;
}

TEST(FakeModemProgram, AnswersFromItsScriptAndStopsCleanly) {
    char dir[] = "/tmp/fake-modem-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/rules", link = std::string(dir) + "/ttyUSB0";
    std::ofstream(script) << "# test rules\n"
                             "reply AT+CSQ :: \\r\\n+CSQ: 7,99\\r\\n\\r\\nOK\\r\\n\n"
                             "silent AT+CGSN\n"
                             "default :: \\r\\n+CME ERROR: 4\\r\\n\n"
                             "unsolicited 4000 :: \\r\\nRDY\\r\\n\n";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::vector<std::string> argv =
        testutil::ProgramArgv({FAKE_MODEM_BIN, "--model", "ec200u", "--script", script, "--link", link});
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    // Ends the program when a check below gives up early: it would hold the test's
    // output open until ctest's time-out.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    // The pty's name once it is up: at once natively, seconds under a loaded emulator.
    std::string pty = ReadFor(out[0], 30000, true);
    ASSERT_FALSE(pty.empty());
    pty.pop_back();  // newline
    char target[128] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(pty, target);

    int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    // Each answer is read up to its last line (generous time for a loaded machine),
    // then a short while more to see that nothing follows it.
    auto ask = [&](const std::string& cmd, const std::string& last) {
        EXPECT_EQ(write(fd, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
        std::string got = last.empty() ? std::string() : ReadUntil(fd, last, 3000);
        return got + ReadFor(fd, 100);
    };
    EXPECT_EQ(ask("AT+CSQ\r", "OK\r\n"), "\r\n+CSQ: 7,99\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT+CGMM\r", "OK\r\n"), "\r\nEC200U\r\n\r\nOK\r\n");  // the model's own dialogue
    EXPECT_EQ(ask("AT+CGSN\r", ""), "");
    EXPECT_EQ(ask("AT+NOPE\r", "ERROR: 4\r\n"), "\r\n+CME ERROR: 4\r\n");
    EXPECT_EQ(ReadUntil(fd, "RDY\r\n", 8000), "\r\nRDY\r\n");
    close(fd);

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    reaper.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(access(link.c_str(), F_OK), -1);  // the link goes with it
    close(out[0]);
    unlink(script.c_str());
    rmdir(dir);
}

}  // namespace
