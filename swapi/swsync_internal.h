// Pieces of the synchronisation objects that only the driver layer itself uses.
#pragma once

#include "swapi/swsync.h"

// A mutex object taken from malloc whatever g_hSwHeap is, for the memory container's
// own lock: that lock must outlive the container it guards and must not be released
// into a container (the installed one may be the very container being destroyed).
// sw_mutex_destroy releases it the same way.
__attribute__((visibility("hidden"))) MutexHandle sw_mutex_create_plain(void);
