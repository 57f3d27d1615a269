// time_runs: runs a command several times and reports its wall-clock and CPU
// time per run, for the dyrexkit benchmarks.
//
//   time_runs [-n RUNS] [-s SETUP] -- PROGRAM [ARGS...]
//
// Before each run the shell command SETUP (untimed) prepares the files, for
// example a fresh copy of an image for a write. The program's standard
// output and error go to /dev/null. One line of JSON on standard output:
//   {"runs":N,"failed":F,"median_ms":M,"max_ms":X,"cpu_median_ms":C}
// where failed counts runs whose exit status was not 0. Exit status 0 when
// every run ended with 0, 1 otherwise, 2 for a usage error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

static double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
    int runs = 11;
    const char* setup = nullptr;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
        if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc)
            setup = argv[++i];
        else
            break;
    }
    if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc || runs < 1) {
        std::fprintf(stderr, "usage: time_runs [-n RUNS] [-s SETUP] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    char** program = argv + i + 1;

    std::vector<double> wall, cpu;
    int failed = 0;
    for (int r = 0; r < runs; r++) {
        if (setup != nullptr && std::system(setup) != 0) {
            std::fprintf(stderr, "time_runs: the set-up command failed: %s\n", setup);
            return 1;
        }
        const double start = now_ms();
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("time_runs: fork");
            return 1;
        }
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(program[0], program);
            _exit(127);
        }
        int wstatus = 0;
        struct rusage ru {};
        if (wait4(pid, &wstatus, 0, &ru) < 0) {
            std::perror("time_runs: wait4");
            return 1;
        }
        wall.push_back(now_ms() - start);
        cpu.push_back(static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                      static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3);
        if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
            failed++;
    }
    std::printf("{\"runs\":%d,\"failed\":%d,\"median_ms\":%.3f,\"max_ms\":%.3f,"
                "\"cpu_median_ms\":%.3f}\n",
                runs, failed, median(wall), *std::max_element(wall.begin(), wall.end()),
                median(cpu));
    return failed == 0 ? 0 : 1;
}
