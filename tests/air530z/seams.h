// Failure seams of the driver tests, through the linker's --wrap of the functions
// the driver calls: the real function runs unless a test asks for failures.
#pragma once

namespace seams {

// The next `count` calls of sw_rwlock_create give NULL.
void FailLockCreations(int count);
// The next `count` calls of nmea_parser_init fail without a buffer.
void FailParserInits(int count);
// Calls of sw_rwlock_create so far (failed ones included).
int LockCreations();
void Reset();

}  // namespace seams
