// A forced stop in a program linked as the build for older boards links the service
// (RTU_STATIC_LINK_OPTIONS: libstdc++ linked in). A thread object that does not stop in
// its time is cancelled; its unwinding must run the destructors of what it holds and
// pass through a catch-all that rethrows the unwind, as the service's threads do (photo
// buffers and frame loans, the network manager's guarded steps, the serial port's
// clean-up). glibc unwinds a cancelled thread with libgcc_s.so.1, which it loads itself
// at the first cancellation if the program has not: the program names it among its
// libraries, so a board without it refuses the program at its start (the loader's
// "cannot open shared object file") instead of aborting it at its first forced stop.
// Prints what it saw; status 0 when all of it holds.
#include <link.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/forced_unwind.h"
#include "swapi/swthrd.h"

namespace {

std::atomic<bool> g_holding{false};
std::atomic<bool> g_released{false};
std::atomic<bool> g_rethrown{false};
std::atomic<bool> g_returned{false};

struct Held {
    ~Held() { g_released = true; }
};

int32_t HoldUntilStopped(void*, void*)
{
    try {
        const Held held;
        g_holding = true;
        sw_thrd_delay(-1);  // a select: until cancelled
    } catch (...) {  // as a guarded step's catch-all, which must let the unwind pass
        testutil::ClearStackMarks();
        g_rethrown = true;
        throw;
    }
    g_returned = true;
    return -1;
}

bool Loaded(const char* name)
{
    struct Look {
        const char* name;
        bool found;
    } look{name, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* arg) {
            auto* look = static_cast<Look*>(arg);
            const char* slash = std::strrchr(info->dlpi_name, '/');
            if (std::strcmp(slash != nullptr ? slash + 1 : info->dlpi_name, look->name) == 0)
                look->found = true;
            return 0;
        },
        &look);
    return look.found;
}

}  // namespace

int main()
{
    const bool atStart = Loaded("libgcc_s.so.1");
    std::printf("libgcc_s.so.1 loaded at the start: %s\n", atStart ? "yes" : "no");
    ThreadControlBlock* thread = sw_thrd_create("held", 0, 256 * 1024, HoldUntilStopped, nullptr, nullptr);
    if (thread == nullptr) {
        std::printf("no thread\n");
        return 1;
    }
    sw_thrd_resume(thread);
    for (int i = 0; i < 10000 && !g_holding; ++i)
        sw_thrd_delay(1);
    std::fflush(stdout);  // an abort in the stop would lose what is buffered
    sw_thrd_destroy(thread, 100);  // does not stop in its time: cancelled
    std::printf("forced stop: destructor %s, catch-all %s, procedure %s\n", g_released ? "ran" : "did not run",
                g_rethrown ? "rethrew" : "saw nothing", g_returned ? "returned" : "was unwound");
    return atStart && g_holding && g_released && g_rethrown && !g_returned ? 0 : 1;
}
