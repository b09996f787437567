// Samples the CPU time of processes from outside, at a fixed rate.
//
// Every interval it sums the first field of /proc/PID/task/*/schedstat (the
// time each thread has run, in nanoseconds) for each process given, and at the
// end (SIGTERM, SIGINT, or all processes gone) writes one line per sample:
//
//   <CLOCK_MONOTONIC ns> <cpu ns of PID 1> <cpu ns of PID 2> ...
//
// Usage: cpu_sampler [--interval-us US] --out FILE PID [PID...]

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// Sum over the threads; -1 when the process is gone.
long long processCpuNs(int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", pid);
    DIR *dir = opendir(path);
    if (!dir)
        return -1;
    long long total = 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        char file[320];
        std::snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", pid, e->d_name);
        const int fd = open(file, O_RDONLY);
        if (fd < 0)
            continue;
        char buffer[128];
        const ssize_t n = read(fd, buffer, sizeof buffer - 1);
        close(fd);
        if (n > 0) {
            buffer[n] = 0;
            total += std::strtoll(buffer, nullptr, 10);
        }
    }
    closedir(dir);
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    long intervalUs = 1000;
    const char *out = nullptr;
    std::vector<int> pids;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--interval-us") && i + 1 < argc)
            intervalUs = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
        else
            pids.push_back(std::atoi(argv[i]));
    }
    if (!out || pids.empty() || intervalUs <= 0) {
        std::fprintf(stderr, "usage: cpu_sampler [--interval-us US] --out FILE PID [PID...]\n");
        return 2;
    }
    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::vector<long long> samples; // time, then one value per pid
    samples.reserve(size_t(600'000) * (pids.size() + 1));
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stopRequested) {
        const long long t = nowNs();
        bool anyAlive = false;
        samples.push_back(t);
        for (int pid : pids) {
            const long long cpu = processCpuNs(pid);
            anyAlive = anyAlive || cpu >= 0;
            samples.push_back(cpu);
        }
        if (!anyAlive)
            break;
        next.tv_nsec += intervalUs * 1000;
        while (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }

    FILE *f = std::fopen(out, "w");
    if (!f) {
        std::perror("cpu_sampler: open output");
        return 1;
    }
    const size_t width = pids.size() + 1;
    for (size_t i = 0; i + width <= samples.size(); i += width) {
        std::fprintf(f, "%lld", samples[i]);
        for (size_t j = 1; j < width; ++j)
            std::fprintf(f, " %lld", samples[i + j]);
        std::fputc('\n', f);
    }
    std::fclose(f);
    return 0;
}
