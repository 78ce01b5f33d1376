/* date-recorder: a `date` that sets nothing and notes, as its very first step, the
 * real-clock moment it started and its arguments: one line "SECONDS.NANOSECONDS<TAB>
 * ARGS" appended to the file named by DATE_RECORDER_FILE. Small and compiled, so the
 * moment noted is that of the exec, not of a shell's start-up. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const char* path = getenv("DATE_RECORDER_FILE");
    FILE* f = path ? fopen(path, "a") : NULL;
    if (f == NULL) return 1;
    fprintf(f, "%lld.%09ld\t", (long long)now.tv_sec, now.tv_nsec);
    for (int i = 1; i < argc; ++i) fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
    fputc('\n', f);
    return fclose(f) == 0 ? 0 : 1;
}
