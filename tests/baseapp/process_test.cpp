// The real executable in a temporary application directory, inside the sandbox
// (its own /etc and /var overlays, PID and network namespaces).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "common/child.h"
#include "common/emulation.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// start() and several tests wait for this text on standard output before signalling the service;
// it comes in an info record, and the one-shot commands never print it.
const std::string kBanner = "程序开始运行...";

// The exact bytes -install boot must leave in /etc/rc.local; tests compare the whole file, so a
// change to the script text has to be made here too.
const char* const kBootScript =
    "#!/bin/sh -e\n#\n# rc.local\n#\n# This script is executed at the end of each multiuser runlevel.\n"
    "# Make sure that the script will \"exit 0\" on success or any other\n# value on error.\n#\n"
    "# In order to enable or disable this script just change the execution\n# bits.\n#\n"
    "# By default this script does nothing.\n\n#设置系统主频\n"
    "echo userspace > /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor\n"
    "echo 528000 > /sys/devices/system/cpu/cpu0/cpufreq/scaling_setspeed\n\n"
    "#设置一秒落盘(是低功耗产品时, RTU数据板可能随时掉电, 长供电产品, 不需要设置)\n"
    "#echo 100 > /proc/sys/vm/dirty_writeback_centisecs\n#echo 100 > /proc/sys/vm/dirty_expire_centisecs\n\n"
    "#启动运行程序\n/home/root/kestrova/script/stop\n/home/root/kestrova/script/start\n\nexit 0\n";

// Whether the service has taken the exit signals (they are blocked in its main thread
// from then on): before that, SIGINT and SIGTERM end it at once by design. Tests whose
// service prints nothing to wait for look here before they signal it.
bool waitSubscribed(pid_t pid) { return testutil::WaitSignalsBlocked(pid, {SIGINT, SIGTERM, SIGUSR1}); }

// Files in `dir` whose names match `re`; none while `dir` does not exist yet.
int countMatching(const std::string& dir, const std::regex& re) {
    // With an error code the iterator reports a missing directory through ec instead of throwing,
    // and the loop ends with 0.
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        n += std::regex_match(it->path().filename().string(), re);
    }
    return n;
}

// A temporary application directory with the executable linked into it.
class App : public ::testing::Test {
protected:
    // The executable is linked into the fresh directory as rtubase, where the service then makes
    // its config, log and status directories; the tests write /etc and send signals, so they stop
    // unless the sandbox launcher set SANDBOX_DIR.
    void SetUp() override {
        ASSERT_EQ(symlink(RTUBASE_PATH, exe().c_str()), 0);
        ASSERT_EQ(getenv("SANDBOX_DIR") != nullptr, true) << "runs only inside tests/sandbox/sandbox-run";
    }
    std::string exe() const { return dir_ / "rtubase"; }
    std::string lockPath() const { return dir_ / "status/rtubase.lock"; }
    void config(const std::string& text) {
        fs::create_directories(dir_ / "config");
        testutil::WriteFile(dir_ / "config/config.ini", text);
    }
    // Puts the link's path first, as argv[0] of the run.
    std::vector<std::string> cmd(std::vector<std::string> args) const {
        args.insert(args.begin(), exe());
        return args;
    }
    // Starts the service and waits for its banner.
    std::unique_ptr<testutil::Child> start(std::vector<std::string> env = {}) {
        // The check is EXPECT, not ASSERT, so a service that never prints the banner is still
        // returned and its output shows in the failure.
        auto c = std::make_unique<testutil::Child>(cmd({}), dir_.Path(), env);
        EXPECT_TRUE(c->WaitForOutput(kBanner)) << c->OutSoFar();
        return c;
    }
    // Install tests share the sandbox's /etc, so they start and end by removing rc.local and every
    // rc.local.* backup left there.
    static void clearBootScripts() {
        for (const auto& e : fs::directory_iterator("/etc")) {
            if (e.path().filename().string().rfind("rc.local", 0) == 0) fs::remove(e.path());
        }
    }

    testutil::TempDir dir_;
};

// -h wins even after -v, -v wins over -install boot, and other words before or after are ignored;
// each run ends with status 0 and nothing on stderr.
TEST_F(App, HelpAndVersionBytes) {
    const std::string help = "\n-h 显示帮助提示\n-v 当前程序版本\n-install boot 设置程序开机自启动\n\n";
    const std::string version = "程序版本: 1.0.0.1 \n构建时间: 2026-01-28T09:45:40\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-h"}, help}, {{"-v"}, version}, {{"-v", "-h"}, help}, {{"-v", "-install", "boot"}, version},
        {{"word", "-v"}, version}, {{"-h", "extra", "words"}, help},
    };
    for (const auto& c : cases) {
        auto r = testutil::Run(cmd(c.args), dir_.Path());
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // One-shot commands create no directory.
    EXPECT_FALSE(testutil::Exists(dir_ / "config"));
    EXPECT_FALSE(testutil::Exists(dir_ / "log"));
}

TEST_F(App, InstallBootWritesTheScript) {
    clearBootScripts();
    // An empty word between -install and boot still selects the install.
    auto r = testutil::Run(cmd({"-install", "", "boot"}), dir_.Path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "设置开机自启动成功\n");
    EXPECT_EQ(testutil::ReadFile("/etc/rc.local"), kBootScript);
    struct stat st {};
    ASSERT_EQ(stat("/etc/rc.local", &st), 0);
    // Masking with 07777 keeps the permission and special bits, which must be exactly 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Installing takes no lock: the status directory is never created.
    EXPECT_FALSE(testutil::Exists(dir_ / "status"));

    // Again: the previous script is kept as rc.local.<YYYYMMDDhhmmss>.
    testutil::WriteFile("/etc/rc.local", "old script\n");
    chmod("/etc/rc.local", 0700);
    // A second -install followed by boot, after a first with another word, also installs.
    r = testutil::Run(cmd({"-install", "other", "-install", "boot"}), dir_.Path());
    EXPECT_EQ(r.out, "设置开机自启动成功\n");
    EXPECT_EQ(testutil::ReadFile("/etc/rc.local"), kBootScript);
    std::vector<std::string> saved;
    for (const auto& e : fs::directory_iterator("/etc")) {
        std::string n = e.path().filename();
        if (n != "rc.local" && n.rfind("rc.local", 0) == 0) saved.push_back(n);
    }
    ASSERT_EQ(saved.size(), 1u);
    // The backup name carries a 14-digit stamp that starts with 20.
    EXPECT_TRUE(std::regex_match(saved[0], std::regex(R"(rc\.local\.20\d{12})"))) << saved[0];
    EXPECT_EQ(testutil::ReadFile("/etc/" + saved[0]), "old script\n");
    clearBootScripts();
}

// The failure text, and a status that tells an installer it did not work.
TEST_F(App, InstallBootFailureIsReportedWithStatusOne) {
    clearBootScripts();
    testutil::WriteFile("/etc/rc.local", "old script\n");
    // Make the move aside fail: the names for this second and the next two minutes are
    // non-empty directories (under the emulator, beside other builds, the program once
    // reached its rename more than 4 s after the test took the time).
    std::time_t now = std::time(nullptr);
    for (int i = 0; i < 120; ++i) {
        std::time_t t = now + i;
        struct tm tmv {};
        localtime_r(&t, &tmv);
        char stamp[16];
        // The same 14-digit local-time stamp the backup names use.
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tmv);
        fs::create_directories(std::string("/etc/rc.local.") + stamp + "/keep");
    }
    auto r = testutil::Run(cmd({"-install", "boot"}), dir_.Path());
    EXPECT_TRUE(r.exited);
    // Status 1 and one line naming the failed rename and its reason; rc.local keeps its old bytes.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(设置开机自启动失败: rename /etc/rc\.local /etc/rc\.local\.\d{14}: .+\n)")))
        << r.out;
    EXPECT_EQ(testutil::ReadFile("/etc/rc.local"), "old script\n");  // nothing written
    // The blocking directories are not empty, so remove_all is used here instead of
    // clearBootScripts.
    for (const auto& e : fs::directory_iterator("/etc")) {
        if (e.path().filename().string().rfind("rc.local", 0) == 0) fs::remove_all(e.path());
    }
}

// A capitalised Boot, a word after boot, a missing value or an unknown flag selects no one-shot
// command, so each starts the service, and SIGTERM then ends it with status 0.
TEST_F(App, OtherInstallValuesStartTheService) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-install", "Boot"}, {"-install", "boot", "x"}, {"-install"}, {"-x", "y"}}) {
        auto c = std::make_unique<testutil::Child>(cmd(args), dir_.Path());
        EXPECT_TRUE(c->WaitForOutput(kBanner)) << args[0] << " " << c->OutSoFar();
        c->Signal(SIGTERM);
        auto r = c->Wait();
        EXPECT_EQ(r.status, 0);
    }
}

// Each case starts a new service in the same directory; the lock file removed at the previous exit
// lets the next one start.
TEST_F(App, StartWritesDirectoriesAndLockThenEachSignalEndsCleanly) {
    const struct {
        int sig;
        const char* name;
    } cases[] = {{SIGINT, "interrupt"}, {SIGTERM, "terminated"}, {SIGUSR1, "user defined signal 1"}};
    for (const auto& c : cases) {
        auto svc = start();
        for (const char* d : {"config", "log", "status", "var", "cam_img"}) EXPECT_TRUE(fs::is_directory(dir_ / d)) << d;
        // The lock file holds the PID as bare decimal text with nothing after it.
        EXPECT_EQ(testutil::ReadFile(lockPath()), std::to_string(svc->Pid()));
        svc->Signal(c.sig);
        auto r = svc->Wait();
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        // Each exit signal gives one record naming it, the exit message and removal of the lock
        // file, with status 0.
        EXPECT_THAT(r.out, HasSubstr(std::string("Received signal: ") + c.name + "\n"));
        EXPECT_THAT(r.out, HasSubstr("程序退出\n"));
        EXPECT_FALSE(testutil::Exists(lockPath()));
    }
}

TEST_F(App, DefaultRecordsCarryTheCallerPosition) {
    auto svc = start();
    svc->Signal(SIGTERM);
    auto r = svc->Wait();
    // With no config file the level is trace, so even the info banner record carries its main.cpp
    // position.
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d, PID: \d+\] \[info\] \(main\.cpp:\d+\): 程序版本: 1\.0\.0\.1 构建时间: 2026-01-28T09:45:40\n程序开始运行\.\.\.\n)")))
        << r.out;
}

TEST_F(App, SecondSignalDuringShutdownChangesNothing) {
    // Counts every occurrence of "Received signal: " in the output.
    auto countRecords = [](const std::string& out) {
        size_t n = 0;
        for (size_t p = out.find("Received signal: "); p != std::string::npos; p = out.find("Received signal: ", p + 1)) ++n;
        return n;
    };
    // A burst at once, and a second signal once the shut-down has begun.
    auto svc = start();
    // Three exit signals sent back to back still give one record and one clean shut-down.
    svc->Signal(SIGINT);
    svc->Signal(SIGTERM);
    svc->Signal(SIGUSR1);
    auto r = svc->Wait();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(countRecords(r.out), 1u) << r.out;

    svc = start();
    svc->Signal(SIGTERM);
    // Waiting for the first record makes sure the shut-down has begun before SIGINT is sent.
    ASSERT_TRUE(svc->WaitForOutput("Received signal: terminated"));
    svc->Signal(SIGINT);
    r = svc->Wait();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(countRecords(r.out), 1u) << r.out;
    EXPECT_THAT(r.out, HasSubstr("程序退出"));
}

TEST_F(App, SecondInstanceLeavesTheFirstAlone) {
    auto first = start();
    // Kept to show afterwards that the second run left the lock file untouched.
    const std::string pidText = testutil::ReadFile(lockPath());
    // Run returns once the second instance has ended; it finds the lock held, prints a warning and
    // an info record, and exits 0 without the banner.
    auto second = testutil::Run(cmd({}), dir_.Path());
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(second.status, 0);
    EXPECT_THAT(second.out, HasSubstr("[warning] (instance.cpp:"));
    EXPECT_THAT(second.out, HasSubstr("): Another instance is already running!\n"));
    EXPECT_THAT(second.out, HasSubstr("): Exited\n"));
    EXPECT_THAT(second.out, Not(HasSubstr(kBanner)));
    EXPECT_EQ(testutil::ReadFile(lockPath()), pidText);
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait().status, 0);
}

// [Log] as the real executable reads it, seen through a second instance's two
// records ("Another instance is already running!" at warn, "Exited" at info).
TEST_F(App, LogSectionCasesSeenThroughASecondInstance) {
    // The first instance holds the lock for the whole loop, so every run below is a second
    // instance printing only its two records.
    auto first = start();
    const std::string head = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d, PID: \d+\] )";
    const std::string warnPos = head + R"(\[warning\] \(instance\.cpp:\d+\): Another instance is already running!\n)";
    const std::string infoPos = head + R"(\[info\] \(instance\.cpp:\d+\): Exited\n)";
    const std::string warn = head + R"(\[warning\]: Another instance is already running!\n)";
    const std::string info = head + R"(\[info\]: Exited\n)";
    // With no file, a non-INI file or a lower-case section or key, the defaults apply: trace with
    // positions, console only. Level=error hides both records, WARN hides the info one, unknown
    // words give info. Target=syslog or empty writes nowhere, not even a log file. Bad numbers and
    // compress words change nothing and print nothing, since regex_match needs the output to be
    // exactly the records.
    const struct {
        const char* config;  // nullptr: no config.ini
        std::string out;     // regex for standard output
        std::string file;    // regex for the log file; empty: no log file
    } cases[] = {
        {nullptr, warnPos + infoPos, ""},
        {"[Log]\nLevel=WARN\n", warn, ""},
        {"[Log]\nLevel=warning\n", warn + info, ""},
        {"[Log]\nLevel=5\n", warn + info, ""},
        {"[Log]\nLevel=Debug\n", warnPos + infoPos, ""},
        {"[Log]\nLevel=error\n", "", ""},
        {"[log]\nLevel=error\n", warnPos + infoPos, ""},
        {"[Log]\nlevel=error\n", warnPos + infoPos, ""},
        {"[Log]\nTarget=File\nLevel=info\n", "", warn + info},
        {"[Log]\nTarget=ALL\nLevel=info\n", warn + info, warn + info},
        {"[Log]\nTarget=syslog\n", "", ""},
        {"[Log]\nTarget=\n", "", ""},
        {"[Log]\nLevel=info\nMaxFileSize=huge\nMaxReserveDays=-3\nIsCompress=maybe\n", warn + info, ""},
        {"not an ini file at all\n\x01\x02\n", warnPos + infoPos, ""},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Each case removes the config and log file of the one before; the error code swallows a
        // missing file.
        fs::remove(dir_ / "config/config.ini", ec);
        fs::remove(dir_ / "log/rtubase.log", ec);
        if (c.config) config(c.config);
        auto r = testutil::Run(cmd({}), dir_.Path());
        const std::string label = c.config ? c.config : "(no file)";
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << label << "\n" << r.out;
        if (c.file.empty()) {
            EXPECT_FALSE(testutil::Exists(dir_ / "log/rtubase.log")) << label;
        } else {
            const std::string text = testutil::ReadFile(dir_ / "log/rtubase.log");
            EXPECT_TRUE(std::regex_match(text, std::regex(c.file))) << label << "\n" << text;
        }
    }
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait().status, 0);
}

TEST_F(App, LogSectionThatCannotBeMappedIsReported) {
    auto first = start();
    config("[Log]\nLevel=error\nthis line is no setting\n");
    auto r = testutil::Run(cmd({}), dir_.Path());
    EXPECT_EQ(r.status, 0);
    // rfind at position 0 checks that the output starts with the report, before any record.
    EXPECT_EQ(r.out.rfind("Failed to load the \"[Log]\" section data from the \"" + (dir_ / "config/config.ini") +
                              "\" file: line 3: not a key=value line\n",
                          0),
              0u)
        << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("Exited")));  // Level was still read: error
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait().status, 0);
}

TEST_F(App, StaleLockFileIsTakenOver) {
    fs::create_directories(dir_ / "status");
    // The old text is longer than the PID; afterwards the file holds exactly the new PID, so the
    // takeover truncates it.
    testutil::WriteFile(lockPath(), "999999 and more text that is longer");
    auto svc = start();
    EXPECT_EQ(testutil::ReadFile(lockPath()), std::to_string(svc->Pid()));
    svc->Signal(SIGINT);
    EXPECT_EQ(svc->Wait().status, 0);
}

TEST_F(App, DriverFatalRecordEndsTheServiceWithStatusOne) {
    // LD_PRELOAD loads the library at FATAL_PRELOAD_PATH into the service, and the ASAN_OPTIONS
    // setting lets a sanitizer build start with a library loaded ahead of its runtime; the test
    // sends nothing and waits for the service to end on its own.
    auto svc = std::make_unique<testutil::Child>(
        cmd({}), dir_.Path(), std::vector<std::string>{std::string("LD_PRELOAD=") + FATAL_PRELOAD_PATH, "ASAN_OPTIONS=verify_asan_link_order=0",
                                                       "RTU_TEST_FATAL_DELAY_MS=500"});
    auto r = svc->Wait();
    EXPECT_TRUE(r.exited);
    // Status 1 with a fatal record from the driver entry and no exit message means the fatal
    // record itself ended the process; the percent sign of the driver message comes through
    // unchanged.
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr(kBanner));
    EXPECT_THAT(r.out, HasSubstr("[fatal] (driverlog.cpp:"));
    EXPECT_THAT(r.out, HasSubstr("): (from serial_port.c:321): select on /dev/ttyUSB0 failed 100%\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("程序退出")));
    EXPECT_TRUE(testutil::Exists(lockPath()));  // no shut-down ran
}

TEST_F(App, DriverFatalAtPanicLevelIsSilentButEnds) {
    config("[Log]\nLevel=panic\n");
    auto svc = std::make_unique<testutil::Child>(
        cmd({}), dir_.Path(), std::vector<std::string>{std::string("LD_PRELOAD=") + FATAL_PRELOAD_PATH, "ASAN_OPTIONS=verify_asan_link_order=0",
                                                       "RTU_TEST_FATAL_DELAY_MS=300"});
    auto r = svc->Wait();
    // At Level=panic nothing is printed, not even the info banner, yet the process still ends with
    // status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

TEST_F(App, EmptyTargetWritesNowhere) {
    if (testutil::Emulated()) {
        // The emulator blocks the machine's signals for its own reasons, so the
        // status file cannot tell when this silent service has taken them.
        GTEST_SKIP() << "no way to see the signal subscription under emulation";
    }
    config("[Log]\nTarget=\nLevel=trace\n");
    auto svc = std::make_unique<testutil::Child>(cmd({}), dir_.Path());
    // This service prints nothing, so the test waits for its signal subscription instead of a
    // banner.
    ASSERT_TRUE(waitSubscribed(svc->Pid()));
    EXPECT_TRUE(testutil::Exists(lockPath()));
    svc->Signal(SIGTERM);
    auto r = svc->Wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The log directory is made but stays empty, since no target is set.
    EXPECT_TRUE(fs::is_empty(dir_ / "log"));
}

TEST_F(App, FileTargetRotatesAndCompresses) {
    config("[Log]\nTarget=File\nLevel=info\nMaxFileSize=1\n");
    // About 2.5 MiB of driver records: two rotations at 1 MiB.
    auto svc = std::make_unique<testutil::Child>(
        cmd({}), dir_.Path(),
        std::vector<std::string>{std::string("LD_PRELOAD=") + FATAL_PRELOAD_PATH, "ASAN_OPTIONS=verify_asan_link_order=0", "RTU_TEST_FATAL_DELAY_MS=100",
                                 "RTU_TEST_SPAM_RECORDS=640", "RTU_TEST_SPAM_BYTES=4000", "RTU_TEST_FATAL_LEVEL=none"});
    // Rotated files are named rtubase-<date>T<hh-mm-ss>.<milliseconds>.log.gz; the loop polls
    // every 100 ms for up to 10 s until two appear.
    const std::regex rotated(R"(rtubase-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log\.gz)");
    int gz = 0;
    for (int i = 0; i < 100 && gz < 2; ++i) {
        std::this_thread::sleep_for(100ms);
        gz = countMatching(dir_ / "log", rotated);
    }
    EXPECT_EQ(gz, 2);
    // With a file-only target no banner reaches stdout, so the subscription is checked before
    // SIGTERM.
    ASSERT_TRUE(waitSubscribed(svc->Pid()));
    svc->Signal(SIGTERM);
    auto r = svc->Wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");  // file only
    // The active file stays within the 1 MiB limit and still receives the exit message.
    EXPECT_LE(fs::file_size(dir_ / "log/rtubase.log"), 1u << 20);
    EXPECT_THAT(testutil::ReadFile(dir_ / "log/rtubase.log"), HasSubstr("程序退出"));
}

TEST_F(App, FileTargetWithoutCompressionKeepsPlainBackups) {
    config("[Log]\nTarget=file\nLevel=info\nMaxFileSize=1\nIsCompress=off\n");
    auto svc = std::make_unique<testutil::Child>(
        cmd({}), dir_.Path(),
        std::vector<std::string>{std::string("LD_PRELOAD=") + FATAL_PRELOAD_PATH, "ASAN_OPTIONS=verify_asan_link_order=0",
                                 "RTU_TEST_FATAL_DELAY_MS=100", "RTU_TEST_SPAM_RECORDS=300",
                                 "RTU_TEST_SPAM_BYTES=4000", "RTU_TEST_FATAL_LEVEL=none"});
    // regex_match needs the whole name, so a .gz backup does not match this pattern.
    const std::regex plain(R"(rtubase-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log)");
    int backups = 0;
    for (int i = 0; i < 100 && backups < 1; ++i) {
        std::this_thread::sleep_for(100ms);
        backups = countMatching(dir_ / "log", plain);
    }
    std::this_thread::sleep_for(300ms);  // a cleaner would have compressed by now
    ASSERT_TRUE(waitSubscribed(svc->Pid()));
    svc->Signal(SIGTERM);
    EXPECT_EQ(svc->Wait().status, 0);
    int gz = 0;
    backups = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "log")) {
        const std::string n = e.path().filename();
        backups += std::regex_match(n, plain);
        gz += n.ends_with(".gz");
    }
    // Exactly one plain backup and no .gz file: with IsCompress=off the backups stay uncompressed.
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(gz, 0);
}

TEST_F(App, UnwritableLogDoesNotStopTheService) {
    // A regular file in place of the log directory makes every file write fail; with Target=all
    // the records still reach stdout, the failures go to stderr, and the service ends normally.
    testutil::WriteFile(dir_ / "log", "a regular file where the log directory should be");
    config("[Log]\nTarget=all\nLevel=info\n");
    auto svc = start();
    svc->Signal(SIGTERM);
    auto r = svc->Wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("程序退出"));
    EXPECT_THAT(r.err, HasSubstr("Failed to write to log, "));
}

// ---- signals before the subscription, and signals the service must outlive ----

// The service with the hold preload: it stops at `point` until the test lets it go.
class Held {
public:
    // The hold preload reads RTU_TEST_HOLD for the point and RTU_TEST_HOLD_MARK for the mark file,
    // here "held" in the app directory.
    Held(const std::string& dir, std::vector<std::string> argv, const std::string& point)
        : mark_(dir + "/held"),
          child_(std::move(argv), dir,
                 {std::string("LD_PRELOAD=") + HOLD_PRELOAD_PATH, "ASAN_OPTIONS=verify_asan_link_order=0",
                  "RTU_TEST_HOLD=" + point, "RTU_TEST_HOLD_MARK=" + mark_}) {}
    // Polls every 10 ms for up to 10 s for the mark the preload creates when the process reaches
    // the point.
    bool WaitHeld() {
        for (int i = 0; i < 1000 && !testutil::Exists(mark_); ++i) std::this_thread::sleep_for(10ms);
        return testutil::Exists(mark_);
    }
    // Removing the mark lets the held process go on; the preload checks for it about every
    // millisecond.
    void Release() { fs::remove(mark_); }
    testutil::Child& child() { return child_; }

private:
    // Declared before child_, so it is built first: child_'s environment is made from it, and the
    // member order must stay this way.
    std::string mark_;
    testutil::Child child_;
};

// Held at their first stdout flush, the one-shot commands get SIGUSR1 and SIGHUP and must still
// finish with status 0 and their exact output; had a signal killed them, exited would be false and
// status would hold the signal number.
TEST_F(App, UserSignalBeforeTheSubscriptionHasNoEffect) {
    clearBootScripts();
    const struct {
        std::vector<std::string> args;
        const char* point;
        std::string out;
    } cases[] = {
        {{"-h"}, "stdout", "\n-h 显示帮助提示\n-v 当前程序版本\n-install boot 设置程序开机自启动\n\n"},
        {{"-v"}, "stdout", "程序版本: 1.0.0.1 \n构建时间: 2026-01-28T09:45:40\n"},
        {{"-install", "boot"}, "stdout", "设置开机自启动成功\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // Each case is a new process with the same mark path; Release removed the previous mark,
        // so the new one is seen fresh.
        Held held(dir_.Path(), cmd(c.args), c.point);
        ASSERT_TRUE(held.WaitHeld());
        held.child().Signal(SIGUSR1);
        held.child().Signal(SIGHUP);
        held.Release();
        auto r = held.child().Wait();
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
    clearBootScripts();
}

TEST_F(App, UserSignalWhileTheStartReadsTheConfigHasNoEffect) {
    config("[Log]\nLevel=info\n");
    // The hold is inside the logger's set-up, at the open of config.ini, while the start is still
    // reading its config.
    Held held(dir_.Path(), cmd({}), "config");
    ASSERT_TRUE(held.WaitHeld());
    held.child().Signal(SIGUSR1);
    held.child().Signal(SIGHUP);
    held.Release();
    // The banner after the release shows that neither signal ended or stopped the start.
    ASSERT_TRUE(held.child().WaitForOutput(kBanner)) << held.child().OutSoFar();
    // Nothing of it was kept for later: the first exit signal is the one sent now.
    held.child().Signal(SIGTERM);
    auto r = held.child().Wait();
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Received signal: terminated\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("user defined signal 1")));
    EXPECT_FALSE(testutil::Exists(lockPath()));
}

TEST_F(App, HangUpDoesNotEndTheService) {
    auto svc = start();
    // A fatal signal ends the process as it is sent, before any later one.
    svc->Signal(SIGHUP);
    svc->Signal(SIGTERM);
    auto r = svc->Wait();
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Received signal: terminated\n"));
}

TEST_F(App, ClosedStandardOutputIsAFailedWriteNotAnEnd) {
    auto svc = start();
    // Closing the reading end leaves the service writing to a pipe with no reader; the failed
    // write is reported on stderr instead of the process dying from it.
    svc->CloseStdout();
    svc->Signal(SIGTERM);  // its record goes to the closed pipe
    auto r = svc->Wait();
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("Failed to write to log, write /dev/stdout: Broken pipe\n"));
    EXPECT_FALSE(testutil::Exists(lockPath()));  // the shut-down ran
}

// ---- the lock file ----

TEST_F(App, LockFileThatCannotBeOpenedIsFatal) {
    fs::create_directories(dir_ / "status");
    testutil::WriteFile(dir_ / "victim", "keep me");
    // The fatal record the service must print as its whole output, followed by the error text of
    // each case.
    const std::string fatal =
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d, PID: \d+\] \[fatal\] \(instance\.cpp:\d+\): )"
        "An error occurred while calling the open\\(\\) function: open " +
        lockPath() + ": ";
    const struct {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> argv;
        std::string why;
    } cases[] = {
        {"link to a file", [&] { fs::create_symlink(dir_ / "victim", lockPath()); }, cmd({}),
         "Too many levels of symbolic links"},
        {"link to nowhere", [&] { fs::create_symlink(dir_ / "missing", lockPath()); }, cmd({}),
         "Too many levels of symbolic links"},
        {"status not writable",
         [&] { fs::permissions(dir_ / "status", fs::perms(0555)); },
         {"/usr/sbin/capsh", "--drop=cap_dac_override,cap_dac_read_search", "--", "-c",
          testutil::ShellExecProgram(), exe()},
         "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        auto r = testutil::Run(c.argv, dir_.Path());
        // Modes are restored right after the run, before any check, so the next case and the
        // temporary directory's removal can write.
        fs::permissions(dir_ / "status", fs::perms(0755));
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(std::regex_match(r.out, std::regex(fatal + c.why + "\n"))) << r.out;
        EXPECT_EQ(testutil::ReadFile(dir_ / "victim"), "keep me");
        EXPECT_FALSE(testutil::Exists(dir_ / "missing"));
        fs::remove(lockPath());
    }
}

TEST_F(App, NewLockFileHasModeSevenFiftyAndAnOldOneKeepsItsMode) {
    // The umask is fixed at 022 only for the start, so the created mode is checked under a known
    // mask, then restored.
    const mode_t saved = umask(022);
    auto svc = start();
    umask(saved);
    struct stat st {};
    ASSERT_EQ(stat(lockPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    svc->Signal(SIGTERM);
    ASSERT_EQ(svc->Wait().status, 0);

    // The first service removed its lock at exit; a lock file made in advance with mode 0600 keeps
    // that mode while its content is replaced by the new PID.
    testutil::WriteFile(lockPath(), "1");
    ASSERT_EQ(chmod(lockPath().c_str(), 0600), 0);
    svc = start();
    ASSERT_EQ(stat(lockPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testutil::ReadFile(lockPath()), std::to_string(svc->Pid()));
    svc->Signal(SIGTERM);
    EXPECT_EQ(svc->Wait().status, 0);
}

TEST_F(App, PidThatCannotBeWrittenIsAWarningAndTheServiceRuns) {
    fs::create_directories(dir_ / "status");
    testutil::WriteFile(lockPath(), "old");
    ASSERT_EQ(chmod(lockPath().c_str(), 0444), 0);  // readable for the lock, not writable
    // Without the capabilities the read-only lock file cannot be written: the service warns,
    // leaves "old" in place and still runs.
    testutil::Child svc({"/usr/sbin/capsh", "--drop=cap_dac_override,cap_dac_read_search", "--", "-c",
                         testutil::ShellExecProgram(), exe()},
                        dir_.Path());
    ASSERT_TRUE(svc.WaitForOutput(kBanner)) << svc.OutSoFar();
    EXPECT_TRUE(std::regex_search(
        svc.OutSoFar(), std::regex(R"(\] \[warning\] \(instance\.cpp:\d+\): Can't to write PID to the ")" +
                                   lockPath() + R"(" file: Permission denied!\n)")))
        << svc.OutSoFar();
    EXPECT_EQ(testutil::ReadFile(lockPath()), "old");
    svc.Signal(SIGTERM);
    auto r = svc.Wait();
    EXPECT_EQ(r.status, 0);
    // Removing the file needs only the directory's write permission, so the lock is gone after the
    // exit.
    EXPECT_FALSE(testutil::Exists(lockPath()));
}

// ---- config.ini that is not a regular file ----

TEST_F(App, ConfigThatIsAFifoIsReportedAndTheServiceStarts) {
    fs::create_directories(dir_ / "config");
    // A fifo at the config path is reported as not a regular file at the very start of the output,
    // and the service still starts.
    ASSERT_EQ(mkfifo((dir_ / "config/config.ini").c_str(), 0644), 0);
    auto svc = start();
    EXPECT_EQ(svc->OutSoFar().rfind("Failed to load the \"[Log]\" section data from the \"" +
                                        (dir_ / "config/config.ini") + "\" file: not a regular file\n",
                                    0),
              0u)
        << svc->OutSoFar();
    svc->Signal(SIGTERM);
    EXPECT_EQ(svc->Wait().status, 0);
}

TEST_F(App, RelativeStartFindsItsOwnDirectory) {
    // Started by a relative name from its own directory, the service still puts its lock into
    // status there.
    auto svc = std::make_unique<testutil::Child>(std::vector<std::string>{"./rtubase"}, dir_.Path());
    ASSERT_TRUE(svc->WaitForOutput(kBanner));
    EXPECT_TRUE(testutil::Exists(lockPath()));
    svc->Signal(SIGTERM);
    EXPECT_EQ(svc->Wait().status, 0);
}

TEST_F(App, StartFailuresBeforeTheLogger) {
    // Not found: the program name is looked up on PATH.
    auto r =
        testutil::Run({"/bin/bash", "-c", testutil::ShellExecProgram("no-such-rtubase"), exe()}, dir_.Path());
    // The start ends with status 1 and this one line on stdout.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "An error occurred while calling the lookPath() function: exec: \"no-such-rtubase\": executable file "
              "not found in $PATH\n");

    // A directory that cannot be created (no right to override file modes).
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0555), 0);
    // With the app directory at mode 0555 and the capabilities dropped, creating config fails
    // first, so the start stops with status 1 and log is never made.
    r = testutil::Run({"/usr/sbin/capsh", "--drop=cap_dac_override,cap_dac_read_search", "--", "-c",
                       testutil::ShellExecProgram(), exe()},
                      dir_.Path());
    // The mode is restored before the checks so the temporary directory can be removed.
    chmod(dir_.Path().c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed to create the " + (dir_ / "config") + " directory: mkdir " + (dir_ / "config") +
                         ": Permission denied\n");
    EXPECT_FALSE(testutil::Exists(dir_ / "log"));
}

}  // namespace
