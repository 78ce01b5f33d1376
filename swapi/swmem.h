/* Memory container: hands out blocks from a region the caller provides, each tagged
 * with the source file and line that asked for it. One container can be installed as
 * the driver layer's g_hSwHeap; the driver layer's object creators then allocate from it. */
#ifndef RTU_SWAPI_SWMEM_H
#define RTU_SWAPI_SWMEM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The address of the container header inside the caller's region. */
typedef struct MemContainerHeader* MemContainerHandle;

/* Called once per live block by sw_mem_check: the file name part of its tag ("" when
 * untagged), its line, its user area, its size and `user`. The result is ignored. */
typedef int (*MemCheckCallback)(const char* file, int32_t line, void* pointer, int32_t size, void* user);

/* The installed container, NULL unless sw_heap_init succeeded. */
extern MemContainerHandle g_hSwHeap;

/* NULL for a NULL region, a size of 0 or less, an alignment that is not a power of two,
 * or a region too small for the container header. The region stays the caller's. */
MemContainerHandle sw_mem_create(void* region, int32_t size, int32_t alignment);
void sw_mem_destroy(MemContainerHandle handle);
/* Forgets every block at once. */
void sw_mem_reset(MemContainerHandle handle);
/* `file` may be NULL. A full container writes a fatal record and gives NULL. */
void* sw_mem_alloc(MemContainerHandle handle, int32_t size, const char* file, int32_t line);
void* sw_mem_calloc(MemContainerHandle handle, int32_t size, const char* file, int32_t line);
char* sw_mem_strdup(MemContainerHandle handle, const char* text, const char* file, int32_t line);
/* A pointer that is not a block of the container is ignored. */
void sw_mem_free(MemContainerHandle handle, void* pointer, const char* file, int32_t line);
/* Resizes in place when it can, else moves; NULL for a pointer that is not a block. */
void* sw_mem_realloc(MemContainerHandle handle, void* pointer, int32_t size, const char* file, int32_t line);
/* Reports the live blocks in address order (callback may be NULL): the high-water
 * mark, or -1 for a NULL handle. Not synchronised with changes of the container. */
int32_t sw_mem_check(MemContainerHandle handle, MemCheckCallback callback, void* user);
/* Bytes of the block area, or -1 for a NULL handle. */
int32_t sw_mem_getTotalSize(MemContainerHandle handle);

/* Installs a new container as g_hSwHeap: 1, or 0 (g_hSwHeap is then NULL).
 * Call before the driver layer creates its first object. */
int sw_heap_init(void* region, int32_t size, int32_t alignment);
/* Removes g_hSwHeap; call after the driver layer released its last object. */
void sw_heap_exit(void);
int32_t sw_heap_check(MemCheckCallback callback, void* user);
int32_t sw_heap_getTotalSize(void);

#ifdef __cplusplus
}
#endif

#endif
