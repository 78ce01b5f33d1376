// Memory container: blocks in one address-ordered list inside the caller's region;
// free space is only the distance between neighbouring blocks, so freeing is an
// unlink and allocation tries the tail first, then the first gap that fits.
#include "swapi/swmem.h"

#include <cstring>

#include "swapi/swfile.h"
#include "swapi/swlog.h"
#include "swapi/swmem_layout.h"
#include "swapi/swsync_internal.h"

extern "C" {
// The container the sw_heap_* functions work on. sw_heap_init sets it and sw_heap_exit clears it.
// Every sw_mem_* call given a NULL handle returns early, with NULL, -1 or nothing.
MemContainerHandle g_hSwHeap = nullptr;
}

namespace {

// Address arithmetic in 64 bits: a large alignment must not wrap on a 32-bit board.
using Addr = uint64_t;

// Passed as the line of the fatal full-container record, whose file is given as "swmem".
constexpr int32_t kFullRecordLine = 275;

Addr addr(const void* p) { return static_cast<Addr>(reinterpret_cast<uintptr_t>(p)); }
template <typename T>
T* at(Addr a) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(a));
}
// Rounds up to a multiple of a power-of-two alignment: value 13 with alignment 8 gives (13 + 7) &
// ~7 = 16, and alignment 1 leaves every value as it is.
Addr alignUp(Addr value, Addr alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// A view over one container header with no lock of its own. Each block is a MemBlockHeader at an
// aligned address. Its user area starts at the header's end rounded up to the alignment and ends
// at the user area plus the size rounded up, so a header placed there is aligned too. Callers hold
// Locked around it, except sw_mem_check.
class Container {
public:
    explicit Container(MemContainerHeader* h) : h_(h) {}

    Addr base() const { return addr(h_->base); }
    Addr end() const { return base() + static_cast<Addr>(h_->totalSize); }
    Addr align() const { return static_cast<Addr>(h_->alignment); }
    // Example on a 64-bit build (276-byte header), alignment 16, header at base + 0: the user area
    // starts at base + 288, and with size 10 endOf gives base + 304.
    Addr userOf(Addr blockPos) const { return alignUp(blockPos + sizeof(MemBlockHeader), align()); }
    Addr userOf(const MemBlockHeader* b) const { return userOf(addr(b)); }
    Addr endOf(const MemBlockHeader* b) const { return userOf(b) + alignUp(static_cast<Addr>(b->size), align()); }
    // The highest address a block may grow to in place: the next block's header, or the end of the
    // region for the last block.
    Addr limitAfter(const MemBlockHeader* b) const { return b->next != nullptr ? addr(b->next) : end(); }

    // Whether `size` bytes fit in a block whose header would sit at `pos`, up to `limit`.
    bool fits(Addr pos, Addr limit, int32_t size) const {
        // user is compared with limit first so that limit - user cannot wrap below zero.
        const Addr user = userOf(pos);
        return user <= limit && limit - user >= static_cast<Addr>(size);
    }

    // The block whose user area is `pointer`, and the block in front of it.
    MemBlockHeader* find(const void* pointer, MemBlockHeader** prevOut) const {
        MemBlockHeader* prev = nullptr;
        // A linear walk that compares user-area addresses, so a pointer into the middle of a
        // block, a freed block or a foreign pointer matches nothing.
        for (MemBlockHeader* b = h_->first; b != nullptr; prev = b, b = b->next) {
            if (userOf(b) == addr(pointer)) {
                if (prevOut != nullptr) *prevOut = prev;
                return b;
            }
        }
        return nullptr;
    }

    MemBlockHeader* allocate(int32_t size, const char* file, int32_t line) {
        MemBlockHeader* b = nullptr;
        // The space behind the highest block, or the whole area when there is none, is tried
        // first, so a container that is only ever appended to never walks its list.
        const Addr tail = h_->last != nullptr ? endOf(h_->last) : base();
        if (fits(tail, end(), size)) {
            b = makeBlock(tail, size, file, line, nullptr);
            if (h_->last != nullptr) {
                h_->last->next = b;
            } else {
                h_->first = b;
            }
            h_->last = b;
        } else {
            b = allocateInGap(size, file, line);
        }
        if (b != nullptr) {
            // The extent counts the requested size, not the rounded one: a user area at base + 288
            // with size 10 gives 298.
            const Addr extent = userOf(b) - base() + static_cast<Addr>(size);
            if (extent > static_cast<Addr>(h_->highWater)) h_->highWater = static_cast<int32_t>(extent);
        }
        return b;
    }

    // Freeing only unlinks: the block's bytes join the gap between prev and the next block and are
    // not touched.
    void release(MemBlockHeader* b, MemBlockHeader* prev) {
        if (prev != nullptr) {
            prev->next = b->next;
        } else {
            h_->first = b->next;
        }
        // The gap opens behind `prev`: a search that started past it would miss it.
        if (h_->hint != nullptr && addr(h_->hint) >= addr(b)) h_->hint = prev;
        // When the highest block goes, prev becomes the last one, and the tail space in allocate
        // starts at prev's end again, or at base when prev is NULL.
        if (h_->last == b) h_->last = prev;
    }

private:
    MemBlockHeader* makeBlock(Addr pos, int32_t size, const char* file, int32_t line, MemBlockHeader* next) {
        auto* b = at<MemBlockHeader>(pos);
        std::memset(static_cast<void*>(b), 0, sizeof(MemBlockHeader));
        if (file != nullptr) {
            std::strncpy(b->file, file, SW_MEM_FILE_TAG_BYTES - 1);
            b->line = line;
        }
        b->size = size;
        b->next = next;
        return b;
    }

    // First fit through the gaps, starting at the search hint. The hint follows the
    // walk while the blocks are packed, so later searches skip that packed run.
    MemBlockHeader* allocateInGap(int32_t size, const char* file, int32_t line) {
        MemBlockHeader* start = h_->hint;
        bool gapSeen = false;
        // Without a hint the search starts at base: the space in front of the first block is
        // tried, and a block placed there becomes both first and hint.
        if (start == nullptr) {
            if (h_->first == nullptr) return nullptr;
            if (fits(base(), addr(h_->first), size)) {
                MemBlockHeader* b = makeBlock(base(), size, file, line, h_->first);
                h_->first = b;
                h_->hint = b;
                return b;
            }
            start = h_->first;
            // A gap of at least one alignment unit in front of the first block means the hint must
            // not move past it.
            gapSeen = addr(h_->first) - base() >= align();
        }
        // The walk stops at the last block, because the space after it was tried in allocate.
        // Until a gap has been seen, every block passed is packed against its predecessor, so the
        // hint moves along with it.
        for (MemBlockHeader* b = start; b->next != nullptr; b = b->next) {
            if (!gapSeen) h_->hint = b;
            const Addr after = endOf(b);
            if (addr(b->next) - after >= align()) gapSeen = true;
            if (fits(after, addr(b->next), size)) {
                MemBlockHeader* nb = makeBlock(after, size, file, line, b->next);
                b->next = nb;
                return nb;
            }
        }
        return nullptr;  // the tail was tried first
    }

    MemContainerHeader* h_;
};

class Locked {
public:
    // Waits for the container's lock without a time-out. The destructor unlocks on every return
    // path, including the early returns inside sw_mem_realloc's locked scope.
    explicit Locked(MemContainerHeader* h) : h_(h) { sw_mutex_lock(h_->lock, -1); }
    ~Locked() { sw_mutex_unlock(h_->lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    MemContainerHeader* h_;
};

}  // namespace

// The header sits at the region's first aligned address and the block area at the next aligned
// address after it. Example on a 64-bit build (52-byte header): region 0x1004, size 256 and
// alignment 16 give header 0x1010, base alignUp(0x1044, 16) = 0x1050, and totalSize 0x1104 -
// 0x1050 = 180.
extern "C" MemContainerHandle sw_mem_create(void* region, int32_t size, int32_t alignment) {
    // The power-of-two test clears the lowest set bit: 8 & 7 is 0 and passes, while 12 & 11 is 8
    // and is refused.
    if (region == nullptr || size <= 0 || alignment <= 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    const Addr start = addr(region);
    const Addr regionEnd = start + static_cast<Addr>(size);
    const Addr headerPos = alignUp(start, static_cast<Addr>(alignment));
    const Addr base = alignUp(headerPos + sizeof(MemContainerHeader), static_cast<Addr>(alignment));
    // The header is written into the region: a region that cannot hold it is refused
    // rather than written past.
    if (base > regionEnd) return nullptr;
    auto* h = at<MemContainerHeader>(headerPos);
    std::memset(static_cast<void*>(h), 0, sizeof(MemContainerHeader));
    h->alignment = alignment;
    h->base = at<char>(base);
    h->totalSize = static_cast<int32_t>(regionEnd - base);
    // The lock comes from calloc through the plain mutex, so creating a container never allocates
    // from g_hSwHeap, which may be unset or may become this very container.
    h->lock = sw_mutex_create_plain();
    if (h->lock == nullptr) {
        // The header is cleared again so that the region holds no half-built container.
        std::memset(static_cast<void*>(h), 0, sizeof(MemContainerHeader));
        return nullptr;
    }
    return h;
}

extern "C" void sw_mem_destroy(MemContainerHandle handle) {
    if (handle == nullptr) return;
    sw_mutex_destroy(handle->lock);
    // The block bytes in the region are left as they are, and the region stays the caller's.
    std::memset(static_cast<void*>(handle), 0, sizeof(MemContainerHeader));
}

extern "C" void sw_mem_reset(MemContainerHandle handle) {
    if (handle == nullptr) return;
    Locked guard(handle);
    // Only the list is dropped. Pointers handed out earlier are no longer found, so sw_mem_free
    // ignores them and sw_mem_realloc refuses them.
    handle->first = nullptr;
    handle->hint = nullptr;
    handle->last = nullptr;
    handle->highWater = 0;
}

extern "C" void* sw_mem_alloc(MemContainerHandle handle, int32_t size, const char* file, int32_t line) {
    // A size of 0 is allowed and gives a block with an empty user area.
    if (handle == nullptr || size < 0) return nullptr;
    MemBlockHeader* b = nullptr;
    Addr user = 0;
    {
        Locked guard(handle);
        Container c(handle);
        b = c.allocate(size, file, line);
        if (b != nullptr) user = c.userOf(b);
    }
    // The record is written after the lock is released. With the frame present a fatal record does
    // not come back, so this NULL return is reached only where records are dropped.
    if (b == nullptr) {
        sw_log_writeWithLevel(SW_LOG_FATAL, "swmem", kFullRecordLine,
                              "sorry, alloc memory fail, because %p memory container is full!!!",
                              static_cast<void*>(handle));
        return nullptr;
    }
    return at<void>(user);
}

extern "C" void* sw_mem_calloc(MemContainerHandle handle, int32_t size, const char* file, int32_t line) {
    void* p = sw_mem_alloc(handle, size, file, line);
    // Only the requested size is zeroed, not the alignment padding behind it.
    if (p != nullptr) std::memset(p, 0, static_cast<size_t>(size));
    return p;
}

extern "C" char* sw_mem_strdup(MemContainerHandle handle, const char* text, const char* file, int32_t line) {
    if (text == nullptr) return nullptr;
    const size_t bytes = std::strlen(text) + 1;
    // The copy with its terminator must fit the int32_t size that the container takes.
    if (bytes > static_cast<size_t>(INT32_MAX)) return nullptr;
    auto* copy = static_cast<char*>(sw_mem_alloc(handle, static_cast<int32_t>(bytes), file, line));
    if (copy != nullptr) std::memcpy(copy, text, bytes);
    return copy;
}

extern "C" void sw_mem_free(MemContainerHandle handle, void* pointer, const char* /*file*/, int32_t /*line*/) {
    if (handle == nullptr || pointer == nullptr) return;
    Locked guard(handle);
    Container c(handle);
    MemBlockHeader* prev = nullptr;
    // A pointer that is not a block, including one already freed, finds nothing and the call does
    // nothing.
    MemBlockHeader* b = c.find(pointer, &prev);
    if (b != nullptr) c.release(b, prev);
}

extern "C" void* sw_mem_realloc(MemContainerHandle handle, void* pointer, int32_t size, const char* file,
                                int32_t line) {
    if (handle == nullptr || size < 0) return nullptr;
    if (pointer == nullptr) return sw_mem_alloc(handle, size, file, line);
    int32_t oldSize = 0;
    {
        Locked guard(handle);
        Container c(handle);
        MemBlockHeader* b = c.find(pointer, nullptr);
        // A pointer the container does not own is refused: copying from it would read
        // memory of unknown extent.
        if (b == nullptr) return nullptr;
        // Shrinking always stays in place, and growing does when the new end reaches no further
        // than the next header. Example with alignment 16, user area at base + 288 and next header
        // at base + 320: size 32 ends at 320 and stays, while size 33 moves.
        if (size <= b->size || c.userOf(b) + static_cast<Addr>(size) <= c.limitAfter(b)) {
            b->size = size;
            return pointer;
        }
        // The old size is read under the lock. It is below size here, so the copy below moves only
        // the old bytes.
        oldSize = b->size;
    }
    // Moving drops the lock between the search and the new block: the caller does not
    // touch this block from another thread meanwhile.
    void* moved = sw_mem_alloc(handle, size, file, line);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, pointer, static_cast<size_t>(oldSize));
    // The old block is freed only after its bytes were copied, and it is looked up again under a
    // new lock.
    sw_mem_free(handle, pointer, file, line);
    return moved;
}

extern "C" int32_t sw_mem_check(MemContainerHandle handle, MemCheckCallback callback, void* user) {
    if (handle == nullptr) return -1;
    // Blocks are reported in list order, which is address order, with only the part of each tag
    // after its last '/' or '\'.
    if (callback != nullptr) {
        Container c(handle);
        for (MemBlockHeader* b = handle->first; b != nullptr; b = b->next) {
            callback(xGetPathFileName(b->file), b->line, at<void>(c.userOf(b)), b->size, user);
        }
    }
    // The high-water mark is returned whether or not a callback is given.
    return handle->highWater;
}

extern "C" int32_t sw_mem_getTotalSize(MemContainerHandle handle) {
    return handle == nullptr ? -1 : handle->totalSize;
}

extern "C" int sw_heap_init(void* region, int32_t size, int32_t alignment) {
    // A failed create leaves g_hSwHeap NULL.
    g_hSwHeap = sw_mem_create(region, size, alignment);
    return g_hSwHeap != nullptr ? 1 : 0;
}

extern "C" void sw_heap_exit(void) {
    // sw_mem_destroy ignores NULL, so a second call, or one without sw_heap_init, does nothing.
    sw_mem_destroy(g_hSwHeap);
    g_hSwHeap = nullptr;
}

extern "C" int32_t sw_heap_check(MemCheckCallback callback, void* user) { return sw_mem_check(g_hSwHeap, callback, user); }

extern "C" int32_t sw_heap_getTotalSize(void) { return sw_mem_getTotalSize(g_hSwHeap); }
