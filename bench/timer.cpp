// Runs commands several times, taking turns, and prints for each its median wall time, its median
// CPU time and its largest peak memory.
//
//   bench_time [-n RUNS] [-b BEFORE] -- COMMAND ARGS... [--- COMMAND ARGS...]...
//
// Each round runs every command once, starting with a different one each round, so that a
// change in the machine's load during a measure falls on all of them alike. BEFORE is a shell
// command run (untimed) before each run, e.g. to empty an output folder.
// Output, one line per command in the order given: "median_s min_s max_s peak_rss_kib cpu_s",
// cpu_s being the median of user + system seconds of the run (the command and every process it
// waited for, as wait4 reports them), or "failed" when one of its runs failed (it is not run
// again), so that a broken tool never shows up as a fast one. The exit status is 1 when any command
// failed.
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

namespace {

struct Command {
    std::vector<char*> argv;
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    long peakKib = 0;
    bool failed = false;
};

// Runs one command; false when it could not start or did not exit with status 0.
bool runOnce(Command& c, const char* self) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return false;
    }
    if (pid == 0) {
        execvp(c.argv[0], c.argv.data());
        std::perror(c.argv[0]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("wait4");
        return false;
    }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: %s failed (status %d)\n", self, c.argv[0],
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return false;
    }
    c.seconds.push_back(std::chrono::duration<double>(end - start).count());
    const auto toSeconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    c.cpuSeconds.push_back(toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime));
    c.peakKib = std::max(c.peakKib, usage.ru_maxrss);
    return true;
}

double median(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    const size_t m = values.size();
    return m % 2 ? values[m / 2] : (values[m / 2 - 1] + values[m / 2]) / 2;
}

} // namespace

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
            std::fprintf(stderr, "usage: %s [-n RUNS] [-b BEFORE] -- COMMAND... [--- COMMAND...]\n",
                         argv[0]);
            return 2;
        }
    }
    std::vector<Command> commands(1);
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "---") == 0)
            commands.emplace_back();
        else
            commands.back().argv.push_back(argv[i]);
    }
    for (auto& c : commands) {
        if (c.argv.empty()) {
            std::fprintf(stderr, "%s: an empty command\n", argv[0]);
            return 2;
        }
        c.argv.push_back(nullptr);
    }

    const size_t n = commands.size();
    for (int r = 0; r < runs; ++r) {
        for (size_t k = 0; k < n; ++k) {
            Command& c = commands[(k + static_cast<size_t>(r)) % n];
            if (c.failed)
                continue;
            if (!before.empty() && std::system(before.c_str()) != 0) {
                std::fprintf(stderr, "%s: the step before a run failed: %s\n", argv[0],
                             before.c_str());
                return 1;
            }
            c.failed = !runOnce(c, argv[0]);
        }
    }

    int status = 0;
    for (auto& c : commands) {
        if (c.failed) {
            std::printf("failed\n");
            status = 1;
            continue;
        }
        const double wall = median(c.seconds);
        std::printf("%.4f %.4f %.4f %ld %.4f\n", wall, c.seconds.front(), c.seconds.back(),
                    c.peakKib, median(c.cpuSeconds));
    }
    return status;
}
