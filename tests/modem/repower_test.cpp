// Power cycling through the GPIO files of the "gpio" board piece (a tmpfs over
// /sys/class): the writes, their order, the two waits among them on a clock the test
// keeps, and the 5 s high phase on the real clock as a watcher sees it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "air720u/air720u_drv.h"
#include "air720u/bridge.h"
#include "common/file_clock.h"
#include "common/late.h"
#include "ec200u/bridge.h"
#include "ec200u/ec200u_drv.h"
#include "modem/module.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kGpio = "/sys/class/gpio";

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

struct Write {
    std::string file;
    std::string content;
    // When the file was last written by the time its content was read: the write's own
    // time while the content is still what that write left (never after the write).
    std::chrono::nanoseconds modified;
    std::chrono::nanoseconds seen;  // when the watcher read the event (never before the write)
};

// Records each closed write under /sys/class/gpio and gpio116 with its content.
class GpioWatcher {
public:
    GpioWatcher() {
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        dirs_[inotify_add_watch(fd_, kGpio.c_str(), IN_CLOSE_WRITE)] = kGpio;
        dirs_[inotify_add_watch(fd_, (kGpio + "/gpio116").c_str(), IN_CLOSE_WRITE)] = kGpio + "/gpio116";
        thread_ = std::thread([this] { Run(); });
    }
    ~GpioWatcher() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::vector<Write> Writes() {
        std::lock_guard lk(mu_);
        return writes_;
    }

private:
    void Run() {
        alignas(inotify_event) char buf[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) continue;
            const std::chrono::nanoseconds seen = testutil::RealNow();
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                std::string path = dirs_[ev->wd] + "/" + ev->name;
                std::string name = path.substr(kGpio.size() + 1);
                // The time before the content: a later write would show in the content.
                const std::chrono::nanoseconds modified = testutil::ModifiedAt(path);
                std::string content = Slurp(path);
                {
                    std::lock_guard lk(mu_);
                    writes_.push_back({name, content, modified, seen});
                }
                p += sizeof(inotify_event) + ev->len;
            }
        }
    }
    int fd_ = -1;
    std::map<int, std::string> dirs_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Write> writes_;
    std::thread thread_;
};

class Repower : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(getenv("BOARD_GPIO_TMPFS"), "1") << "run inside sandbox-run --board gpio";
        Put(kGpio + "/export", "");
        Put(kGpio + "/unexport", "");
        Put(kGpio + "/gpio116/direction", "in");
        Put(kGpio + "/gpio116/value", "0");
    }
};

// The waits of a power cycle on the test's clock: each one notes how the line's files
// stand while it waits.
struct Wait {
    int32_t ms;
    std::string exported, direction, value;
};
std::vector<Wait> g_waits;

int NoteWait(int32_t ms) {
    g_waits.push_back(
        {ms, Slurp(kGpio + "/export"), Slurp(kGpio + "/gpio116/direction"), Slurp(kGpio + "/gpio116/value")});
    return 0;
}

TEST_F(Repower, FiftyMillisecondsAfterTheExportThenFiveSecondsHigh) {
    g_waits.clear();
    EXPECT_EQ(modem::Repower(NoteWait), 0);
    ASSERT_EQ(g_waits.size(), 2u);
    // After the export, before the line is made an output.
    EXPECT_EQ(g_waits[0].ms, 50);
    EXPECT_EQ(g_waits[0].exported, "116");
    EXPECT_EQ(g_waits[0].direction, "in");
    EXPECT_EQ(g_waits[0].value, "0");
    // With the line high, before it goes low again.
    EXPECT_EQ(g_waits[1].ms, 5000);
    EXPECT_EQ(g_waits[1].direction, "out");
    EXPECT_EQ(g_waits[1].value, "1");
    EXPECT_EQ(Slurp(kGpio + "/gpio116/value"), "0");
}

// On the real clock, the line high for 5 s: never less, and not much more in the
// quickest of a few power cycles (each costs the 5 s).
TEST_F(Repower, WritesInOrderAndHoldsTheLineHighForFiveSeconds) {
    const auto quickest = testutil::QuickestWithin(3, 5000ms + 150ms, [&]() -> std::chrono::nanoseconds {
        GpioWatcher watcher;
        auto t0 = Clock::now();
        EXPECT_EQ(Air720U_Repower(), 0);
        double total = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto w = watcher.Writes();
        EXPECT_EQ(w.size(), 5u);
        if (w.size() != 5u) return std::chrono::hours(1);
        const std::pair<const char*, const char*> expected[] = {{"unexport", "116"},
                                                                {"export", "116"},
                                                                {"gpio116/direction", "out"},
                                                                {"gpio116/value", "1"},
                                                                {"gpio116/value", "0"}};
        // The watcher reads each file as its write closes: "1" stands for 5 s.
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(w[i].file, expected[i].first) << i;
            EXPECT_EQ(w[i].content, expected[i].second) << i;
        }
        // Each step from the first write's own time to when the watcher saw the second:
        // both errors lengthen it (see common/file_clock.h), so the product's pauses hold
        // strictly. The watcher's own moments would shorten a step when it saw the first
        // write late.
        EXPECT_GE(w[2].seen - w[1].modified, 50ms) << "export to direction";
        EXPECT_GE(w[4].seen - w[3].modified, 5000ms) << "the line high";
        EXPECT_GE(total, 5050.0);
        // Left exported, an output, and low.
        EXPECT_EQ(Slurp(kGpio + "/gpio116/direction"), "out");
        EXPECT_EQ(Slurp(kGpio + "/gpio116/value"), "0");
        // Not much longer: the two write times (the writer's own, off by the file clock's
        // lag at most).
        return w[4].modified - w[3].modified;
    });
    std::printf("[ FIGURE ] the line high: %.1f ms (quickest)\n",
                std::chrono::duration<double, std::milli>(quickest).count());
    EXPECT_LE(quickest, 5000ms + 150ms) << "the line high";
}

TEST_F(Repower, WriteFailuresGiveTheirCodes) {
    // Files that cannot be opened (no create): export -2, direction -3, value -4.
    struct Case {
        std::string file;
        int32_t code;
    };
    for (const Case& c : {Case{"export", -2}, Case{"gpio116/direction", -3}, Case{"gpio116/value", -4}}) {
        SCOPED_TRACE(c.file);
        const std::string path = kGpio + "/" + c.file;
        const std::string saved = Slurp(path);
        ASSERT_EQ(unlink(path.c_str()), 0);
        auto t0 = Clock::now();
        EXPECT_EQ(EC200U_Repower(), c.code);
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));  // before the high phase
        EXPECT_EQ(access(path.c_str(), F_OK), -1);                      // not created
        Put(path, saved);
    }
    // A missing unexport is no failure (the line may not be exported); the bridges'
    // error texts when export is missing:
    unlink((kGpio + "/export").c_str());
    auto st = air720u::air720U_Repower();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), "an error occurred while calling the C.Air720U_Repower() function(-2)");
    st = ec200u::ec200U_Repower();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), "an error occurred while calling the C.EC200U_Repower() function(-2)");
}

TEST_F(Repower, LineThatCannotBeSetLowAgainGivesMinusFive) {
    // The value file vanishes while the line is held high.
    GpioWatcher watcher;
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        for (int i = 0; i < 3000 && !removed; ++i) {
            for (const auto& w : watcher.Writes()) {
                if (w.file == "gpio116/value" && w.content == "1")
                    removed = unlink((kGpio + "/gpio116/value").c_str()) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto t0 = Clock::now();
    EXPECT_EQ(Air720U_Repower(), -5);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(5000));
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(access((kGpio + "/gpio116/value").c_str(), F_OK), -1);  // not created
}

TEST_F(Repower, SysfsWriteNeitherCreatesNorTruncates) {
    const std::string path = kGpio + "/gpio116/direction";
    Put(path, "in-long-text");
    EXPECT_EQ(modem::WriteSysfsFile(path.c_str(), "out"), 0);
    EXPECT_EQ(Slurp(path), "outlong-text");  // "in-" overwritten, the rest kept
    EXPECT_EQ(modem::WriteSysfsFile((kGpio + "/nope").c_str(), "1"), -1);
    EXPECT_EQ(access((kGpio + "/nope").c_str(), F_OK), -1);
    EXPECT_EQ(modem::WriteSysfsFile("/dev/full", "1"), -2);
}

}  // namespace
