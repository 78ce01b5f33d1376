// With a memory container installed, the objects of a modem driver come from it,
// tagged with their module: the serial port object and its hex-dump text, the receiving
// thread and the command lock, and the send buffer of each AT command. The two drivers
// run against the fake module behind /dev/ttyUSB0 (sandbox with the "dev" board piece).
// Allocations are seen through the linker's --wrap of sw_mem_calloc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "air720u/air720u_drv.h"
#include "common/driver_log_capture.h"
#include "ec200u/ec200u_drv.h"
#include "fakes/fake_modem.h"
#include "swapi/swfile.h"
#include "swapi/swmem.h"

namespace {

struct Allocation {
    std::string tag;  // the file name part of the tag
    int32_t size;
};

std::mutex g_mu;
std::vector<Allocation> g_allocations;  // from the installed container
std::string g_refusedTag;               // allocations with this tag fail (empty: none)

}  // namespace

extern "C" void* __real_sw_mem_calloc(MemContainerHandle handle, int32_t size, const char* file,
                                      int32_t line);
extern "C" void* __wrap_sw_mem_calloc(MemContainerHandle handle, int32_t size, const char* file,
                                      int32_t line) {
    if (handle != nullptr && handle == g_hSwHeap) {
        std::lock_guard lk(g_mu);
        g_allocations.push_back({file ? xGetPathFileName(file) : "", size});
        if (!g_refusedTag.empty() && g_allocations.back().tag == g_refusedTag) return nullptr;
    }
    return __real_sw_mem_calloc(handle, size, file, line);
}

namespace {

constexpr char kDevice[] = "/dev/ttyUSB0";
constexpr char kSerialTag[] = "serial";
constexpr int32_t kSerialBuffer = 65535;

std::vector<Allocation> Allocations() {
    std::lock_guard lk(g_mu);
    return g_allocations;
}

int CollectBlock(const char* file, int32_t, void*, int32_t size, void* user) {
    static_cast<std::vector<Allocation>*>(user)->push_back({file, size});
    return 0;
}

// The live blocks of the installed container.
std::vector<Allocation> LiveBlocks() {
    std::vector<Allocation> found;
    sw_heap_check(CollectBlock, &found);
    return found;
}

std::map<std::string, int> CountByTag(const std::vector<Allocation>& blocks) {
    std::map<std::string, int> counts;
    for (const auto& b : blocks) ++counts[b.tag];
    return counts;
}

struct Model {
    const char* tag;     // the driver's allocation tag
    const char* logTag;  // the driver's module tag in its records
    fakes::ModemModel fake;
    int32_t (*comInit)();
    int32_t (*comExit)();
    int32_t (*getRSSIFromCSQ)();
};

void PrintTo(const Model& m, std::ostream* os) { *os << m.tag; }

class DriverHeap : public ::testing::TestWithParam<Model> {
protected:
    void SetUp() override {
        ASSERT_STREQ(getenv("BOARD_DEV_OVERLAY"), "1") << "run inside sandbox-run --board dev";
        ASSERT_EQ(sw_heap_init(region_.get(), kRegionSize, 16), 1);
        std::lock_guard lk(g_mu);
        g_allocations.clear();
        g_refusedTag.clear();
    }
    void TearDown() override {
        {
            std::lock_guard lk(g_mu);
            g_refusedTag.clear();
        }
        GetParam().comExit();
        sw_heap_exit();
        fm_.reset();
        unlink(kDevice);
    }
    void Plug() {
        fm_ = std::make_unique<fakes::FakeModem>(GetParam().fake);
        unlink(kDevice);
        ASSERT_EQ(symlink(fm_->SlavePath().c_str(), kDevice), 0);
    }

    static constexpr int32_t kRegionSize = 1 << 20;
    std::unique_ptr<unsigned char[]> region_{new unsigned char[kRegionSize]};
    std::unique_ptr<fakes::FakeModem> fm_;
};

TEST_P(DriverHeap, PortThreadLockAndSendBuffersComeFromTheContainer) {
    const Model& m = GetParam();
    Plug();
    ASSERT_EQ(m.comInit(), 0);

    // While open: the port object, its dump text, the receiving thread with its two
    // semaphores, and the command lock.
    const auto live = LiveBlocks();
    const std::map<std::string, int> expected = {
        {kSerialTag, 2}, {"swthrd", 1}, {"swsignal", 2}, {"swmutex", 1}};
    EXPECT_EQ(CountByTag(live), expected);
    int serialBytes = 0;
    for (const auto& b : live) {
        if (b.tag == kSerialTag) serialBytes += b.size;
    }
    EXPECT_GT(serialBytes, 3 * kSerialBuffer);  // the receive buffer and two hex digits per byte

    // Each command's text with its CR and NUL, tagged with the driver.
    {
        std::lock_guard lk(g_mu);
        g_allocations.clear();
    }
    EXPECT_EQ(m.getRSSIFromCSQ(), 23);
    bool sendBuffer = false;
    for (const auto& a : Allocations())
        sendBuffer = sendBuffer || (a.tag == m.tag && a.size == 8);  // "AT+CSQ\r\0"
    EXPECT_TRUE(sendBuffer);
    EXPECT_EQ(CountByTag(LiveBlocks()), expected);  // released again

    EXPECT_EQ(m.comExit(), 0);
    EXPECT_TRUE(LiveBlocks().empty());
}

// No memory for the command lock: the start fails with -1 and says why, and leaves
// nothing behind.
TEST_P(DriverHeap, CommandLockThatCannotBeMadeEndsTheStartWithItsRecord) {
    const Model& m = GetParam();
    Plug();
    testlog::Clear();
    {
        std::lock_guard lk(g_mu);
        g_refusedTag = "swmutex";
    }
    EXPECT_EQ(m.comInit(), -1);
    const auto errs = testlog::Find("", "error");
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].message, std::string("[") + m.logTag + "] error to create a mutex!!");
    EXPECT_TRUE(LiveBlocks().empty());
}

INSTANTIATE_TEST_SUITE_P(Modem, DriverHeap,
                         ::testing::Values(Model{"air720u", "Air720U", fakes::ModemModel::Air720U,
                                                 Air720U_ComInit, Air720U_ComExit, Air720U_GetRSSIFromCSQ},
                                           Model{"ec200u", "EC200U", fakes::ModemModel::EC200U,
                                                 EC200U_ComInit, EC200U_ComExit, EC200U_GetRSSIFromCSQ}),
                         [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
