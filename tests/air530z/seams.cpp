/*
 * Wraps the driver's lock and parser-init calls so tests can make them fail, count and time lock
 * creations, stall one read lock, and catch calls on a destroyed lock; each wrapper falls through
 * to the __real_ function unless a seams function armed it, with shared state under g_seamMu.
 */
#include "air530z/seams.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "nmea/src/parser.h"
#include "swapi/swsync.h"

namespace {
std::atomic<int> g_failLocks{0};
std::atomic<int> g_failParsers{0};
std::atomic<int> g_lockCreations{0};

std::mutex g_seamMu;
std::condition_variable g_cv;
// g_holdNext arms one stall in HoldHere; g_held is true while that stall waits, which
// WaitReadLockHeld watches.
bool g_holdNext = false;
bool g_held = false;
std::set<RwLockHandle> g_destroyed;  // addresses not handed out again since
std::atomic<int> g_usesAfterDestroy{0};
std::vector<std::chrono::steady_clock::time_point> g_creationTimes;  // under g_seamMu

bool Destroyed(RwLockHandle lock) {
    std::lock_guard lk(g_seamMu);
    if (g_destroyed.count(lock) == 0) return false;
    ++g_usesAfterDestroy;
    return true;
}

// Disarms, announces the hold, then waits for ReleaseReadLock or 5 s; g_held is cleared either
// way, so a timed-out stall stops looking held.
void HoldHere() {
    std::unique_lock lk(g_seamMu);
    if (!g_holdNext) return;
    g_holdNext = false;
    g_held = true;
    g_cv.notify_all();
    g_cv.wait_for(lk, std::chrono::seconds(5), [] { return !g_held; });
    g_held = false;
}
}  // namespace

extern "C" RwLockHandle __real_sw_rwlock_create(void);
extern "C" void __real_sw_rwlock_destroy(RwLockHandle lock);
extern "C" int __real_sw_rwlock_rdlock(RwLockHandle lock, int32_t ms);
extern "C" int __real_sw_rwlock_unlock(RwLockHandle lock);
extern "C" int __real_nmea_parser_init(NmeaParserContext* parser);

extern "C" RwLockHandle __wrap_sw_rwlock_create(void) {
    // Counted and timed before the failure check, so attempts that give NULL show too.
    ++g_lockCreations;
    {
        std::lock_guard lk(g_seamMu);
        g_creationTimes.push_back(std::chrono::steady_clock::now());
    }
    if (g_failLocks > 0) {
        --g_failLocks;
        return nullptr;
    }
    RwLockHandle lock = __real_sw_rwlock_create();
    std::lock_guard lk(g_seamMu);
    // A new lock may reuse a destroyed lock's address; dropping it keeps valid calls from counting
    // as uses after destroy.
    g_destroyed.erase(lock);
    return lock;
}

extern "C" void __wrap_sw_rwlock_destroy(RwLockHandle lock) {
    {
        std::lock_guard lk(g_seamMu);
        // Recorded before the real destroy; NULL is never recorded.
        if (lock != nullptr) g_destroyed.insert(lock);
    }
    __real_sw_rwlock_destroy(lock);
}

extern "C" int __wrap_sw_rwlock_rdlock(RwLockHandle lock, int32_t ms) {
    // The stall comes first, so a lock destroyed while its reader is held is still caught on
    // resume.
    HoldHere();
    if (Destroyed(lock)) return -1;
    return __real_sw_rwlock_rdlock(lock, ms);
}

extern "C" int __wrap_sw_rwlock_unlock(RwLockHandle lock) {
    if (Destroyed(lock)) return -1;
    return __real_sw_rwlock_unlock(lock);
}

// Fails as the parser does without memory: the object cleared, no buffer.
extern "C" int __wrap_nmea_parser_init(NmeaParserContext* parser) {
    // The failure shows only in the cleared object; the return stays 0.
    if (g_failParsers > 0) {
        --g_failParsers;
        *parser = NmeaParserContext{};
        return 0;
    }
    return __real_nmea_parser_init(parser);
}

namespace seams {

void FailLockCreations(int count) { g_failLocks = count; }
void FailParserInits(int count) { g_failParsers = count; }
int LockCreations() { return g_lockCreations; }

std::vector<std::chrono::steady_clock::time_point> LockCreationTimes() {
    std::lock_guard lk(g_seamMu);
    return g_creationTimes;
}
void HoldNextReadLock() {
    std::lock_guard lk(g_seamMu);
    g_holdNext = true;
}

bool WaitReadLockHeld(int ms) {
    std::unique_lock lk(g_seamMu);
    return g_cv.wait_for(lk, std::chrono::milliseconds(ms), [] { return g_held; });
}

void ReleaseReadLock() {
    std::lock_guard lk(g_seamMu);
    g_held = false;
    g_cv.notify_all();
}

int UsesAfterDestroy() { return g_usesAfterDestroy; }

void Reset() {
    {
        std::lock_guard lk(g_seamMu);
        g_holdNext = false;
        g_held = false;
        g_creationTimes.clear();
    }
    g_usesAfterDestroy = 0;
    g_failLocks = 0;
    g_failParsers = 0;
    g_lockCreations = 0;
}

}  // namespace seams
