// The floor for the turnaround: the same bytes on the same kind of line with
// nothing in between but two bare processes and poll().
//
// The parent holds the master side of a pseudo-terminal, as the simulated unit
// does; a forked child opens the slave side raw at 115200 bit/s, as the program
// does. The parent notes the time when its write() of a reply has returned and
// when poll() reports the first byte of the next command; the difference is
// the turnaround, as the unit's log gives it for the program.
//
// Usage:
//   pty_floor [ROUNDS [WARMUP]]
//       Back to back: the parent writes a 9-byte reply, the child poll()s until
//       all 9 bytes are there and answers "PP\r". One line per round:
//       <turnaround ns>
//   pty_floor --paced PERIOD_MS ROUNDS [START_NS]
//       Like the program polling with peak hold: every PERIOD_MS (from the
//       CLOCK_MONOTONIC time START_NS, default now) the child sends "M\r",
//       "PP\r" and "PM\r", each after the whole 9-byte reply to the one before.
//       One line per turnaround, <M>PP|PP>PM> <turnaround ns>, then one per
//       tick, M <CLOCK_MONOTONIC ns when "M" arrived>.
//   pty_floor --paced-device PATH PERIOD_MS ROUNDS [START_NS [--purge]]
//       Only the child's side of --paced, on a device whose other end is
//       someone else's (the simulated unit, whose log gives the times), with
//       or without the purge before each command. Prints nothing.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr char Reply[] = "+0123.45\r"; // 8 characters and a terminator
constexpr int ReplyLength = 9;

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "pty_floor: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

bool waitReadable(int fd, int timeoutMs = 5000)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r > 0)
            return (p.revents & POLLIN) != 0;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// Reads exactly n bytes, waiting with poll() between pieces.
bool readAll(int fd, char *buffer, int n)
{
    int got = 0;
    while (got < n) {
        if (!waitReadable(fd))
            return false;
        const ssize_t r = read(fd, buffer + got, size_t(n - got));
        if (r > 0)
            got += int(r);
        else if (r < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
    return true;
}

// Reads one command up to and including its CR.
bool readCommand(int fd, char *buffer, int size, int *length)
{
    int got = 0;
    while (got < size) {
        if (!readAll(fd, buffer + got, 1))
            return false;
        if (buffer[got++] == '\r') {
            *length = got;
            return true;
        }
    }
    return false;
}

int openSlave(const char *slavePath)
{
    const int fd = open(slavePath, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        die("open slave");
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        die("tcsetattr");
    return fd;
}

void sleepUntil(long long t)
{
    timespec ts{time_t(t / 1'000'000'000LL), long(t % 1'000'000'000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) { }
}

// The client side of the paced exchange: every PERIOD_MS from START_NS, "M",
// "PP" and "PM", each after the whole reply to the one before. With `purge`
// it discards the line's queues before each command, as the unit's protocol
// asks of every client. 0 when all went through, else an exit code.
int pacedClient(int fd, int periodMs, int rounds, long long startNs, bool purge)
{
    char buffer[ReplyLength];
    const char *commands[] = {"M\r", "PP\r", "PM\r"};
    for (int i = 0; i < rounds; ++i) {
        sleepUntil(startNs + (long long)(i + 1) * periodMs * 1'000'000LL);
        for (const char *command : commands) {
            const int n = int(std::strlen(command));
            if (purge)
                tcflush(fd, TCIOFLUSH);
            if (write(fd, command, size_t(n)) != n)
                return 3;
            if (!readAll(fd, buffer, ReplyLength))
                return 2;
        }
    }
    return 0;
}

int backToBack(int master, const char *slave, int rounds, int warmup)
{
    const int total = rounds + warmup;
    const pid_t child = fork();
    if (child < 0)
        die("fork");
    if (child == 0) {
        close(master);
        const int fd = openSlave(slave);
        if (write(fd, "R", 1) != 1) // the line is set up
            _exit(1);
        char buffer[ReplyLength];
        for (int i = 0; i < total; ++i) {
            if (!readAll(fd, buffer, ReplyLength))
                _exit(2);
            if (write(fd, "PP\r", 3) != 3)
                _exit(3);
        }
        _exit(0);
    }

    char ready;
    if (!readAll(master, &ready, 1))
        die("child not ready");
    std::vector<long long> samples;
    samples.reserve(size_t(rounds));
    char buffer[3];
    for (int i = 0; i < total; ++i) {
        if (write(master, Reply, ReplyLength) != ReplyLength)
            die("write reply");
        const long long sent = nowNs();
        if (!waitReadable(master))
            die("no command");
        const long long first = nowNs();
        if (!readAll(master, buffer, 3))
            die("read command");
        if (i >= warmup)
            samples.push_back(first - sent);
    }
    int status = 0;
    waitpid(child, &status, 0);
    for (long long s : samples)
        std::printf("%lld\n", s);
    return 0;
}

int paced(int master, const char *slave, int periodMs, int rounds, long long startNs)
{
    const pid_t child = fork();
    if (child < 0)
        die("fork");
    if (child == 0) {
        close(master);
        const int fd = openSlave(slave);
        if (write(fd, "R", 1) != 1)
            _exit(1);
        _exit(pacedClient(fd, periodMs, rounds, startNs, false));
    }

    char ready;
    if (!readAll(master, &ready, 1))
        die("child not ready");
    std::vector<std::pair<int, long long>> samples;
    samples.reserve(size_t(rounds) * 2);
    std::vector<long long> ticks; // when each "M" arrived, for the cadence
    ticks.reserve(size_t(rounds));
    char buffer[8];
    for (int i = 0; i < rounds; ++i) {
        int length = 0;
        long long sent = -1;
        for (int k = 0; k < 3; ++k) {
            if (!waitReadable(master, periodMs * 2 + 5000))
                die("no command");
            const long long first = nowNs();
            if (k > 0)
                samples.emplace_back(k, first - sent);
            else
                ticks.push_back(first);
            if (!readCommand(master, buffer, sizeof buffer, &length))
                die("read command");
            if (write(master, Reply, ReplyLength) != ReplyLength)
                die("write reply");
            sent = nowNs();
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    for (const auto &[k, s] : samples)
        std::printf("%s %lld\n", k == 1 ? "M>PP" : "PP>PM", s);
    for (long long t : ticks)
        std::printf("M %lld\n", t);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && !std::strcmp(argv[1], "--paced-device")) {
        const char *device = argc > 2 ? argv[2] : nullptr;
        const int periodMs = argc > 3 ? std::atoi(argv[3]) : 0;
        const int rounds = argc > 4 ? std::atoi(argv[4]) : 0;
        const long long startNs = argc > 5 ? std::atoll(argv[5]) : nowNs();
        const bool purge = argc > 6 && !std::strcmp(argv[6], "--purge");
        if (!device || periodMs <= 0 || rounds <= 0) {
            std::fprintf(stderr,
                         "usage: pty_floor --paced-device PATH PERIOD_MS ROUNDS "
                         "[START_NS [--purge]]\n");
            return 2;
        }
        const int fd = openSlave(device);
        const int status = pacedClient(fd, periodMs, rounds, startNs, purge);
        if (status != 0)
            std::fprintf(stderr, "pty_floor: the unit on %s stopped answering\n", device);
        return status;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        die("posix_openpt");
    const char *slave = ptsname(master);
    if (!slave)
        die("ptsname");

    if (argc > 1 && !std::strcmp(argv[1], "--paced")) {
        const int periodMs = argc > 2 ? std::atoi(argv[2]) : 0;
        const int rounds = argc > 3 ? std::atoi(argv[3]) : 0;
        const long long startNs = argc > 4 ? std::atoll(argv[4]) : nowNs();
        if (periodMs <= 0 || rounds <= 0) {
            std::fprintf(stderr, "usage: pty_floor --paced PERIOD_MS ROUNDS [START_NS]\n");
            return 2;
        }
        return paced(master, slave, periodMs, rounds, startNs);
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int warmup = argc > 2 ? std::atoi(argv[2]) : 200;
    if (rounds <= 0 || warmup < 0) {
        std::fprintf(stderr,
                     "usage: pty_floor [ROUNDS [WARMUP]] | --paced PERIOD_MS ROUNDS [START_NS]\n");
        return 2;
    }
    return backToBack(master, slave, rounds, warmup);
}
