// The driver layer's object allocation: the installed memory container when there is
// one (so its blocks show who allocated them), else the general heap.
#include "swapi/swalloc.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "swapi/swmem.h"

extern "C" void* sw_alloc_object(size_t size, const char* tag, int line) {
    MemContainerHandle heap = g_hSwHeap;
    if (heap != nullptr) {
        if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
        return sw_mem_calloc(heap, static_cast<int32_t>(size), tag, line);
    }
    return std::calloc(1, size == 0 ? 1 : size);
}

extern "C" void sw_free_object(void* object, const char* tag, int line) {
    if (object == nullptr) return;
    MemContainerHandle heap = g_hSwHeap;
    if (heap != nullptr) {
        sw_mem_free(heap, object, tag, line);
    } else {
        std::free(object);
    }
}
