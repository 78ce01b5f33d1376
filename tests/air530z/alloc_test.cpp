// The work the driver does per received line (parse, filter, lock, publish) takes
// no memory beyond what the parser itself takes for the line's sentences. Counts the
// process's malloc calls, so it runs only in builds without a sanitizer (they bring
// their own allocator).
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "air530z/air530z_driver.h"
#include "air530z/fake_serial.h"
#include "air530z/nmea_lines.h"
#include "nmea/src/nmea.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RTU_COUNTS_ALLOCATIONS 0
#else
#define RTU_COUNTS_ALLOCATIONS 1
#endif

namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
std::atomic<long> g_records{0};

long Count(auto&& work) {
    g_allocations = 0;
    t_counting = true;
    work();
    t_counting = false;
    return g_allocations;
}
}  // namespace

#if RTU_COUNTS_ALLOCATIONS
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* malloc(size_t n) {
    if (t_counting) ++g_allocations;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
    if (t_counting) ++g_allocations;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
    if (t_counting) ++g_allocations;
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }
#endif

// The frame's side is not part of the driver's per-line work: records are only counted.
extern "C" void LogFromDriver(const char*, const char*, int, const char*) { ++g_records; }

TEST(Air530zAllocations, LineWorkTakesOnlyTheParsersMemory) {
    if (!RTU_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizer's allocator is not counted";
    fakeserial::Reset();
    ASSERT_EQ(Air530Z_ComInit(), 0);
    fakeserial::Deliver(nmealines::Gsv(8));

    NmeaParserContext parser{};
    ASSERT_EQ(nmea_parser_init(&parser), 1);
    NmeaInfo info{};
    nmea_zero_INFO(&info);

    const std::string line = nmealines::Gga({3000.0, 12000.0});
    const std::string twoSentences = nmealines::Gsv(8) + nmealines::Gga({3000.0, 12000.0});
    for (const std::string& l : {line, twoSentences}) {
        SCOPED_TRACE(l);
        const long parserOnly =
            Count([&] { nmea_parse(&parser, l.data(), static_cast<int>(l.size()), &info); });
        // Four lines: tracking, then publishing under the lock.
        for (int i = 0; i < 4; ++i) {
            const long records = g_records;
            const long driver = Count([&] { fakeserial::Deliver(l); });
            EXPECT_GT(g_records, records);
            EXPECT_EQ(driver, parserOnly) << "line " << i;
        }
    }
    char lat[192];
    char lon[192];
    EXPECT_EQ(Air530Z_GetPos2D(lat, lon), 0);
    const long reads = Count([&] { Air530Z_GetPos2D(lat, lon); });
    EXPECT_EQ(reads, 0);
    nmea_parser_destroy(&parser);
    Air530Z_ComExit();
}
