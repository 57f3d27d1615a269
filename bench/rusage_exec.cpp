// rusage_exec: runs a program as its child and, when the child ends, writes
// the child's resource usage as one line of JSON to a file, so a benchmark
// can learn the CPU time of a server that another program starts and stops.
//
//   rusage_exec OUT.json PROGRAM [ARGS...]
//
// SIGTERM, SIGINT and SIGHUP are passed on to the child; standard input,
// output and error are the child's. The exit status is the child's (128 plus
// the signal number when a signal ended it); 127 when the child could not be
// started, 2 for a usage error. The JSON object:
//   {"user_s":U,"sys_s":S,"cpu_s":U+S,"max_rss_kb":K,"wakeups":W,"preempted":P,
//    "status":N}
// wakeups counts the child's voluntary context switches (each time it slept
// in a wait and was woken), preempted the involuntary ones.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t child_pid = -1;

static void pass_on(int sig) {
    if (child_pid > 0)
        kill(child_pid, sig);
}

static double seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rusage_exec OUT.json PROGRAM [ARGS...]\n");
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = pass_on;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("rusage_exec: fork");
        return 127;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "rusage_exec: cannot start %s.\n", argv[2]);
        _exit(127);
    }
    child_pid = pid;

    int wstatus = 0;
    struct rusage ru {};
    while (wait4(pid, &wstatus, 0, &ru) < 0) {
        if (errno != EINTR) {
            std::perror("rusage_exec: wait4");
            return 127;
        }
    }
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "rusage_exec: cannot write %s.\n", argv[1]);
        return status;
    }
    std::fprintf(out,
                 "{\"user_s\":%.6f,\"sys_s\":%.6f,\"cpu_s\":%.6f,\"max_rss_kb\":%ld,"
                 "\"wakeups\":%ld,\"preempted\":%ld,\"status\":%d}\n",
                 seconds(ru.ru_utime), seconds(ru.ru_stime),
                 seconds(ru.ru_utime) + seconds(ru.ru_stime), ru.ru_maxrss, ru.ru_nvcsw,
                 ru.ru_nivcsw, status);
    std::fclose(out);
    return status;
}
