/* Preloaded into the service by a test: holds the process at one point of its start so
 * the test can act on it there (send signals). RTU_TEST_HOLD names the point:
 *   "config"  the open of config/config.ini (inside the logger's set-up);
 *   "stdout"  the first flush of standard output (-h, -v and -install boot print
 *             their result and flush it).
 * On arrival the file RTU_TEST_HOLD_MARK is created; the process goes on once the test
 * has removed it (or after 20 s). */
/* Both entry points are defined by name below: on a 32-bit target the build's
 * 64-bit file offsets would rename open to open64 in the headers. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kConfigTail[] = "/config/config.ini";

static void hold(const char *point) {
    static int done;
    const char *want = getenv("RTU_TEST_HOLD");
    const char *mark = getenv("RTU_TEST_HOLD_MARK");
    if (done || !want || !mark || strcmp(want, point) != 0) return;
    done = 1;
    int (*real_open)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    int fd = real_open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    for (int i = 0; i < 20000 && access(mark, F_OK) == 0; i++) usleep(1000);
}

static int is_config(const char *path) {
    size_t n = path ? strlen(path) : 0;
    return n >= sizeof kConfigTail - 1 && strcmp(path + n - (sizeof kConfigTail - 1), kConfigTail) == 0;
}

#define OPEN_WRAPPER(name)                                                                              \
    int name(const char *path, int flags, ...) {                                                        \
        mode_t mode = 0;                                                                                \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                            \
            va_list ap;                                                                                 \
            va_start(ap, flags);                                                                        \
            mode = (mode_t)va_arg(ap, int);                                                             \
            va_end(ap);                                                                                 \
        }                                                                                               \
        if (is_config(path)) hold("config");                                                            \
        int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #name); \
        return real(path, flags, mode);                                                                 \
    }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

int fflush(FILE *stream) {
    if (stream == stdout) hold("stdout");
    int (*real)(FILE *) = (int (*)(FILE *))dlsym(RTLD_NEXT, "fflush");
    return real(stream);
}
