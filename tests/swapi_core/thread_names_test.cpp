/*
 * Checks the names given to threads created without one: each gets "nameless<N> thread" from a
 * counter that named creations leave alone, so the second nameless thread gets 1 even with a named
 * one created in between.
 */
#include <gtest/gtest.h>

#include <string>

#include "swapi/swthrd.h"

namespace {

int32_t idle(void*, void*) { return 1; }

// Runs in a process of its own: the counter starts at 0 there.
TEST(ThreadNames, NamelessThreadsAreNumberedFromZero) {
    ThreadControlBlock* first = sw_thrd_create(nullptr, 0, 128 * 1024, idle, nullptr, nullptr);
    ThreadControlBlock* named = sw_thrd_create("named", 0, 128 * 1024, idle, nullptr, nullptr);
    ThreadControlBlock* second = sw_thrd_create(nullptr, 0, 128 * 1024, idle, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(named, nullptr);
    ASSERT_NE(second, nullptr);
    // 32 bytes hold a name cut to 31 characters plus its terminator.
    char buffer[32];
    EXPECT_EQ(std::string(sw_thrd_getName(first, buffer)), "nameless0 thread");
    EXPECT_EQ(std::string(sw_thrd_getName(named, buffer)), "named");
    EXPECT_EQ(std::string(sw_thrd_getName(second, buffer)), "nameless1 thread");
    sw_thrd_destroy(second, 1000);
    sw_thrd_destroy(named, 1000);
    sw_thrd_destroy(first, 1000);
}

}  // namespace
