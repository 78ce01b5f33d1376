#include "air530z/seams.h"

#include <atomic>

#include "nmea/src/parser.h"
#include "swapi/swsync.h"

namespace {
std::atomic<int> g_failLocks{0};
std::atomic<int> g_failParsers{0};
std::atomic<int> g_lockCreations{0};
}  // namespace

extern "C" RwLockHandle __real_sw_rwlock_create(void);
extern "C" int __real_nmea_parser_init(NmeaParserContext* parser);

extern "C" RwLockHandle __wrap_sw_rwlock_create(void) {
    ++g_lockCreations;
    if (g_failLocks > 0) {
        --g_failLocks;
        return nullptr;
    }
    return __real_sw_rwlock_create();
}

// Fails as the parser does without memory: the object cleared, no buffer.
extern "C" int __wrap_nmea_parser_init(NmeaParserContext* parser) {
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
void Reset() {
    g_failLocks = 0;
    g_failParsers = 0;
    g_lockCreations = 0;
}

}  // namespace seams
