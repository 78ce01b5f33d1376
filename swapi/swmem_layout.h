// Layout of a memory container inside the caller's region. The headers are packed:
// the container places them at multiples of its alignment, which may be smaller than
// the natural alignment of their pointer fields.
#pragma once

#include <stdint.h>

#include "swapi/swmem.h"
#include "swapi/swsync.h"

#define SW_MEM_FILE_TAG_BYTES 260  // 259 characters and the terminator

struct __attribute__((packed)) MemBlockHeader {
    char file[SW_MEM_FILE_TAG_BYTES];  // tag of the allocating source file, "" when none
    int32_t line;                      // allocating line, 0 when no file was given
    int32_t size;                      // bytes requested
    MemBlockHeader* next;              // next higher block, or NULL
};

struct __attribute__((packed)) MemContainerHeader {
    char* base;               // start of the block area
    int32_t totalSize;        // bytes from base to the end of the region
    int32_t alignment;        // power of two, at least 1
    MutexHandle lock;         // guards the block list
    MemBlockHeader* first;    // lowest block, or NULL
    MemBlockHeader* hint;     // where the gap search starts, or NULL
    MemBlockHeader* last;     // highest block, or NULL
    int32_t highWater;        // largest extent from base ever placed since creation or reset
};
