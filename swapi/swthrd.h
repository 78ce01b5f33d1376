/* Thread objects of the driver layer: a POSIX thread that calls its owner's procedure
 * again and again, paced by the procedure's result, and that other threads pause,
 * resume and stop. Every operation accepts NULL and then does nothing. */
#ifndef RTU_SWAPI_SWTHRD_H
#define RTU_SWAPI_SWTHRD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ThreadControlBlock ThreadControlBlock;

/* The thread's procedure. Result: below 0 ends the thread, 0 calls again at once,
 * above 0 calls again after that many milliseconds (a resume cuts the wait short). */
typedef int32_t (*ThreadProc)(void* procParam1, void* procParam2);

/* Starts a paused thread: `proc` first runs after sw_thrd_resume. `name` may be NULL
 * ("nameless%d thread"); a priority of 1 or more asks for SCHED_RR, which may be
 * refused silently. Costs a 10 ms sleep. NULL on failure. */
ThreadControlBlock* sw_thrd_create(const char* name, int32_t priority, int32_t stackSize, ThreadProc proc,
                                   void* procParam1, void* procParam2);
/* Stops the thread (waits at most timeoutMs, below 0 for ever, then cancels it),
 * joins it and releases the object. Never from the thread's own procedure. */
void sw_thrd_destroy(ThreadControlBlock* thread, int32_t timeoutMs);
/* Clears the pause and gives one wake-up token. */
void sw_thrd_resume(ThreadControlBlock* thread);
/* Drains pending wake-up tokens and sets the pause; does not wait for the thread. */
void sw_thrd_pause(ThreadControlBlock* thread);

/* 1 while the thread exists and is not asked to stop. */
int sw_thrd_isAlive(ThreadControlBlock* thread);
/* 1 while alive and not paused. */
int sw_thrd_isRunning(ThreadControlBlock* thread);
/* 1 while the procedure executes. */
int sw_thrd_isBusy(ThreadControlBlock* thread);
/* Copies at most 31 characters: 1, or 0 for a NULL handle or name. */
int sw_thrd_setName(ThreadControlBlock* thread, const char* name);
/* Copies the name into `buffer` (at least 32 bytes): the buffer, or NULL. */
char* sw_thrd_getName(ThreadControlBlock* thread, char* buffer);
/* SCHED_RR at `priority`: 1 on success, 0 otherwise. */
int sw_thrd_setPriority(ThreadControlBlock* thread, int32_t priority);
/* The current scheduling priority, or -1. */
int sw_thrd_getPriority(ThreadControlBlock* thread);
/* Replaces the procedure and its parameters; only while the thread is paused. 1, or 0 for NULL. */
int sw_thrd_setProc(ThreadControlBlock* thread, ThreadProc proc, void* procParam1, void* procParam2);
/* Stores the procedure and its parameters through the output pointers that are not NULL. */
void sw_thrd_getProc(ThreadControlBlock* thread, ThreadProc* procOut, void** param1Out, void** param2Out);

/* The loop every thread object runs on itself (its start routine); not for callers. */
void* sw_thrd_mainLoop(void* thread);

/* Sleeps the calling thread (a select without descriptors): 0 after the full delay,
 * -1 when a signal cut it short. Below 0 sleeps until a signal. */
int sw_thrd_delay(int32_t ms);

#ifdef __cplusplus
}
#endif

#endif
