// Semaphores, error-checking mutexes and read/write locks.
//
// Timed waits block in the kernel until an absolute deadline of now + ms on the
// monotonic clock: a time-out is never shorter than asked, setting the system clock
// (NTP) does not move it, and a waiting thread costs no CPU.
#include "swapi/swsync.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "swapi/swalloc.h"
#include "swapi/swsync_internal.h"

// ThreadSanitizer of this tool chain does not intercept the clock-selecting waits
// (sem_clockwait, pthread_*_clocklock): tell it about their hand-overs ourselves.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// Selects the annotation calls below; without ThreadSanitizer they are not compiled.
#define RTU_TSAN 1
#else
#define RTU_TSAN 0
#endif

// The handles declared in swsync.h point at these wrappers, each holding one POSIX object.
struct SwSemaphore {
    sem_t sem;
};

struct SwMutex {
    pthread_mutex_t mutex;
    // Chooses the release in sw_mutex_destroy: free for a plain mutex, sw_free_object otherwise.
    int plain;  // allocated with malloc whatever g_hSwHeap is (see swsync_internal.h)
};

struct SwRwLock {
    pthread_rwlock_t lock;
};

namespace {

// Callers pass ms of 0 or more. Both parts stay below one second before the carry, so one carry is
// enough: 100 s 900000000 ns plus 1500 ms gives 101 s 1400000000 ns, carried to 102 s 400000000
// ns.
timespec monotonicDeadline(int32_t ms) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// The timed lock shape shared by the mutex and both read/write lock modes:
// 0, or -1 on time-out or any other failure.
template <typename Lock>
int timedLock(void* object, unsigned tsanFlags, Lock lock, int32_t ms) {
    // With ms 0 the deadline is already due, so the lock makes a single attempt and does not wait.
    const timespec deadline = monotonicDeadline(ms);
#if RTU_TSAN
    // Reported as a try lock, so a timed-out attempt is recorded as not holding the lock.
    __tsan_mutex_pre_lock(object, tsanFlags | __tsan_mutex_try_lock);
#else
    (void)object;
    (void)tsanFlags;
#endif
    const int rc = lock(&deadline);
#if RTU_TSAN
    __tsan_mutex_post_lock(object, tsanFlags | __tsan_mutex_try_lock | (rc != 0 ? __tsan_mutex_try_lock_failed : 0),
                           0);
#endif
    // Every error number, ETIMEDOUT included, becomes -1.
    return rc == 0 ? 0 : -1;
}

MutexHandle createMutex(bool plain) {
    // A plain mutex comes from calloc, any other from sw_alloc_object, and a failed set-up below
    // releases it through the matching counterpart.
    void* memory = plain ? std::calloc(1, sizeof(SwMutex)) : sw_alloc_object(sizeof(SwMutex), "swmutex", __LINE__);
    if (memory == nullptr) return nullptr;
    auto* m = static_cast<SwMutex*>(memory);
    m->plain = plain ? 1 : 0;
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    if (ok) {
        // The error-checking type makes a second lock by the holder fail with EDEADLK instead of
        // hanging, and an unlock by a thread that does not hold it fail with EPERM.
        ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
             pthread_mutex_init(&m->mutex, &attr) == 0;
        // The attribute is destroyed on success and failure alike; an initialised mutex keeps its
        // settings.
        pthread_mutexattr_destroy(&attr);
    }
    if (ok) return m;
    if (plain) {
        std::free(m);
    } else {
        sw_free_object(m, "swmutex", __LINE__);
    }
    return nullptr;
}

}  // namespace

// ---- semaphores ----

extern "C" SemaphoreHandle sw_signal_create(void) {
    auto* s = static_cast<SwSemaphore*>(sw_alloc_object(sizeof(SwSemaphore), "swsignal", __LINE__));
    if (s == nullptr) return nullptr;
    // pshared 0 shares the semaphore only between threads of this process, and the initial count 0
    // means no tokens yet.
    if (sem_init(&s->sem, 0, 0) != 0) {
        sw_free_object(s, "swsignal", __LINE__);
        return nullptr;
    }
    return s;
}

extern "C" void sw_signal_destroy(SemaphoreHandle sem) {
    if (sem == nullptr) return;
    sem_destroy(&sem->sem);
    sw_free_object(sem, "swsignal", __LINE__);
}

// On failure errno stays as sem_post left it.
extern "C" int sw_signal_give(SemaphoreHandle sem) { return sem_post(&sem->sem) == 0 ? 0 : -1; }

extern "C" int sw_signal_wait(SemaphoreHandle sem, int32_t ms) {
    if (ms < 0) {
        // EINTR restarts the wait, so a signal never ends a wait that has no time-out.
        while (sem_wait(&sem->sem) != 0) {
            if (errno != EINTR) return -1;
        }
        return 0;
    }
    // A token that is already there is taken without reading the clock, and with ms 0 this is the
    // only attempt.
    if (sem_trywait(&sem->sem) == 0) return 0;
    if (errno != EAGAIN) return -1;
    if (ms > 0) {
        const timespec deadline = monotonicDeadline(ms);
        for (;;) {
            // The absolute deadline stays fixed across EINTR restarts, so a signal neither
            // shortens nor lengthens the total wait.
            if (sem_clockwait(&sem->sem, CLOCK_MONOTONIC, &deadline) == 0) {
#if RTU_TSAN
                // Records for ThreadSanitizer the hand-over from the giving thread, since this
                // wait is not intercepted.
                __tsan_acquire(&sem->sem);
#endif
                return 0;
            }
            if (errno == EINTR) continue;  // a signal does not shorten the wait
            if (errno != ETIMEDOUT) return -1;
            break;
        }
    }
    // A time-out and an empty semaphore on a single try both end here, with errno ETIMEDOUT.
    errno = ETIMEDOUT;
    return -1;
}

// ---- mutexes ----

extern "C" MutexHandle sw_mutex_create(void) { return createMutex(false); }

extern "C" void sw_mutex_destroy(MutexHandle mutex) {
    if (mutex == nullptr) return;
    pthread_mutex_destroy(&mutex->mutex);
    if (mutex->plain != 0) {
        std::free(mutex);
    } else {
        sw_free_object(mutex, "swmutex", __LINE__);
    }
}

extern "C" int sw_mutex_lock(MutexHandle mutex, int32_t ms) {
    // Without a time-out the error number is returned as it is (EDEADLK when the caller already
    // holds the mutex), unlike the -1 of the timed path.
    if (ms < 0) return pthread_mutex_lock(&mutex->mutex);
    return timedLock(&mutex->mutex, 0, [mutex](const timespec* deadline) {
        return pthread_mutex_clocklock(&mutex->mutex, CLOCK_MONOTONIC, deadline);
    }, ms);
}

extern "C" int sw_mutex_unlock(MutexHandle mutex) {
    // NULL gives 0 without touching anything.
    if (mutex == nullptr) return 0;
    return pthread_mutex_unlock(&mutex->mutex);
}

// sw_mem_create uses this for the container lock; its memory comes from calloc whatever g_hSwHeap
// is.
MutexHandle sw_mutex_create_plain(void) { return createMutex(true); }

// ---- read/write locks ----

extern "C" RwLockHandle sw_rwlock_create(void) {
    auto* l = static_cast<SwRwLock*>(sw_alloc_object(sizeof(SwRwLock), "sw_rwlock", __LINE__));
    if (l == nullptr) return nullptr;
    pthread_rwlockattr_t attr;
    bool ok = pthread_rwlockattr_init(&attr) == 0;
    if (ok) {
        // Process-private: the lock is shared only between threads of this process.
        ok = pthread_rwlockattr_setpshared(&attr, PTHREAD_PROCESS_PRIVATE) == 0 &&
             pthread_rwlock_init(&l->lock, &attr) == 0;
        pthread_rwlockattr_destroy(&attr);
    }
    if (ok) return l;
    sw_free_object(l, "sw_rwlock", __LINE__);
    return nullptr;
}

extern "C" void sw_rwlock_destroy(RwLockHandle lock) {
    if (lock == nullptr) return;
    pthread_rwlock_destroy(&lock->lock);
    sw_free_object(lock, "sw_rwlock", __LINE__);
}

extern "C" int sw_rwlock_rdlock(RwLockHandle lock, int32_t ms) {
    // Without a time-out the error number is returned as it is; with one the result is 0 or -1, as
    // for sw_mutex_lock.
    if (ms < 0) return pthread_rwlock_rdlock(&lock->lock);
#if RTU_TSAN
    // Tells ThreadSanitizer that the timed lock is shared, so concurrent readers are not taken as
    // holding it exclusively.
    const unsigned readFlag = __tsan_mutex_read_lock;
#else
    const unsigned readFlag = 0;
#endif
    return timedLock(&lock->lock, readFlag, [lock](const timespec* deadline) {
        return pthread_rwlock_clockrdlock(&lock->lock, CLOCK_MONOTONIC, deadline);
    }, ms);
}

extern "C" int sw_rwlock_wrlock(RwLockHandle lock, int32_t ms) {
    if (ms < 0) return pthread_rwlock_wrlock(&lock->lock);
    return timedLock(&lock->lock, 0, [lock](const timespec* deadline) {
        return pthread_rwlock_clockwrlock(&lock->lock, CLOCK_MONOTONIC, deadline);
    }, ms);
}

// Releases whichever mode the caller holds.
extern "C" int sw_rwlock_unlock(RwLockHandle lock) { return pthread_rwlock_unlock(&lock->lock); }
