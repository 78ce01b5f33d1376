// Thread objects. No lock guards the object: the flags are single atomic bytes that
// each side reads afresh, and the wake-up and exit semaphores carry the hand-overs.
#include "swapi/swthrd.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/select.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "swapi/swalloc.h"
#include "swapi/swtcp.h"
#include "swapi/swlog.h"
#include "swapi/swsync.h"

struct ThreadControlBlock {
    char name[32];
    pthread_t thrdId;                 // valid only while hasThread is 1
    std::atomic<uint8_t> hasThread;   // 0 before the start, after a failed start, after the join
    SemaphoreHandle wakeSignal;       // wake-up tokens: given by resume, taken by the waits and pause
    SemaphoreHandle exitSignal;       // given once when the thread leaves its loop
    std::atomic<ThreadProc> proc;
    std::atomic<void*> procParam1;
    std::atomic<void*> procParam2;
    std::atomic<uint8_t> paused;       // the thread parks at its next look
    std::atomic<uint8_t> busy;         // 1 while proc executes
    std::atomic<uint8_t> exitRequest;  // the thread is to leave its loop
};

namespace {

std::atomic<int32_t> g_namelessCount{0};

void copyName(ThreadControlBlock* t, const char* name) {
    std::memset(t->name, 0, sizeof t->name);
    std::strncpy(t->name, name, sizeof t->name - 1);
}

}  // namespace

extern "C" void* sw_thrd_mainLoop(void* arg) {
    auto* t = static_cast<ThreadControlBlock*>(arg);
    // The thread is created paused: its first look parks it even when the resume came
    // before it ran at all, so that resume's wake-up is taken here and does not cut
    // the first paced wait short.
    bool firstLook = true;
    while (t->exitRequest.load() == 0) {
        // Woken from the pause, the procedure runs once more even when a stop was
        // requested meanwhile: a procedure that must not work then asks sw_thrd_isAlive.
        if (t->paused.load() != 0 || firstLook) sw_signal_wait(t->wakeSignal, -1);
        firstLook = false;
        ThreadProc proc = t->proc.load();
        if (proc == nullptr) {
            sw_signal_wait(t->wakeSignal, 1);
            continue;
        }
        t->busy.store(1);
        const int32_t pace = proc(t->procParam1.load(), t->procParam2.load());
        t->busy.store(0);
        if (pace < 0) {
            t->exitRequest.store(1);
        } else if (pace > 0) {
            sw_signal_wait(t->wakeSignal, pace);
        }
    }
    t->proc.store(nullptr);
    t->procParam1.store(nullptr);
    t->procParam2.store(nullptr);
    sw_signal_give(t->exitSignal);
    return nullptr;
}

namespace {

// Releases the semaphores and the object; the thread, if any, is gone already.
void releaseObject(ThreadControlBlock* t) {
    if (t->wakeSignal != nullptr) sw_signal_destroy(t->wakeSignal);
    if (t->exitSignal != nullptr) sw_signal_destroy(t->exitSignal);
    t->~ThreadControlBlock();
    sw_free_object(t, "swthrd", __LINE__);
}

bool startThread(ThreadControlBlock* t, int32_t priority, int32_t stackSize) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = true;
    if (priority >= 1) {
        ok = pthread_attr_setschedpolicy(&attr, SCHED_RR) == 0;
    } else {
        (void)pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    }
    // The platform refuses sizes below its minimum; a negative size is refused as well.
    ok = ok && stackSize >= 0 && pthread_attr_setstacksize(&attr, static_cast<size_t>(stackSize)) == 0;
    if (ok) {
        t->paused.store(1);
        t->busy.store(0);
        t->exitRequest.store(0);
        ok = pthread_create(&t->thrdId, &attr, sw_thrd_mainLoop, t) == 0;
        if (ok) t->hasThread.store(1);
    }
    pthread_attr_destroy(&attr);
    return ok;
}

}  // namespace

extern "C" ThreadControlBlock* sw_thrd_create(const char* name, int32_t priority, int32_t stackSize,
                                              ThreadProc proc, void* procParam1, void* procParam2) {
    void* memory = sw_alloc_object(sizeof(ThreadControlBlock), "swthrd", __LINE__);
    if (memory == nullptr) return nullptr;
    auto* t = new (memory) ThreadControlBlock();
    if (name != nullptr) {
        copyName(t, name);
    } else {
        std::snprintf(t->name, sizeof t->name, "nameless%d thread", static_cast<int>(g_namelessCount.fetch_add(1)));
    }
    t->wakeSignal = sw_signal_create();
    if (t->wakeSignal != nullptr) t->exitSignal = sw_signal_create();
    t->proc.store(proc);
    t->procParam1.store(procParam1);
    t->procParam2.store(procParam2);
    if (t->exitSignal == nullptr || !startThread(t, priority, stackSize)) {
        releaseObject(t);
        return nullptr;
    }
    (void)sw_thrd_setPriority(t, priority);  // without the privilege the inherited scheduling stays
    sw_thrd_delay(10);
    return t;
}

extern "C" void sw_thrd_destroy(ThreadControlBlock* thread, int32_t timeoutMs) {
    if (thread == nullptr) return;
    if (thread->hasThread.load() != 0) {
        thread->exitRequest.store(1);
        sw_thrd_resume(thread);
        if (sw_signal_wait(thread->exitSignal, timeoutMs) != 0) {
            // Deferred: the thread ends at its next cancellation point, without clean-up.
            const int rc = pthread_cancel(thread->thrdId);
            if (rc != 0) {
                sw_log_writeWithLevel(SW_LOG_ERROR, "swthrd", __LINE__, "terminate %s error(errno=%d)!!", thread->name,
                                      rc);
            }
        }
        pthread_join(thread->thrdId, nullptr);
        thread->hasThread.store(0);
    }
    releaseObject(thread);
}

extern "C" void sw_thrd_resume(ThreadControlBlock* thread) {
    if (thread == nullptr) return;
    thread->paused.store(0);
    sw_signal_give(thread->wakeSignal);
}

extern "C" void sw_thrd_pause(ThreadControlBlock* thread) {
    if (thread == nullptr) return;
    while (sw_signal_wait(thread->wakeSignal, 0) == 0) sw_thrd_delay(1);
    thread->paused.store(1);
}

extern "C" int sw_thrd_isAlive(ThreadControlBlock* thread) {
    if (thread == nullptr) return 0;
    return thread->hasThread.load() != 0 && thread->exitRequest.load() == 0 ? 1 : 0;
}

extern "C" int sw_thrd_isRunning(ThreadControlBlock* thread) {
    return sw_thrd_isAlive(thread) != 0 && thread->paused.load() == 0 ? 1 : 0;
}

extern "C" int sw_thrd_isBusy(ThreadControlBlock* thread) {
    return thread != nullptr && thread->busy.load() != 0 ? 1 : 0;
}

extern "C" int sw_thrd_setName(ThreadControlBlock* thread, const char* name) {
    if (thread == nullptr || name == nullptr) return 0;
    copyName(thread, name);
    return 1;
}

extern "C" char* sw_thrd_getName(ThreadControlBlock* thread, char* buffer) {
    if (thread == nullptr || buffer == nullptr) return nullptr;
    std::memcpy(buffer, thread->name, std::strlen(thread->name) + 1);
    return buffer;
}

extern "C" int sw_thrd_setPriority(ThreadControlBlock* thread, int32_t priority) {
    if (thread == nullptr || thread->hasThread.load() == 0) return 0;
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(thread->thrdId, SCHED_RR, &param) == 0 ? 1 : 0;
}

extern "C" int sw_thrd_getPriority(ThreadControlBlock* thread) {
    if (thread == nullptr || thread->hasThread.load() == 0) return -1;
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(thread->thrdId, &policy, &param) != 0) return -1;
    return param.sched_priority;
}

extern "C" int sw_thrd_setProc(ThreadControlBlock* thread, ThreadProc proc, void* procParam1, void* procParam2) {
    if (thread == nullptr) return 0;
    thread->proc.store(proc);
    thread->procParam1.store(procParam1);
    thread->procParam2.store(procParam2);
    return 1;
}

extern "C" void sw_thrd_getProc(ThreadControlBlock* thread, ThreadProc* procOut, void** param1Out, void** param2Out) {
    if (thread == nullptr) return;
    if (procOut != nullptr) *procOut = thread->proc.load();
    if (param1Out != nullptr) *param1Out = thread->procParam1.load();
    if (param2Out != nullptr) *param2Out = thread->procParam2.load();
}

extern "C" int sw_thrd_delay(int32_t ms) {
    // A select on no descriptor is the library's millisecond sleep.
    return sw_tcp_select(-1, nullptr, nullptr, nullptr, ms) < 0 ? -1 : 0;
}
