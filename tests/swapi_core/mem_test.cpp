/*
 * Tests the sw_mem container, which hands out blocks from a region the caller gives it. The
 * container header sits at the first aligned address of the region. Each block takes an aligned
 * MemBlockHeader plus its aligned size. The tail is used first, and freed gaps are reused once the
 * tail has no room. sw_mem_check reports live blocks through a callback, which collect and blocks
 * turn into a comparable vector. The MemContainer fixture fills each region with 0xAA and destroys
 * the container it made. The HeapContainer tests cover g_hSwHeap, installed by sw_heap_init and
 * removed by sw_heap_exit; while it is installed, semaphores, mutexes, rwlocks and threads draw
 * their memory from it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_log_capture.h"
#include "swapi/swmem.h"
#include "swapi/swmem_layout.h"
#include "swapi/swsync.h"
#include "swapi/swthrd.h"

namespace {

// Holds the four values sw_mem_check passes for each block; the defaulted == lets whole lists be
// compared at once.
struct Block {
    std::string file;
    int32_t line;
    void* pointer;
    int32_t size;
    bool operator==(const Block&) const = default;
};

// Callback for sw_mem_check: user must point to a std::vector<Block>, and each reported block is
// appended to it, with 0 returned.
int collect(const char* file, int32_t line, void* pointer, int32_t size, void* user) {
    static_cast<std::vector<Block>*>(user)->push_back({file, line, pointer, size});
    return 0;
}

// Lists the live blocks in the order sw_mem_check reports them; the tests compare against the
// order they expect.
std::vector<Block> blocks(MemContainerHandle h) {
    std::vector<Block> out;
    sw_mem_check(h, collect, &out);
    return out;
}

// Correct only for power-of-two a, which every alignment used here is: alignUp(13, 8) computes
// (13+7)&~7 = 20&~7 = 16.
uintptr_t alignUp(uintptr_t v, uintptr_t a) { return (v + a - 1) & ~(a - 1); }
uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A container over a region of its own, filled with a pattern so zeroing shows.
class MemContainer : public ::testing::Test {
protected:
    void SetUp() override { testlog::Clear(); }
    void TearDown() override {
        if (h_ != nullptr) sw_mem_destroy(h_);
    }
    MemContainerHandle make(size_t size, int32_t alignment, size_t offset = 0) {
        // The 0xAA fill makes any byte the container zeroes stand out; offset lets a test start
        // the region off an aligned address.
        region_.assign(size + offset + 64, 0xAA);
        // Kept in h_ so TearDown destroys the container even when an assertion ends the test
        // early.
        h_ = sw_mem_create(region_.data() + offset, static_cast<int32_t>(size), alignment);
        return h_;
    }
    // User bytes that one block of `size` takes from the area, header included.
    static uintptr_t footprint(int32_t size, uintptr_t a) {
        // For example, size 13 with alignment 8 takes 16 user bytes plus the header size rounded
        // up to 8.
        return alignUp(sizeof(MemBlockHeader), a) + alignUp(static_cast<uintptr_t>(size), a);
    }

    std::vector<unsigned char> region_;
    MemContainerHandle h_ = nullptr;
};

TEST_F(MemContainer, CreationRefusesBadArguments) {
    // Each row breaks one rule: an alignment that is not a power of two, zero or negative, a null
    // region, a zero or negative size, or a size below the container header.
    unsigned char region[4096];
    const struct {
        void* region;
        int32_t size;
        int32_t alignment;
    } refused[] = {
        {region, sizeof region, 12}, {region, sizeof region, 0}, {region, sizeof region, -8},
        {nullptr, sizeof region, 8}, {region, 0, 8},             {region, -5, 8},
        {region, 8, 8},  // too small to hold the container header
    };
    for (const auto& c : refused) {
        EXPECT_EQ(sw_mem_create(c.region, c.size, c.alignment), nullptr) << c.size << " " << c.alignment;
    }
    // Calls on a null handle: the getters answer -1, alloc answers null, and the calls returning
    // void must come back without effect.
    EXPECT_EQ(sw_mem_getTotalSize(nullptr), -1);
    EXPECT_EQ(sw_mem_check(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(sw_mem_alloc(nullptr, 8, "x", 1), nullptr);
    sw_mem_destroy(nullptr);
    sw_mem_reset(nullptr);
    sw_mem_free(nullptr, region, "x", 1);
}

TEST_F(MemContainer, BlocksFollowTheAlignment) {
    for (int32_t a : {1, 8, 64}) {
        // Offset 3 starts the region off every tested alignment, so placing the header has to
        // round up.
        ASSERT_NE(make(8192, a, 3), nullptr) << a;
        const uintptr_t start = addr(region_.data() + 3);
        // With a = 64, a start three bytes past a multiple of 64 moves the header to the next
        // multiple of 64; base then follows the header, rounded up again.
        const uintptr_t header = alignUp(start, a);
        const uintptr_t base = alignUp(header + sizeof(MemContainerHeader), a);
        EXPECT_EQ(addr(h_), header);
        // The total runs from base to the region's end, so the padding before the header and
        // before base is not counted.
        EXPECT_EQ(sw_mem_getTotalSize(h_), static_cast<int32_t>(start + 8192 - base));
        void* first = sw_mem_alloc(h_, 5, "first", 1);
        // The first block's user pointer comes right after its own header, rounded up to the
        // alignment.
        EXPECT_EQ(addr(first), alignUp(base + sizeof(MemBlockHeader), a)) << a;
        // Size 0 is included: it too must give a non-null, aligned pointer.
        for (int32_t size : {1, 7, 13, 0, 100}) {
            void* p = sw_mem_alloc(h_, size, "next", 2);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(addr(p) % a, 0u) << a << " " << size;
        }
        // h_ is cleared as well, so the next make starts fresh and TearDown finds nothing left to
        // destroy.
        sw_mem_destroy(h_);
        h_ = nullptr;
    }
}

TEST_F(MemContainer, ZeroBytesAndCallocAndStrdup) {
    ASSERT_NE(make(4096, 8), nullptr);
    // A zero-byte request still gives a pointer that counts as a live block.
    void* empty = sw_mem_alloc(h_, 0, "zero", 1);
    EXPECT_NE(empty, nullptr);
    auto* zeroed = static_cast<unsigned char*>(sw_mem_calloc(h_, 33, "calloc", 2));
    ASSERT_NE(zeroed, nullptr);
    // The region was filled with 0xAA, so zeros here show that calloc cleared the block.
    for (int i = 0; i < 33; ++i) EXPECT_EQ(zeroed[i], 0) << i;
    char* copy = sw_mem_strdup(h_, "AT+CSQ\r", "air720u", 3);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "AT+CSQ\r");
    // A null source is refused without a block.
    EXPECT_EQ(sw_mem_strdup(h_, nullptr, "air720u", 4), nullptr);
    EXPECT_EQ(sw_mem_alloc(h_, -1, "negative", 5), nullptr);
    // Three blocks: the zero-byte, calloc and strdup ones; none of the refused calls added any.
    EXPECT_EQ(blocks(h_).size(), 3u);
    EXPECT_TRUE(testlog::Records().empty()) << "bad arguments write no record";
}

TEST_F(MemContainer, FreedGapIsReusedOnlyOnceTheTailIsFull) {
    ASSERT_NE(make(2048, 8), nullptr);
    void* a = sw_mem_alloc(h_, 64, "a", 1);
    void* b = sw_mem_alloc(h_, 64, "b", 2);
    void* c = sw_mem_alloc(h_, 64, "c", 3);
    ASSERT_TRUE(a && b && c);
    // Freeing b leaves a 64-byte gap between a and c.
    sw_mem_free(h_, b, "b", 4);
    void* last = c;
    bool reused = false;
    // 100 requests are more than a 2048-byte area can hold, so the loop ends with the gap reused
    // or with a failure.
    for (int i = 0; i < 100 && !reused; ++i) {
        void* p = sw_mem_alloc(h_, 64, "fill", 5);
        ASSERT_NE(p, nullptr) << i;
        if (p == b) {
            reused = true;
        } else {
            EXPECT_GT(addr(p), addr(last)) << "the tail comes first while it has room";
            last = p;
            // B's gap is taken exactly when the tail has no room left for the request.
            const uintptr_t tailEnd = addr(p) + 64;
            // Every block handed out from the tail lies wholly inside the area.
            EXPECT_GE(addr(h_->base) + h_->totalSize, tailEnd);
        }
    }
    EXPECT_TRUE(reused);
    const uintptr_t areaEnd = addr(h_->base) + h_->totalSize;
    // When the gap is reused, the bytes left behind the last tail block are fewer than one 64-byte
    // block needs, so the tail really was full.
    EXPECT_LT(areaEnd - (addr(last) + 64), footprint(64, 8)) << "B's place only once the tail is full";
}

TEST_F(MemContainer, FullContainerGivesAFatalRecordAndReusesTheBase) {
    ASSERT_NE(make(1024, 8), nullptr);
    std::vector<void*> taken;
    // Allocates until the first null; that failing call is the one expected to log.
    for (void* p; (p = sw_mem_alloc(h_, 40, "fill", 1)) != nullptr;) taken.push_back(p);
    ASSERT_GE(taken.size(), 2u);
    const auto records = testlog::Records();
    // Exactly one record, from the one failed allocation; the successful ones log nothing.
    ASSERT_EQ(records.size(), 1u);
    char expected[128];
    // The message carries the container's address printed with %p, so the expected text is built
    // the same way.
    std::snprintf(expected, sizeof expected, "sorry, alloc memory fail, because %p memory container is full!!!",
                  static_cast<void*>(h_));
    EXPECT_EQ(records[0].level, "fatal");
    EXPECT_EQ(records[0].file, "swmem");
    EXPECT_EQ(records[0].line, 275);
    EXPECT_EQ(records[0].message, expected);
    const auto before = blocks(h_);
    EXPECT_EQ(before.size(), taken.size()) << "a failed allocation leaves the container as it was";

    sw_mem_free(h_, taken[0], nullptr, 0);
    // The freed first slot, at the start of the area, is handed out again for the same size.
    EXPECT_EQ(sw_mem_alloc(h_, 40, "again", 2), taken[0]);
    sw_mem_free(h_, taken[1], nullptr, 0);
    // A second gap, right after the first block, is also reused.
    EXPECT_EQ(sw_mem_alloc(h_, 40, "again", 3), taken[1]) << "the gap after the first block";
}

TEST_F(MemContainer, FreeingForeignOrFreedPointersChangesNothing) {
    ASSERT_NE(make(4096, 8), nullptr);
    void* a = sw_mem_alloc(h_, 16, "a", 1);
    void* b = sw_mem_alloc(h_, 16, "b", 2);
    const auto before = blocks(h_);
    int onStack = 0;
    sw_mem_free(h_, nullptr, "x", 1);
    sw_mem_free(h_, &onStack, "x", 1);
    // Three pointers that match no block: null, an address on the stack, and one 8 bytes into a's
    // block instead of its start.
    sw_mem_free(h_, static_cast<char*>(a) + 8, "x", 1);
    EXPECT_EQ(blocks(h_), before);
    sw_mem_free(h_, a, "x", 1);
    const auto afterOne = blocks(h_);
    ASSERT_EQ(afterOne.size(), 1u);
    EXPECT_EQ(afterOne[0].pointer, b);
    // a is no longer listed, so a second free of it leaves the list unchanged.
    sw_mem_free(h_, a, "x", 1);
    EXPECT_EQ(blocks(h_), afterOne);
}

TEST_F(MemContainer, ReallocInPlaceOrMoved) {
    ASSERT_NE(make(4096, 8), nullptr);
    auto* a = static_cast<char*>(sw_mem_alloc(h_, 64, "a", 1));
    std::memcpy(a, "0123456789", 11);
    auto* b = static_cast<char*>(sw_mem_alloc(h_, 16, "b", 3));
    EXPECT_EQ(sw_mem_realloc(h_, a, 10, "a", 2), a) << "smaller stays";
    // A's block shrank to 10 bytes: its old room up to B's header is still there.
    EXPECT_EQ(sw_mem_realloc(h_, a, 64, "a", 4), a) << "room up to the next block";
    // sw_mem_check reports the grown size, 64, for a's block.
    EXPECT_EQ(blocks(h_)[0].size, 64);
    // b holds 16 bytes; 4000 more do not fit anywhere in a 4096-byte area that already holds a, so
    // the call answers null and b stays as it was.
    EXPECT_EQ(sw_mem_realloc(h_, b, 4000, "b", 5), nullptr) << "no room anywhere: the old block stays";
    EXPECT_EQ(blocks(h_).size(), 2u);
    testlog::Clear();

    // 200 bytes do not fit before b, so the block moves: the contents are copied and the old block
    // is released, leaving two blocks.
    auto* moved = static_cast<char*>(sw_mem_realloc(h_, a, 200, "a", 6));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_STREQ(moved, "0123456789");
    const auto now = blocks(h_);
    ASSERT_EQ(now.size(), 2u);
    // Listed now: b first, then the moved block with its size of 200.
    EXPECT_EQ(now[0].pointer, b);
    EXPECT_EQ(now[1].pointer, moved);
    EXPECT_EQ(now[1].size, 200);

    // A null pointer makes realloc act as a plain allocation.
    char* fresh = static_cast<char*>(sw_mem_realloc(h_, nullptr, 8, "fresh", 7));
    EXPECT_NE(fresh, nullptr);
    // A negative size and a null container are both refused with null.
    EXPECT_EQ(sw_mem_realloc(h_, fresh, -1, "fresh", 8), nullptr);
    EXPECT_EQ(sw_mem_realloc(nullptr, fresh, 8, "fresh", 8), nullptr);
}

TEST_F(MemContainer, ReallocRefusesAPointerItDoesNotOwn) {
    ASSERT_NE(make(4096, 8), nullptr);
    sw_mem_alloc(h_, 16, "a", 1);
    const auto before = blocks(h_);
    char foreign[4] = "abc";
    // A pointer the container does not own gives null, and no fresh block is made for it.
    EXPECT_EQ(sw_mem_realloc(h_, foreign, 64, "x", 2), nullptr);
    EXPECT_EQ(blocks(h_), before);
}

TEST_F(MemContainer, ResetForgetsEverything) {
    ASSERT_NE(make(4096, 16), nullptr);
    void* first = sw_mem_alloc(h_, 100, "a", 1);
    sw_mem_alloc(h_, 200, "b", 2);
    // The check result is the extent of use: 100 and 200 user bytes plus their headers exceed 300.
    EXPECT_GT(sw_mem_check(h_, nullptr, nullptr), 300);
    sw_mem_reset(h_);
    // Reset drops the extent to 0 and forgets every block at once, without freeing them one by
    // one.
    EXPECT_EQ(sw_mem_check(h_, nullptr, nullptr), 0);
    EXPECT_TRUE(blocks(h_).empty());
    // Allocation starts over at the beginning of the area, where the first block used to be.
    EXPECT_EQ(sw_mem_alloc(h_, 8, "c", 3), first);
}

TEST_F(MemContainer, HighWaterMarkKeepsTheLargestExtent) {
    ASSERT_NE(make(4096, 8), nullptr);
    auto* a = static_cast<char*>(sw_mem_alloc(h_, 10, "a", 1));
    const int32_t afterA = sw_mem_check(h_, nullptr, nullptr);
    // The result is the distance from base to the last user byte in use: the end of a minus base.
    EXPECT_EQ(afterA, static_cast<int32_t>(addr(a) + 10 - addr(h_->base)));
    auto* b = static_cast<char*>(sw_mem_alloc(h_, 30, "b", 2));
    const int32_t afterB = static_cast<int32_t>(addr(b) + 30 - addr(h_->base));
    EXPECT_EQ(sw_mem_check(h_, nullptr, nullptr), afterB);
    sw_mem_free(h_, b, nullptr, 0);
    EXPECT_EQ(sw_mem_check(h_, nullptr, nullptr), afterB) << "freeing does not lower it";
}

TEST_F(MemContainer, CheckReportsFileNamePartAndLine) {
    ASSERT_NE(make(4096, 8), nullptr);
    // Tags are reported by their part after the last slash or backslash, so both separator kinds
    // count and the earlier parts are dropped.
    void* tagged = sw_mem_alloc(h_, 24, "/home/build/rtu/swapi/swmutex", 19);
    void* windows = sw_mem_alloc(h_, 8, "src\\swapi/x\\swthrd", 7);
    void* untagged = sw_mem_alloc(h_, 12, nullptr, 99);
    const std::string longTag(300, 't');
    void* longer = sw_mem_alloc(h_, 4, longTag.c_str(), 5);
    const std::vector<Block> expected = {
        {"swmutex", 19, tagged, 24},
        {"swthrd", 7, windows, 8},
        {"", 0, untagged, 12},
        {longTag.substr(0, 259), 5, longer, 4},
    };
    EXPECT_EQ(blocks(h_), expected);
}

TEST_F(MemContainer, ConcurrentAllocationsStayConsistent) {
    // 256 KiB leaves room for the roughly 200 blocks of at most 40 bytes that each of the 4
    // threads holds at a time, so no allocation should fail.
    ASSERT_NE(make(256 * 1024, 8), nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            std::vector<unsigned char*> mine;
            for (int i = 0; i < 300; ++i) {
                auto* p = static_cast<unsigned char*>(sw_mem_alloc(h_, 8 + (i % 5) * 8, "worker", t));
                ASSERT_NE(p, nullptr);
                // Each thread stamps its index into its blocks, and the stamps are checked before
                // freeing, so overlapping blocks show up as foreign bytes.
                std::memset(p, t, 8);
                mine.push_back(p);
                // Every third allocation frees the thread's oldest block, so frees from different
                // threads interleave with allocations and leave gaps to reuse.
                if (i % 3 == 2) {
                    sw_mem_free(h_, mine.front(), nullptr, 0);
                    mine.erase(mine.begin());
                }
            }
            for (auto* p : mine) {
                for (int k = 0; k < 8; ++k) ASSERT_EQ(p[k], t) << "another thread got the same bytes";
                sw_mem_free(h_, p, nullptr, 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Every thread freed all it kept, so the container must end up empty.
    EXPECT_TRUE(blocks(h_).empty());
}

// ---- the installed container ----

TEST(HeapContainer, NothingInstalled) {
    // This relies on no earlier test leaving a container installed.
    ASSERT_EQ(g_hSwHeap, nullptr);
    EXPECT_EQ(sw_heap_getTotalSize(), -1);
    EXPECT_EQ(sw_heap_check(nullptr, nullptr), -1);
    unsigned char region[1024];
    // Alignment 3 is refused: the call answers 0 and installs nothing.
    EXPECT_EQ(sw_heap_init(region, sizeof region, 3), 0);
    EXPECT_EQ(g_hSwHeap, nullptr);
    // Exit with nothing installed must leave g_hSwHeap null.
    sw_heap_exit();
    EXPECT_EQ(g_hSwHeap, nullptr);
}

// Counts the installed container's live blocks by tag, so a test can compare which objects hold
// memory there.
std::map<std::string, int> tagCounts() {
    std::vector<Block> found;
    sw_heap_check(collect, &found);
    std::map<std::string, int> counts;
    for (const auto& b : found) ++counts[b.file];
    return counts;
}

// Thread procedure that returns at once, so destroying its thread never has to wait on it.
int32_t idleProc(void*, void*) { return 1; }

TEST(HeapContainer, DriverObjectsComeFromTheInstalledContainer) {
    alignas(16) static unsigned char region[64 * 1024];
    for (int round = 0; round < 3; ++round) {  // install and remove repeatedly: nothing may leak
        ASSERT_EQ(sw_heap_init(region, sizeof region, 16), 1);
        ASSERT_NE(g_hSwHeap, nullptr);
        // The heap getter answers what the installed container itself reports.
        EXPECT_EQ(sw_heap_getTotalSize(), sw_mem_getTotalSize(g_hSwHeap));

        SemaphoreHandle sem = sw_signal_create();
        MutexHandle mutex = sw_mutex_create();
        RwLockHandle rw = sw_rwlock_create();
        ThreadControlBlock* thread = sw_thrd_create("heap", 0, 128 * 1024, idleProc, nullptr, nullptr);
        ASSERT_TRUE(sem && mutex && rw && thread);
        const std::map<std::string, int> expected = {
            {"swsignal", 3},  // one of ours and the thread's two
            {"swmutex", 1},
            {"sw_rwlock", 1},
            {"swthrd", 1},
        };
        EXPECT_EQ(tagCounts(), expected);
        std::vector<Block> found;
        sw_heap_check(collect, &found);
        // Every block allocated for a driver object carries a positive line.
        for (const auto& b : found) EXPECT_GT(b.line, 0) << b.file;

        // The objects work from there.
        EXPECT_EQ(sw_signal_give(sem), 0);
        EXPECT_EQ(sw_signal_wait(sem, 0), 0);
        EXPECT_EQ(sw_mutex_lock(mutex, 10), 0);
        EXPECT_EQ(sw_mutex_unlock(mutex), 0);
        EXPECT_EQ(sw_rwlock_rdlock(rw, 10), 0);
        EXPECT_EQ(sw_rwlock_unlock(rw), 0);
        // The thread is resumed before it is destroyed, so idleProc runs and returns.
        sw_thrd_resume(thread);

        sw_thrd_destroy(thread, 1000);
        sw_rwlock_destroy(rw);
        sw_mutex_destroy(mutex);
        sw_signal_destroy(sem);
        EXPECT_TRUE(tagCounts().empty()) << "every object went back into the container";
        sw_heap_exit();
        EXPECT_EQ(g_hSwHeap, nullptr);
    }
}

TEST(HeapContainer, CreationThatRunsOutOfContainerMemoryLeavesNothingBehind) {
    alignas(16) static unsigned char region[16 * 1024];
    bool created = false;
    int failures = 0;
    // Grow the container until a thread fits: each smaller one fails at a later step
    // (object, first semaphore, second semaphore) and must release what it made.
    for (int32_t size = 512; size <= 16 * 1024 && !created; size += 16) {
        // The same region is reinstalled at each new size.
        ASSERT_EQ(sw_heap_init(region, size, 16), 1) << size;
        testlog::Clear();
        ThreadControlBlock* t = sw_thrd_create("tight", 0, 128 * 1024, idleProc, nullptr, nullptr);
        if (t != nullptr) {
            created = true;
            sw_thrd_destroy(t, 1000);
        } else {
            ++failures;
            // Each failed creation writes exactly one fatal record about the full container.
            EXPECT_EQ(testlog::Find("memory container is full", "fatal").size(), 1u) << size;
        }
        // Whether creation failed or succeeded, no block may stay behind in the container.
        EXPECT_TRUE(tagCounts().empty()) << size;
        sw_heap_exit();
    }
    EXPECT_TRUE(created);
    EXPECT_GT(failures, 2);

    // Room for exactly one block header and no user byte behind it, whatever the
    // width of the headers' pointers (a fixed size leaves room on a 32-bit board).
    const uintptr_t headerOnly = alignUp(sizeof(MemContainerHeader), 16) + sizeof(MemBlockHeader);
    // None of the three objects fits there, so each creation answers null.
    ASSERT_EQ(sw_heap_init(region, static_cast<int32_t>(headerOnly), 16), 1);
    EXPECT_EQ(sw_signal_create(), nullptr);
    EXPECT_EQ(sw_mutex_create(), nullptr);
    EXPECT_EQ(sw_rwlock_create(), nullptr);
    sw_heap_exit();
}

TEST(HeapContainer, ObjectsUseTheGeneralHeapWithoutAContainer) {
    ASSERT_EQ(g_hSwHeap, nullptr);
    // Made with nothing installed, so it comes from the general heap.
    SemaphoreHandle sem = sw_signal_create();
    ASSERT_NE(sem, nullptr);
    alignas(16) static unsigned char region[8 * 1024];
    ASSERT_EQ(sw_heap_init(region, sizeof region, 16), 1);
    // The semaphore made earlier does not appear among the container's blocks.
    EXPECT_TRUE(tagCounts().empty());
    sw_heap_exit();
    // Destroyed after the container is gone; its release must not depend on the container.
    sw_signal_destroy(sem);
}

}  // namespace
