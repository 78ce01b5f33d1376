// The probe preloaded into the service stays in the service: the programs it starts
// (udhcpc, sh, ip...) must run without it, as on the board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/child.h"
#include "common/emulation.h"

namespace {

// The preloaded shell stands for the service; what it runs stands for udhcpc. Prints
// whether the shell carries the probe, the probe's variables as its children see
// them ("clean" when none), and whether a child carries the probe.
constexpr char kScript[] =
    "grep -q libstatus_probe /proc/$$/maps && echo parent-loaded || echo parent-without\n"
    "env | grep -E '^(LD_PRELOAD|RTU_STATUS_PROBE_FILE)=' || echo clean\n"
    "grep -q libstatus_probe /proc/self/maps && echo child-loaded || echo child-without\n"
    // The probe of the shell itself keeps working: it writes its line.
    "i=0; while [ ! -s \"$1\" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n";

struct Case {
    const char* name;
    std::string preload;    // LD_PRELOAD given to the "service"
    std::string childSees;  // the variable lines its children see
};

TEST(StatusProbe, ProgramsStartedByTheServiceRunWithoutTheProbe) {
    if (testutil::Emulated()) GTEST_SKIP() << "the probe is a board library; the shell here is not";
    const std::string probe = STATUS_PROBE_PATH;
    const Case cases[] = {
        {"probe alone", probe, "clean\n"},
        {"probe and another library", probe + ":libm.so.6", "LD_PRELOAD=libm.so.6\n"},
        {"another library first, blank separated", "libm.so.6 " + probe, "LD_PRELOAD=libm.so.6\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir dir;
        const std::string answers = dir / "probe";
        testutil::Child sh({"/bin/sh", "-c", kScript, "sh", answers}, "",
                           {"LD_PRELOAD=" + c.preload, "RTU_STATUS_PROBE_FILE=" + answers});
        const testutil::Exit e = sh.Wait();
        ASSERT_TRUE(e.exited) << e.err;
        EXPECT_EQ(e.out, "parent-loaded\n" + c.childSees + "child-without\n") << e.err;
        EXPECT_EQ(testutil::ReadFile(answers), "missing\n");
    }
}

}  // namespace
