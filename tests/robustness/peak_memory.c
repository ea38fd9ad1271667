/* Runs a program and writes its CPU time and peak memory to a file:
 *
 *   peak_memory RESULT PROGRAM [ARGS...]
 *
 * RESULT gets "<user+system seconds> <peak resident KiB> <wait status>".
 * A child's peak counts the memory of the process it was forked from, so
 * a test that holds much memory itself measures its programs through this
 * small one. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: peak_memory RESULT PROGRAM [ARGS...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
        execv(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    struct rusage u;
    if (wait4(child, &status, 0, &u) != child) {
        perror("wait4");
        return 2;
    }
    FILE *f = fopen(argv[1], "w");
    if (f == NULL) {
        perror(argv[1]);
        return 2;
    }
    fprintf(f, "%.6f %ld %d\n",
            (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6,
            u.ru_maxrss, status);
    return fclose(f) == 0 ? 0 : 2;
}
