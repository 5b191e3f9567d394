// Runs a command several times and prints the median wall time and the largest peak memory.
//
//   bench_time [-n RUNS] [-b BEFORE] -- COMMAND ARGS...
//
// BEFORE is a shell command run (untimed) before each run, e.g. to empty an output folder.
// Output, one line: "median_s min_s max_s peak_rss_kib". A failed run stops everything with
// its exit status, so a broken tool never shows up as a fast one.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    int runs = 5;
    std::string before;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "-b") == 0 && i + 1 < argc)
            before = argv[++i];
        else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            std::fprintf(stderr, "usage: %s [-n RUNS] [-b BEFORE] -- COMMAND ARGS...\n", argv[0]);
            return 2;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "%s: no command\n", argv[0]);
        return 2;
    }
    char** command = argv + i;

    std::vector<double> seconds;
    long peakKib = 0;
    for (int r = 0; r < runs; ++r) {
        if (!before.empty() && std::system(before.c_str()) != 0) {
            std::fprintf(stderr, "%s: the step before run %d failed: %s\n", argv[0], r + 1,
                         before.c_str());
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            return 1;
        }
        if (pid == 0) {
            execvp(command[0], command);
            std::perror(command[0]);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid) {
            std::perror("wait4");
            return 1;
        }
        const auto end = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s: %s failed on run %d (status %d)\n", argv[0], command[0],
                         r + 1, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(end - start).count());
        peakKib = std::max(peakKib, usage.ru_maxrss);
    }
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    std::printf("%.4f %.4f %.4f %ld\n", median, sorted.front(), sorted.back(), peakKib);
    return 0;
}
