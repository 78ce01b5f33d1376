// Failure seams of the driver tests, through the linker's --wrap of the functions
// the driver calls: the real function runs unless a test asks for failures.
#pragma once

#include <chrono>
#include <vector>

namespace seams {

// The next `count` calls of sw_rwlock_create give NULL.
void FailLockCreations(int count);
// The next `count` calls of nmea_parser_init fail without a buffer.
void FailParserInits(int count);
// Calls of sw_rwlock_create so far (failed ones included), and when each was made.
int LockCreations();
std::vector<std::chrono::steady_clock::time_point> LockCreationTimes();
// The next sw_rwlock_rdlock waits, before it locks, until ReleaseReadLock (at most 5 s).
void HoldNextReadLock();
// Whether a read lock is being held back, waiting up to `ms` for one to arrive.
bool WaitReadLockHeld(int ms);
void ReleaseReadLock();
// Lock and unlock calls made on a read/write lock that sw_rwlock_destroy had already
// released (they are not passed on).
int UsesAfterDestroy();
void Reset();

}  // namespace seams
