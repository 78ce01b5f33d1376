/* Counting semaphores, error-checking mutexes and read/write locks of the driver
 * layer: opaque heap objects around the POSIX primitives, with millisecond time-outs.
 * Time-outs are signed milliseconds: below 0 waits for ever, 0 is a single attempt. */
#ifndef RTU_SWAPI_SWSYNC_H
#define RTU_SWAPI_SWSYNC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SwSemaphore* SemaphoreHandle;
typedef struct SwMutex* MutexHandle;
typedef struct SwRwLock* RwLockHandle;

/* Semaphore with no tokens, process-private; NULL when there is no memory. */
SemaphoreHandle sw_signal_create(void);
void sw_signal_destroy(SemaphoreHandle sem);
/* Adds one token: 0, or -1 with errno. */
int sw_signal_give(SemaphoreHandle sem);
/* Takes one token: 0; -1 with errno ETIMEDOUT when `ms` ran out (0: one try);
 * -1 with errno on another failure. Below 0 waits for ever, also across signals.
 * The time-out runs on the monotonic clock. */
int sw_signal_wait(SemaphoreHandle sem, int32_t ms);

/* Error-checking, non-recursive mutex; NULL when there is no memory or the type is refused. */
MutexHandle sw_mutex_create(void);
void sw_mutex_destroy(MutexHandle mutex);
/* ms below 0: the plain lock's result (0, or an error number such as EDEADLK).
 * ms 0 or more: 0, or -1 when not taken within ms (monotonic deadline now + ms). */
int sw_mutex_lock(MutexHandle mutex, int32_t ms);
/* 0, or the error number (EPERM when the caller does not hold it); 0 for NULL. */
int sw_mutex_unlock(MutexHandle mutex);

/* Process-private read/write lock; NULL when there is no memory or the attribute is refused. */
RwLockHandle sw_rwlock_create(void);
void sw_rwlock_destroy(RwLockHandle lock);
/* Shared and exclusive lock; results as sw_mutex_lock. */
int sw_rwlock_rdlock(RwLockHandle lock, int32_t ms);
int sw_rwlock_wrlock(RwLockHandle lock, int32_t ms);
/* 0, or the error number. */
int sw_rwlock_unlock(RwLockHandle lock);

#ifdef __cplusplus
}
#endif

#endif
