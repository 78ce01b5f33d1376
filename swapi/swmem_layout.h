// Layout of a memory container inside the caller's region. The headers are packed:
// the container places them at multiples of its alignment, which may be smaller than
// the natural alignment of their pointer fields.
#pragma once

#include <stddef.h>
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
    char* base;             // start of the block area
    int32_t totalSize;      // bytes from base to the end of the region
    int32_t alignment;      // power of two, at least 1
    MutexHandle lock;       // guards the block list
    MemBlockHeader* first;  // lowest block, or NULL
    MemBlockHeader* hint;   // where the gap search starts, or NULL
    MemBlockHeader* last;   // highest block, or NULL
    int32_t highWater;      // largest extent from base ever placed since creation or reset
};

// Fields in this order without gaps on every target: 4-byte pointers and handles on
// the board, 8-byte ones on a 64-bit build machine.
constexpr size_t kSwMemPtr = sizeof(void*);
static_assert(offsetof(MemBlockHeader, line) == SW_MEM_FILE_TAG_BYTES &&
                  offsetof(MemBlockHeader, size) == SW_MEM_FILE_TAG_BYTES + 4 &&
                  offsetof(MemBlockHeader, next) == SW_MEM_FILE_TAG_BYTES + 8 &&
                  sizeof(MemBlockHeader) == SW_MEM_FILE_TAG_BYTES + 8 + kSwMemPtr,
              "MemBlockHeader layout");
static_assert(sizeof(MutexHandle) == kSwMemPtr, "MutexHandle is a pointer");
static_assert(offsetof(MemContainerHeader, totalSize) == kSwMemPtr &&
                  offsetof(MemContainerHeader, alignment) == kSwMemPtr + 4 &&
                  offsetof(MemContainerHeader, lock) == kSwMemPtr + 8 &&
                  offsetof(MemContainerHeader, first) == 2 * kSwMemPtr + 8 &&
                  offsetof(MemContainerHeader, hint) == 3 * kSwMemPtr + 8 &&
                  offsetof(MemContainerHeader, last) == 4 * kSwMemPtr + 8 &&
                  offsetof(MemContainerHeader, highWater) == 5 * kSwMemPtr + 8 &&
                  sizeof(MemContainerHeader) == 5 * kSwMemPtr + 12,
              "MemContainerHeader layout");
