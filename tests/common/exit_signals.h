/* For threads that a preloaded test library starts before the service's main: the
 * service takes SIGINT, SIGTERM and SIGUSR1 in its own watcher and blocks them in
 * the threads it starts later; a thread started before must block them itself. */
#ifndef RTU_TESTS_COMMON_EXIT_SIGNALS_H
#define RTU_TESTS_COMMON_EXIT_SIGNALS_H

#include <pthread.h>
#include <signal.h>

static inline void block_exit_signals(void) {
    sigset_t exitSignals;
    sigemptyset(&exitSignals);
    sigaddset(&exitSignals, SIGINT);
    sigaddset(&exitSignals, SIGTERM);
    sigaddset(&exitSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &exitSignals, NULL);
}

#endif
