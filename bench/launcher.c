/* Starts one program for a benchmark and says how it went:
 *   bench_launcher PROGRAM [ARG...]
 * runs PROGRAM with this process's environment and standard streams, waits for it, and writes
 * "<exit code> <peak resident KiB> <wall nanoseconds> <CPU microseconds>\n" on descriptor 3 (exit
 * code -1 when a signal ended it or it could not be started; the CPU is user and system time).
 *
 * The kernel carries a process's peak memory over exec from the process it began as, so a program
 * started straight from a benchmark reports the benchmark's size whenever that is the larger. This
 * launcher is a small C program, smaller than anything it measures: the figure is the program's. */

#define _GNU_SOURCE
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: bench_launcher PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, 3); /* the report is ours alone */
    struct timespec start;
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[1], &actions, NULL, argv + 1, environ);
    posix_spawn_file_actions_destroy(&actions);
    int code = -1;
    long peak_kib = 0;
    long long cpu_us = 0;
    if (rc == 0) {
        int status = 0;
        struct rusage usage = {0};
        pid_t reaped = 0;
        do {
            reaped = wait4(pid, &status, 0, &usage);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
        peak_kib = usage.ru_maxrss;
        cpu_us = (long long)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const long long ns =
        (long long)(end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    dprintf(3, "%d %ld %lld %lld\n", code, peak_kib, ns, cpu_us);
    return rc == 0 ? 0 : 127;
}
