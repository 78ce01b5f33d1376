// The real receiver captures beside the clone (../shared/testdata): extra tests that
// a developer's clone may not have. Without them such a test skips and says why;
// with RTU_REQUIRE_SHARED=1 (set by CI) their absence is a failure.
//
// Register the tests that use them with rtu_add_test(... SHARED_TESTS pattern): ctest
// then runs them as a test of their own and reports it as skipped, not passed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace shareddata {

// The shared test data folder, e.g. Dir() / "nmea".
inline std::filesystem::path Dir() { return std::filesystem::path(RTU_TESTDATA_DIR).lexically_normal(); }

inline bool Required() {
    const char* v = std::getenv("RTU_REQUIRE_SHARED");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace shareddata

// Skips the calling test (or fails it under RTU_REQUIRE_SHARED=1) when the shared
// test data is not there. A missing file inside a folder that is there is always a
// failure: the data comes whole or not at all.
#define RTU_NEEDS_SHARED_DATA(needed)                                                                  \
    do {                                                                                               \
        const std::filesystem::path rtuNeeded_ = (needed);                                             \
        if (std::filesystem::exists(rtuNeeded_)) break;                                                \
        if (!std::filesystem::is_directory(shareddata::Dir()) && !shareddata::Required())              \
            GTEST_SKIP() << "no shared test data at " << shareddata::Dir().string()                    \
                         << " (a clone without ../shared); RTU_REQUIRE_SHARED=1 makes this a failure"; \
        FAIL() << "shared test data missing: " << rtuNeeded_.string()                                  \
               << (shareddata::Required() ? " (required: RTU_REQUIRE_SHARED=1)" : "");                 \
    } while (0)
