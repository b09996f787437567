// Times a program's start-up from outside, on the X server it draws to.
//
// Selects SubstructureNotify on the root window, notes the time, starts the
// program, and watches its first top-level window: CreateNotify, MapNotify,
// the first Expose and the first damage (the first pixels the program puts in
// the window, via the DAMAGE extension), and the moment the damage covers the
// whole window. At MapNotify and at the whole window drawn it reads how much
// CPU the program's threads have used so far (schedstat): beside the wall
// time, that tells a program that did more from one that waited longer for a
// busy machine. A settle time later it reads the peak resident memory
// (VmHWM) from /proc, with --maps writes the files the program has mapped
// then (one path a line, for warming the page cache before the next run),
// ends the program with SIGTERM, waits until the X server has destroyed its
// window (so that the next program started does not meet that work) and
// prints one line:
//
//   map_ms=.. expose_ms=.. draw_ms=.. full_ms=.. create_ms=.. cpu_map_ms=..
//   cpu_full_ms=.. hwm_kib=.. rss_kib=..
//
// Times are milliseconds since just before fork(), CPU times milliseconds of
// CPU since the program started (-1 where not seen). Runs under the DISPLAY of
// the environment; only the program under test should be creating windows
// there. Exit status 0 when the window was mapped and drawn, 1 otherwise.
//
// Usage: map_watch [--settle-ms MS] [--timeout-ms MS] [--maps FILE] [--verbose]
//                  -- COMMAND [ARGS...]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>

namespace {

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

int ignoreXErrors(Display *, XErrorEvent *)
{
    return 0; // windows of the program may vanish before we look at them
}

long statusKib(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

// CPU time of all threads of a process so far, from schedstat (ns), or -1.
long long cpuNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    long long total = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + '/' + entry->d_name + "/schedstat");
        long long ns = 0;
        if (in >> ns)
            total += ns;
    }
    closedir(dir);
    return total;
}

// The files of /proc/PID/maps: libraries, plugins, fonts, caches.
bool writeMappedFiles(pid_t pid, const char *path)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    std::string line;
    while (std::getline(in, line)) {
        const size_t slash = line.find(" /");
        if (slash != std::string::npos && line.find(" (deleted)") == std::string::npos)
            files.insert(line.substr(slash + 1));
    }
    std::ofstream out(path, std::ios::trunc);
    for (const std::string &file : files)
        out << file << '\n';
    return !files.empty() && bool(out);
}

// Waits for the DestroyNotify of window w on the root (SubstructureNotify is
// selected there), until deadline (CLOCK_MONOTONIC ns).
bool waitForDestroy(Display *dpy, Window w, long long deadline)
{
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == DestroyNotify && ev.xdestroywindow.window == w)
                return true;
        }
        const long long left = deadline - nowNs();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, int(left / 1'000'000) + 1);
    }
}

double ms(long long ns)
{
    return ns < 0 ? -1.0 : double(ns) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    int settleMs = 150;
    int timeoutMs = 10000;
    bool verbose = false;
    const char *mapsPath = nullptr;
    int first = 1;
    for (; first < argc; ++first) {
        if (!std::strcmp(argv[first], "--settle-ms") && first + 1 < argc)
            settleMs = std::atoi(argv[++first]);
        else if (!std::strcmp(argv[first], "--timeout-ms") && first + 1 < argc)
            timeoutMs = std::atoi(argv[++first]);
        else if (!std::strcmp(argv[first], "--maps") && first + 1 < argc)
            mapsPath = argv[++first];
        else if (!std::strcmp(argv[first], "--verbose"))
            verbose = true;
        else if (!std::strcmp(argv[first], "--")) {
            ++first;
            break;
        } else
            break;
    }
    if (first >= argc) {
        std::fprintf(stderr,
                     "usage: map_watch [--settle-ms MS] [--timeout-ms MS] [--maps FILE] "
                     "[--verbose] -- COMMAND [ARGS...]\n");
        return 2;
    }

    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "map_watch: cannot open display\n");
        return 2;
    }
    XSetErrorHandler(ignoreXErrors);
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(dpy, &damageEvent, &damageError)) {
        std::fprintf(stderr, "map_watch: the X server has no DAMAGE extension\n");
        return 2;
    }
    int major = 1, minor = 1;
    XDamageQueryVersion(dpy, &major, &minor);
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    const long long t0 = nowNs();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("map_watch: fork");
        return 2;
    }
    if (child == 0) {
        close(ConnectionNumber(dpy));
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "map_watch: cannot run %s: %s\n", argv[first], std::strerror(errno));
        _exit(127);
    }

    Window target = None;
    int targetWidth = 0, targetHeight = 0;
    long long tCreate = -1, tMap = -1, tExpose = -1, tDraw = -1, tFull = -1;
    long long cpuMap = -1, cpuFull = -1;
    Region damaged = XCreateRegion();
    const long long deadline = t0 + (long long)timeoutMs * 1'000'000;
    bool childGone = false;

    auto watch = [&](Window w) {
        XSelectInput(dpy, w, ExposureMask | StructureNotifyMask);
        XDamageCreate(dpy, w, XDamageReportRawRectangles);
    };

    while (tFull < 0 && !childGone) {
        if (!XPending(dpy)) {
            const long long left = deadline - nowNs();
            if (left <= 0)
                break;
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, int(left / 1'000'000) + 1);
            int status;
            if (waitpid(child, &status, WNOHANG) == child)
                childGone = true;
            if (!XPending(dpy))
                continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        const long long t = nowNs() - t0;
        if (ev.type == CreateNotify) {
            const XCreateWindowEvent &c = ev.xcreatewindow;
            if (verbose)
                std::fprintf(stderr, "%8.3f create 0x%lx %dx%d%s\n", ms(t), c.window, c.width,
                             c.height, c.override_redirect ? " override" : "");
            if (c.parent == root && !c.override_redirect) {
                watch(c.window);
                if (tCreate < 0)
                    tCreate = t;
            }
        } else if (ev.type == MapNotify) {
            const XMapEvent &m = ev.xmap;
            if (verbose)
                std::fprintf(stderr, "%8.3f map 0x%lx (event 0x%lx)%s\n", ms(t), m.window, m.event,
                             m.override_redirect ? " override" : "");
            if (m.event == root && target == None && !m.override_redirect) {
                target = m.window;
                tMap = t;
                cpuMap = cpuNs(child);
                XWindowAttributes a{};
                if (XGetWindowAttributes(dpy, target, &a)) {
                    targetWidth = a.width;
                    targetHeight = a.height;
                }
            }
        } else if (ev.type == Expose) {
            if (verbose)
                std::fprintf(stderr, "%8.3f expose 0x%lx %d,%d %dx%d\n", ms(t), ev.xexpose.window,
                             ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height);
            if (ev.xexpose.window == target && tExpose < 0)
                tExpose = t;
        } else if (ev.type == damageEvent + XDamageNotify) {
            const auto &d = *reinterpret_cast<XDamageNotifyEvent *>(&ev);
            if (verbose)
                std::fprintf(stderr, "%8.3f damage 0x%lx %d,%d %dx%d\n", ms(t), d.drawable,
                             d.area.x, d.area.y, d.area.width, d.area.height);
            if (d.drawable == target && tMap >= 0) {
                if (tDraw < 0)
                    tDraw = t;
                XRectangle r{d.area.x, d.area.y, d.area.width, d.area.height};
                XUnionRectWithRegion(&r, damaged, damaged);
                if (targetWidth > 0
                    && XRectInRegion(damaged, 0, 0, unsigned(targetWidth), unsigned(targetHeight))
                        == RectangleIn) {
                    tFull = t;
                    cpuFull = cpuNs(child);
                }
            }
        }
    }

    long hwm = -1, rss = -1;
    bool mapsWritten = !mapsPath;
    if (!childGone) {
        if (tFull >= 0)
            usleep(useconds_t(settleMs) * 1000);
        hwm = statusKib(child, "VmHWM");
        rss = statusKib(child, "VmRSS");
        if (mapsPath)
            mapsWritten = writeMappedFiles(child, mapsPath);
        kill(child, SIGTERM);
    }
    if (!mapsWritten)
        std::fprintf(stderr, "map_watch: could not write the mapped files to %s\n", mapsPath);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) == child && hwm < 0)
        hwm = usage.ru_maxrss;
    // The X server tears a client's windows down once it sees the connection
    // close; the next program started should not find it still at that.
    if (target != None && !waitForDestroy(dpy, target, nowNs() + 2'000'000'000LL))
        std::fprintf(stderr, "map_watch: the window was not destroyed within 2 s\n");

    std::printf("map_ms=%.3f expose_ms=%.3f draw_ms=%.3f full_ms=%.3f create_ms=%.3f "
                "cpu_map_ms=%.3f cpu_full_ms=%.3f hwm_kib=%ld rss_kib=%ld\n",
                ms(tMap), ms(tExpose), ms(tDraw), ms(tFull), ms(tCreate), ms(cpuMap), ms(cpuFull),
                hwm, rss);
    XDestroyRegion(damaged);
    XCloseDisplay(dpy);
    return (tMap >= 0 && tDraw >= 0 && mapsWritten) ? 0 : 1;
}
