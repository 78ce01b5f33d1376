// Interrupting a blocked thread with a signal whose handler does nothing, installed
// without SA_RESTART so that blocking calls see EINTR.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace swtest {

inline std::atomic<int> g_signalsSeen{0};

inline void installInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = [](int) { g_signalsSeen.fetch_add(1); };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR2, &sa, nullptr);
}

inline void interrupt(pthread_t thread) { pthread_kill(thread, SIGUSR2); }

}  // namespace swtest
