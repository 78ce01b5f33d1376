/* Preloaded into the service by a test: once the service has taken its lock (its
 * logger is set up by then, as it is before any driver thread starts) and
 * RTU_TEST_FATAL_DELAY_MS more have gone by, it calls the service's exported
 * LogFromDriver from a thread of its own, the way a serial port's receiving thread
 * would: first RTU_TEST_SPAM_RECORDS "info" records of
 * RTU_TEST_SPAM_BYTES bytes each (default none), then one record at
 * RTU_TEST_FATAL_LEVEL (default "fatal"; "none" makes none). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/exit_signals.h"

typedef void (*log_fn)(const char *, const char *, int, const char *);

/* Whether the service's lock file (status/rtubase.lock under the working directory,
 * where the tests start it) holds this process's id: the service writes it once its
 * logger is set up, just before it takes its exit signals. (The main thread's signal
 * mask would tell too, but not under an emulator, which blocks them all itself.) */
static int service_took_its_lock(void) {
    char want[32], got[32] = {0};
    snprintf(want, sizeof want, "%ld", (long)getpid());
    FILE *f = fopen("status/rtubase.lock", "re");
    if (!f) return 0;
    size_t n = fread(got, 1, sizeof got - 1, f);
    fclose(f);
    got[n] = 0;
    return strcmp(got, want) == 0;
}

static void *fire(void *arg) {
    (void)arg;
    /* A driver thread starts after the service has taken its exit signals and so
     * inherits their block; this one starts before main and must block them itself. */
    block_exit_signals();
    const char *delay = getenv("RTU_TEST_FATAL_DELAY_MS");
    const char *level = getenv("RTU_TEST_FATAL_LEVEL");
    /* A loaded machine can take seconds to start a sanitized service; records sent
     * before its logger is set up would go to a pipe the test does not read yet. */
    for (int i = 0; i < 6000 && !service_took_its_lock(); i++) usleep(10000);
    usleep((useconds_t)(delay ? atoi(delay) : 300) * 1000);
    log_fn fn = (log_fn)dlsym(RTLD_DEFAULT, "LogFromDriver");
    if (!fn) return NULL;
    const char *spam = getenv("RTU_TEST_SPAM_RECORDS");
    const char *spamBytes = getenv("RTU_TEST_SPAM_BYTES");
    if (spam) {
        int n = atoi(spam);
        size_t len = spamBytes ? (size_t)atol(spamBytes) : 1024;
        char *msg = malloc(len + 1);
        if (!msg) return NULL;
        memset(msg, 'r', len);
        msg[len] = 0;
        for (int i = 0; i < n; i++) fn("info", "spam.c", 1, msg);
        free(msg);
    }
    if (level && strcmp(level, "none") == 0) return NULL;
    fn(level ? level : "fatal", "drivers/serial/serial_port.c", 321, "select on /dev/ttyUSB0 failed 100%");
    return NULL;
}

__attribute__((constructor)) static void start(void) {
    if (!getenv("RTU_TEST_FATAL_DELAY_MS")) return;
    pthread_t t;
    if (pthread_create(&t, NULL, fire, NULL) == 0) pthread_detach(t);
}
