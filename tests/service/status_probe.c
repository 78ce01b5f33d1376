/* Preloaded into the service by the board scenarios: asks the program's exported
 * queries from a thread of its own, as other code on the board would, every
 * RTU_STATUS_PROBE_MS (default 50) milliseconds, and keeps the answers in the file
 * RTU_STATUS_PROBE_FILE, one line replaced whole each time:
 *   "elapsed_ms=N inet=0|1 ntp=0|1 pos=RC lat=TEXT lon=TEXT ready_ms=N"
 * elapsed_ms counts from the program's start (this library's constructor); ready_ms
 * is the first moment both flags answered 1 (-1 until then); pos is the result of
 * Air530Z_GetPos2D with its texts ("-" while it has none). The functions are looked
 * up in the program's dynamic symbol table, so a function that is not exported
 * shows as "missing" instead of a line. The thread asks until the process ends, also
 * while the service shuts its drivers down.
 *
 * Only the service carries the probe: its constructor takes the library out of
 * LD_PRELOAD and drops RTU_STATUS_PROBE_FILE, so the programs the service starts
 * (udhcpc, sh, ip, ps...) run as on the board. A probe thread inside them would write
 * "missing" over the service's answers, and its file descriptors race with programs
 * that take fixed numbers: busybox udhcpc moves its signal pipe onto descriptors 3
 * and 4 with dup2, the probe's fclose of its own descriptor 3 then closed udhcpc's
 * pipe, and the client read its DHCP offer as a signal and blocked for good. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libgen.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "common/exit_signals.h"

typedef int32_t (*flag_fn)(void);
typedef int32_t (*pos_fn)(char *, char *);

static struct timespec g_start;

static long long elapsed_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)(now.tv_sec - g_start.tv_sec) * 1000 + (now.tv_nsec - g_start.tv_nsec) / 1000000;
}

/* The whole line under a temporary name, then renamed: a reader sees one line. */
static void put_line(const char *path, const char *line) {
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    FILE *f = fopen(tmp, "w");
    if (f == NULL) return;
    fputs(line, f);
    fputc('\n', f);
    if (fclose(f) == 0) rename(tmp, path);
}

static void *probe(void *arg) {
    const char *path = arg;
    block_exit_signals(); /* the service's own watcher takes them */
    pthread_setname_np(pthread_self(), "status-probe");

    const char *period = getenv("RTU_STATUS_PROBE_MS");
    const useconds_t pause = (useconds_t)(period ? atoi(period) : 50) * 1000;
    long long ready = -1;
    for (;;) {
        flag_fn inet = (flag_fn)dlsym(RTLD_DEFAULT, "RTU_IsInetAvailable");
        flag_fn ntp = (flag_fn)dlsym(RTLD_DEFAULT, "RTU_IsSyncedNtpTime");
        pos_fn pos = (pos_fn)dlsym(RTLD_DEFAULT, "Air530Z_GetPos2D");
        char line[1024];
        if (inet == NULL || ntp == NULL || pos == NULL) {
            put_line(path, "missing");
        } else {
            const int32_t i = inet(), n = ntp();
            char lat[192] = "-", lon[192] = "-";
            const int32_t rc = pos(lat, lon);
            if (i == 1 && n == 1 && ready < 0) ready = elapsed_ms();
            snprintf(line, sizeof line, "elapsed_ms=%lld inet=%d ntp=%d pos=%d lat=%s lon=%s ready_ms=%lld",
                     elapsed_ms(), (int)i, (int)n, (int)rc, lat, lon, ready);
            put_line(path, line);
        }
        usleep(pause);
    }
}

/* True when the LD_PRELOAD entry [entry, entry+len) names this library. */
static int names_this_library(const char *entry, size_t len, const char *self) {
    const char *slash = memrchr(entry, '/', len);
    const char *base = slash ? slash + 1 : entry;
    const size_t baseLen = len - (size_t)(base - entry);
    return baseLen == strlen(self) && memcmp(base, self, baseLen) == 0;
}

/* LD_PRELOAD without this library (other entries kept, in their order); unset when
 * nothing is left. Runs in the constructor, before any thread of the process. */
static void stop_inheritance(void) {
    Dl_info info;
    const char *preload = getenv("LD_PRELOAD");
    if (preload != NULL && dladdr((void *)stop_inheritance, &info) != 0 && info.dli_fname != NULL) {
        char selfPath[4096];
        snprintf(selfPath, sizeof selfPath, "%s", info.dli_fname);
        const char *self = basename(selfPath);
        char *kept = calloc(strlen(preload) + 1, 1);
        if (kept != NULL) {
            for (const char *p = preload; *p;) {
                const size_t len = strcspn(p, ": ");
                if (len > 0 && !names_this_library(p, len, self)) {
                    if (*kept) strcat(kept, ":");
                    strncat(kept, p, len);
                }
                p += len;
                p += strspn(p, ": ");
            }
            if (*kept)
                setenv("LD_PRELOAD", kept, 1);
            else
                unsetenv("LD_PRELOAD");
            free(kept);
        }
    }
    unsetenv("RTU_STATUS_PROBE_FILE");
}

__attribute__((constructor)) static void start(void) {
    clock_gettime(CLOCK_MONOTONIC, &g_start);
    const char *name = getenv("RTU_STATUS_PROBE_FILE");
    char *path = name ? strdup(name) : NULL; /* kept: the variable goes below */
    stop_inheritance();
    if (path == NULL) return;
    pthread_t t;
    if (pthread_create(&t, NULL, probe, (void *)path) == 0) pthread_detach(t);
}
