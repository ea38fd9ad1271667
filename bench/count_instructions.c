/* Counts the instructions a program runs between its first two SIGSTOPs,
 * exactly, by single-stepping it under ptrace: for instruction sets that
 * valgrind cannot run, on machines without performance counters.
 *
 *   count_instructions PROGRAM [ARGS...]
 *
 * sjis_bench --count=KERNEL:FILE:BYTES stops itself before and after one
 * conversion for this. Prints the count on standard output. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: count_instructions PROGRAM [ARGS...]\n");
        return 2;
    }
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execvp(argv[1], argv + 1);
        perror("execvp");
        _exit(127);
    }
    int status = 0;
    int stops = 0;
    unsigned long long steps = 0;
    int stepping = 0;
    waitpid(child, &status, 0); /* the stop at exec */
    for (;;) {
        long request = stepping ? PTRACE_SINGLESTEP : PTRACE_CONT;
        if (ptrace(request, child, NULL, NULL) != 0) {
            perror("ptrace");
            return 2;
        }
        if (waitpid(child, &status, 0) < 0) {
            perror("waitpid");
            return 2;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            break;
        }
        if (WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP) {
            if (++stops == 2) {
                stepping = 0;
                printf("%llu\n", steps);
                fflush(stdout);
            } else {
                stepping = 1;
            }
            continue;
        }
        if (stepping) {
            ++steps;
        }
    }
    return stops >= 2 ? 0 : 1;
}
