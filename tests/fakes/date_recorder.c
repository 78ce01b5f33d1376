/* date-recorder: a `date` that sets nothing and notes, as its very first step, the
 * real-clock moment it started and its arguments: one line "SECONDS.NANOSECONDS<TAB>
 * ARGS" appended to the file named by DATE_RECORDER_FILE. Small and compiled, so the
 * moment noted is that of the exec, not of a shell's start-up.
 * With DATE_RECORDER_SPANS set it then takes DATE_RECORDER_HOLD_MS milliseconds, as a
 * slow `date` would, and appends "START<TAB>END" (the same clock) to that file, so a
 * test can see whether two runs overlapped.
 * With DATE_RECORDER_REFUSE=N the first N calls (the lines already in the file count)
 * end with status 1 after noting, as a `date` that cannot set the clock would, so a
 * service retries and a test sees several settings. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static void put_time(FILE* f, const struct timespec* t) { fprintf(f, "%lld.%09ld", (long long)t->tv_sec, t->tv_nsec); }

/* Lines in the file at `path`; 0 when it cannot be read. */
static long count_lines(const char* path) {
    FILE* f = fopen(path, "r");
    if (f == NULL) return 0;
    long n = 0;
    for (int c; (c = getc(f)) != EOF;) n += c == '\n';
    fclose(f);
    return n;
}

int main(int argc, char** argv) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const char* path = getenv("DATE_RECORDER_FILE");
    const long earlier = path ? count_lines(path) : 0;
    FILE* f = path ? fopen(path, "a") : NULL;
    if (f == NULL) return 1;
    put_time(f, &now);
    fputc('\t', f);
    for (int i = 1; i < argc; ++i) fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
    fputc('\n', f);
    if (fclose(f) != 0) return 1;
    const char* refuse = getenv("DATE_RECORDER_REFUSE");
    if (refuse != NULL && earlier < atol(refuse)) {
        fputs("date: cannot set date: refused by the recorder\n", stderr);
        return 1;
    }

    const char* spans = getenv("DATE_RECORDER_SPANS");
    if (spans == NULL) return 0;
    const char* hold = getenv("DATE_RECORDER_HOLD_MS");
    const long ms = hold ? atol(hold) : 0;
    struct timespec d = {ms / 1000, (ms % 1000) * 1000000L}, end;
    while (nanosleep(&d, &d) != 0 && errno == EINTR) {
    }
    clock_gettime(CLOCK_REALTIME, &end);
    FILE* s = fopen(spans, "a");
    if (s == NULL) return 1;
    put_time(s, &now);
    fputc('\t', s);
    put_time(s, &end);
    fputc('\n', s);
    return fclose(s) == 0 ? 0 : 1;
}
