/* Allocation of the driver layer's objects (threads, semaphores, mutexes, read/write
 * locks, serial ports, AT command texts, photo buffers): from g_hSwHeap, tagged with the
 * allocating module and line, while a container is installed, else from malloc.
 * The release looks at g_hSwHeap again, so install the container before the first
 * object and remove it after the last. Internal to the program (not exported). */
#ifndef RTU_SWAPI_SWALLOC_H
#define RTU_SWAPI_SWALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* `size` zeroed bytes, or NULL. `tag` is the module's tag (e.g. "swthrd"). */
__attribute__((visibility("hidden"))) void* sw_alloc_object(size_t size, const char* tag, int line);
/* Releases what sw_alloc_object gave; NULL is ignored. */
__attribute__((visibility("hidden"))) void sw_free_object(void* object, const char* tag, int line);

#ifdef __cplusplus
}
#endif

#endif
