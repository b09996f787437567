"""The measurements, in the order run() takes them; see __main__ for the list."""

import ctypes
import mmap
import os
import shutil
import signal
import statistics
import subprocess
import threading
import time
import types

from . import statistics as st
from .broker import Broker, read_deliveries, realtime_offset_ns
from .processes import Gui, Sim, Xvfb, log, now_ns

# Client-area coordinates of the controls (the window's layout).
CHECK_BTN = (532 + 37, 88 + 12)
START_BTN = (532 + 37, 120 + 12)
QUIT_BTN = (532 + 37, 264 + 12)
PEAK_ON_BTN = (248 + 16 + 33, 208 + 32 + 12)

MAIN_TITLE = "^KVT3 Demo$"
BOX_TITLE = "^KVT3_Demo$"


# --- CPU from /proc ----------------------------------------------------------


def cpu_ns(pid):
    """CPU time of all threads of a process, from schedstat (nanoseconds)."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return None
    for t in tasks:
        try:
            with open(f"/proc/{pid}/task/{t}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            pass
    return total


def machine_busy():
    """(busy, total) jiffies of all CPUs from /proc/stat."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    idle = v[3] + (v[4] if len(v) > 4 else 0)
    return sum(v) - idle, sum(v)


class CpuMeter:
    """CPU time of processes between two moments."""

    def __init__(self, pids):
        self.pids = pids
        self.t0 = now_ns()
        self.c0 = [cpu_ns(p) for p in pids]

    def stop(self):
        """(wall seconds, CPU milliseconds per minute of each process)."""
        t1 = now_ns()
        c1 = [cpu_ns(p) for p in self.pids]
        wall = (t1 - self.t0) / 1e9
        return wall, st.cpu_per_minute(self.c0, c1, wall)


class SecondSampler:
    """CPU ms per minute of processes, read once a second on a thread of its
    own, while the bench's main thread does something else (the start-up
    series, beside which the program and the bare window sit idle)."""

    def __init__(self, pids):
        self.pids = pids
        self.readings = []
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        t0 = t_last = now_ns()
        last = [cpu_ns(p) for p in self.pids]
        k = 1
        while not self._done.wait(max(0.0, (t0 + k * 1_000_000_000 - now_ns()) / 1e9)):
            t, now = now_ns(), [cpu_ns(p) for p in self.pids]
            self.readings.append(st.cpu_per_minute(last, now, (t - t_last) / 1e9))
            t_last, last, k = t, now, k + 1

    def stop(self):
        """The one-second readings, one list of rates a second."""
        self._done.set()
        self._thread.join()
        return self.readings


def measure_repeats(pids, seconds, sample_phase_ns, dump_path, repeats=3, longest=3.0):
    """CPU ms per minute of each pid, as repeats interleaved samples of one
    side-by-side of the processes: second k belongs to repeat k mod repeats.

    CPU is read once a second at sample_phase_ns, a phase of the 200 ms
    period that no process measured ticks at, so that every second holds
    the same number of ticks of each. This machine is a virtual one: now and
    then, for seconds on end, the host's work is charged to the tasks that run
    meanwhile, several times their own CPU, each on its own, while a sampling
    profiler sees the same code at the same rate; and what it charges drifts
    over tens of seconds. So each process counts only its own calm seconds
    (statistics.calm_means; the program and the bare window, pids 0 and 2,
    only the seconds calm for both), the repeats are interleaved so that a drift
    reaches all of them alike, and the phase goes on until every repeat has
    seconds/repeats calm seconds of every process, or longest times seconds
    in all. Every one-second reading goes to dump_path.
    """
    wanted = max(1, int(round(seconds / repeats)))
    readings = [[] for _ in range(repeats)]
    busy = [[] for _ in range(repeats)]
    calm = [st.calm_means([], len(pids))] * repeats
    lines = []  # the dump, in the order taken
    sleep_until_ns(at_phase(sample_phase_ns, margin_ms=5.0))
    t_last, last, b_last = now_ns(), [cpu_ns(p) for p in pids], machine_busy()
    t0 = t_last
    for k in range(int(longest * seconds)):
        sleep_until_ns(t0 + (k + 1) * 1_000_000_000)
        t, now, b = now_ns(), [cpu_ns(p) for p in pids], machine_busy()
        r = k % repeats
        rates = st.cpu_per_minute(last, now, (t - t_last) / 1e9)
        readings[r].append(rates)
        busy[r].append(st.busy_share(b_last, b))
        lines.append(f"{r + 1} " + " ".join(f"{x:.1f}" for x in rates) + "\n")
        t_last, last, b_last = t, now, b
        calm[r] = st.calm_means(readings[r], len(pids), together=(0, 2))
        if all(min(counts) >= wanted for _, counts in calm):
            break
    with open(dump_path, "w") as f:
        f.write(f"# ms per minute of pids {pids}, one line a second, repeat first\n")
        f.writelines(lines)
    rows = [means for means, _ in calm]
    return {"repeats": rows, "busy": [statistics.fmean(b) for b in busy],
            "totals": [st.mean_rates(r, len(pids)) for r in readings],
            "calm": [(min(counts), len(r)) for (_, counts), r in zip(calm, readings)],
            "median": st.repeat_medians(rows, len(pids))}


def cpu_figures(ms):
    """The program, its X server, the bare window, its X server, then the peer
    (CuteCom, idle) and its X server when there is one."""
    c = ms["median"]
    ratios = st.repeat_ratios(ms["repeats"], 0, 2)
    out = {"app": c[0], "xa": c[1], "bare": c[2], "xb": c[3], "ratios": ratios,
           "ratio": statistics.median(ratios), "spread": st.spread(ratios),
           "app_repeats": [r[0] for r in ms["repeats"]],
           "bare_repeats": [r[2] for r in ms["repeats"]], "busy": ms["busy"],
           "total_ratios": st.repeat_ratios(ms["totals"], 0, 2), "calm": ms["calm"]}
    if len(c) > 4:
        out["peer"], out["xpeer"] = c[4], c[5]
    return out


# --- timing -------------------------------------------------------------------


def sleep_until_ns(t):
    while True:
        left = t - now_ns()
        if left <= 0:
            return
        time.sleep(min(left / 1e9, 0.05) if left > 2e6 else left / 1e9)


def at_phase(phase_ns, margin_ms=30.0):
    """The next moment, at least margin_ms from now, whose phase is phase_ns."""
    return st.next_at_phase(now_ns(), phase_ns, margin_ms)


# --- driving the window -------------------------------------------------------


def connect_and_start(gui, sim, peak_hold):
    t = now_ns()
    gui.click(CHECK_BTN)
    sim.wait_for("V?", t)
    time.sleep(0.3)
    if peak_hold:
        # Peak hold on while stopped: the first tick already reads the peaks,
        # and the polling timer is never restarted once it runs.
        t = now_ns()
        gui.click(PEAK_ON_BTN)
        sim.wait_for("PS", t)
        time.sleep(0.3)


def click_start(gui, sim):
    t = now_ns()
    gui.click(START_BTN)
    sim.wait_for("F?", t)
    return sim.wait_for("M", t, 2.0)


# --- the phases ---------------------------------------------------------------


def floor(ctx):
    """pty_floor back to back, before anything else runs (microseconds)."""
    out = subprocess.run([os.path.join(ctx.config.bench_bin, "pty_floor"),
                          str(ctx.config.floor_rounds), "200"],
                         capture_output=True, text=True, check=True).stdout
    return st.summarize([int(x) / 1e3 for x in out.split()])


_libc = ctypes.CDLL(None, use_errno=True)
_libc.mmap.restype = ctypes.c_void_p
_libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,
                       ctypes.c_int, ctypes.c_long]
_libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
_libc.mincore.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
_PAGE = os.sysconf("SC_PAGE_SIZE")
_MAP_FAILED = ctypes.c_void_p(-1).value
_RESIDENT = bytes(range(1, 256, 2))  # mincore(): bit 0 set, the page is in the cache


def missing_pages(f):
    """The pages of the open file f that are not in the page cache, as
    (first, count) runs, from mincore() on a mapping of it that is never
    touched; None when that cannot be told."""
    size = os.fstat(f.fileno()).st_size
    if size == 0:
        return []
    addr = _libc.mmap(None, size, mmap.PROT_READ, mmap.MAP_SHARED, f.fileno(), 0)
    if addr in (None, _MAP_FAILED):
        return None
    try:
        pages = (size + _PAGE - 1) // _PAGE
        vec = (ctypes.c_ubyte * pages)()
        if _libc.mincore(addr, size, vec) != 0:
            return None
    finally:
        _libc.munmap(addr, size)
    if not bytes(vec).translate(None, _RESIDENT):
        return []
    runs = []
    for i, v in enumerate(vec):
        if v & 1:
            continue
        if runs and runs[-1][0] + runs[-1][1] == i:
            runs[-1][1] += 1
        else:
            runs.append([i, 1])
    return runs


def warm_page_cache(paths):
    """Reads again the pages of the files in paths that are not in the page
    cache (this machine drops a page here and there meanwhile). Reading the
    whole files every time would sweep tens of megabytes through the CPU's
    caches just before the first program of a pair, and not before the
    second. Returns how many pages were read."""
    read = 0
    for path in paths:
        try:
            with open(path, "rb", buffering=0) as f:
                runs = missing_pages(f)
                if runs is None:  # cannot tell: read it all
                    while f.read(1 << 20):
                        pass
                    continue
                for first, count in runs:
                    os.pread(f.fileno(), count * _PAGE, first * _PAGE)
                    read += count
        except OSError:
            pass
    return read


PEER_EVERY = 4  # CuteCom's start-ups: one for every fourth pair


def startup(ctx):
    """map_watch on each program in turn, on an X server of their own.

    One untimed run of each comes first: it lists the files each program
    maps, and whatever else a first start pays is paid by both. Before each
    pair any of those files no longer wholly in the page cache is read again,
    so that neither starts on a library the machine has meanwhile dropped.
    The program and the bare window run in pairs, one right after the other,
    first the one and then the other in turn; CuteCom after all pairs, once
    for every PEER_EVERY pairs. Every run waits for the X server to have
    destroyed the window of the one before (map_watch)."""
    cfg = ctx.config
    x = Xvfb(ctx.processes, ctx.tmp, "startup")
    programs = {
        "KVT3_Demo": [cfg.app],
        "bare window": [os.path.join(cfg.bench_bin, "bare_window")],
        "CuteCom": ["cutecom"],
    }
    if not shutil.which("cutecom"):
        del programs["CuteCom"]

    def watch(name, maps=None):
        env = ctx.fresh_env("start", x.display)
        # A session has its bus address set (the bus is $XDG_RUNTIME_DIR/bus);
        # without it libdbus forks to autolaunch dbus-launch, in both programs,
        # a fork of a process that has just mapped Qt, timed by the scheduler.
        # Nothing listens there: both find that out at once, as without a bus.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(env["XDG_RUNTIME_DIR"],
                                                                      "bus")
        argv = [os.path.join(cfg.bench_bin, "map_watch"), "--settle-ms", str(cfg.settle_ms)]
        if maps:
            argv += ["--maps", maps]
        r = subprocess.run(argv + ["--", *programs[name]], env=env, capture_output=True,
                           text=True)
        m = st.map_watch_fields(r.stdout)
        if r.returncode != 0 or m.get("map_ms", -1) < 0:
            raise RuntimeError(f"map_watch failed on {name}: {r.stdout} {r.stderr[-500:]}")
        return m

    res = {k: [] for k in programs}
    mapped = set()
    pair = ["KVT3_Demo", "bare window"]
    try:
        for i, name in enumerate(programs):
            maps = os.path.join(ctx.tmp, f"startup-maps-{i}.txt")
            watch(name, maps)
            with open(maps) as f:
                mapped.update(line.rstrip("\n") for line in f if line.strip())
        rewarmed = 0
        # Pairs in blocks of two, A B then B A, so that each program follows
        # the one and the other equally often; the peer (slow to start, far
        # from its goal) comes after them, not between, so that it follows
        # neither more often.
        for k in range(st.pair_count(cfg.startup_runs)):
            rewarmed += warm_page_cache(sorted(mapped))
            for name in pair if k % 2 == 0 else pair[::-1]:
                res[name].append(watch(name))
        for _ in range(max(1, cfg.startup_runs // PEER_EVERY)):
            for name in (n for n in programs if n not in pair):
                rewarmed += warm_page_cache(sorted(mapped))
                res[name].append(watch(name))
    finally:
        x.stop()
    out = {name: st.startup_summary(runs) for name, runs in res.items()}
    out["pairs"] = st.startup_pairs(res["KVT3_Demo"], res["bare window"])
    out["warmed_files"] = len(mapped)
    out["rewarmed_pages"] = rewarmed
    return out


def bring_up(ctx):
    """Everything used later, started first, so that its idle CPU is measured
    while the start-up series runs (by then it all sleeps)."""
    cfg, procs, tmp = ctx.config, ctx.processes, ctx.tmp
    rig = types.SimpleNamespace()
    rig.xa = Xvfb(procs, tmp, "app")  # copy A: measuring
    rig.xb3 = Xvfb(procs, tmp, "bare")
    rig.xd = Xvfb(procs, tmp, "checks")  # copy D: connection checks, mute unit
    rig.xc = Xvfb(procs, tmp, "callgrind")  # copy C: the same under callgrind
    env_a = ctx.fresh_env("peak", rig.xa.display)
    env_d = ctx.fresh_env("checks", rig.xd.display)
    env_c = ctx.fresh_env("callgrind", rig.xc.display)
    rig.sim_a = Sim(procs, cfg.sim, env_a, os.path.join(tmp, "unit-peak.log"))
    rig.sim_d = Sim(procs, cfg.sim, env_d, os.path.join(tmp, "unit-mute.log"), ["--mute"])
    rig.sim_c = Sim(procs, cfg.sim, env_c, os.path.join(tmp, "unit-callgrind.log"), ["--mute"])
    # The paced floor's own unit: the same simulator as copy A's, so that
    # the unit's share of a turnaround is in the floor as it is in the figure.
    rig.sim_f = Sim(procs, cfg.sim, ctx.fresh_env("unit-floor", rig.xa.display),
                    os.path.join(tmp, "unit-floor.log"))
    rig.callgrind_out = os.path.join(tmp, "callgrind.out")
    # Instruction counts do not depend on priority: callgrind gets only
    # the CPU that nothing measured wants.
    rig.grind = Gui(procs, ["nice", "-n", str(19 - ctx.nice), "valgrind", "--tool=callgrind",
                            f"--callgrind-out-file={rig.callgrind_out}", "--collect-atstart=no",
                            f"--toggle-collect={st.WAIT_FUNCTION}", cfg.app],
                    env_c, None, os.path.join(tmp, "callgrind.log"))
    rig.app = Gui(procs, [cfg.app], env_a, MAIN_TITLE, os.path.join(tmp, "app.log"))
    rig.bare3 = Gui(procs, [os.path.join(cfg.bench_bin, "bare_window")],
                    ctx.fresh_env("bare", rig.xb3.display), "^KVT3 Bare$",
                    os.path.join(tmp, "bare.log"))
    # Copy D logs its serial traffic with monotonic times, so that its waits
    # can be timed from its own side of the line.
    env_d_log = dict(env_d, QT_LOGGING_RULES="kvt3.serial.debug=true",
                     QT_MESSAGE_PATTERN="%{time boot} %{message}")
    rig.checker_log = os.path.join(tmp, "checks.log")
    rig.checker = Gui(procs, [cfg.app], env_d_log, MAIN_TITLE, rig.checker_log)
    rig.peer = rig.xpeer = None
    if shutil.which("cutecom"):
        # The peer, idle beside everything measured: CuteCom cannot poll.
        rig.xpeer = Xvfb(procs, tmp, "peer")
        rig.peer = Gui(procs, ["cutecom"], ctx.fresh_env("peer", rig.xpeer.display), None,
                       os.path.join(tmp, "cutecom.log"))
    time.sleep(1.0)
    return rig


def measured_pids(rig):
    pids = [rig.app.pid, rig.xa.pid, rig.bare3.pid, rig.xb3.pid]
    if rig.peer:
        pids += [rig.peer.pid, rig.xpeer.pid]
    return pids


def wait_for_callgrind(rig):
    """The copy under callgrind takes seconds of full load to start; nothing
    is measured beside that, the start-up series included."""
    t = time.monotonic()
    rig.grind.window = rig.grind.find(MAIN_TITLE, 120.0)
    log(f"the copy under callgrind was up after another {time.monotonic() - t:.1f} s")


def startup_and_idle(ctx, rig, R):
    """The start-up series; the idle CPU of the program and the bare window
    over the same time."""
    cfg = ctx.config
    log(f"start-up, {cfg.startup_runs} runs each; idle CPU meanwhile")
    pids = measured_pids(rig)
    sampler = SecondSampler(pids)
    m = CpuMeter(pids)
    R["startup"] = startup(ctx)
    left = cfg.idle_s - (now_ns() - m.t0) / 1e9
    if left > 0:
        time.sleep(left)
    wall, totals = m.stop()
    seconds = sampler.stop()
    # Bursts of the host's work reach idle processes as they reach busy
    # ones (see measure_repeats): each counts its calm seconds, the program
    # and the bare window those calm for both; the plain totals are detail.
    c, counts = st.calm_means(seconds, len(pids), together=(0, 2))
    R["idle"] = {"wall": wall, "app": c[0], "xa": c[1], "bare": c[2], "xb": c[3],
                 "ratio": c[0] / c[2] if c[2] > 0 else float("nan"),
                 "calm": [(min(counts), len(seconds))], "totals": totals}
    if len(c) > 4:
        R["idle"]["peer"], R["idle"]["xpeer"] = c[4], c[5]


def peak(ctx, rig, R):
    """Measuring with peak hold: cadence, turnaround and CPU (c); the bare
    window updating three fields and the paced floor beside it, each with its
    ticks at a phase of its own. Returns the span measured (ns)."""
    cfg = ctx.config
    log("connection check, peak hold on, start")
    connect_and_start(rig.app, rig.sim_a, peak_hold=True)
    phase_a = click_start(rig.app, rig.sim_a)
    ph_bare, ph_floor, ph_pair = st.free_phases([phase_a], 3)
    sleep_until_ns(at_phase(ph_bare))
    os.kill(rig.bare3.pid, signal.SIGUSR1)
    paced_rounds = int(cfg.cadence_s * 1000 / st.PERIOD_MS)
    pty_floor = os.path.join(cfg.bench_bin, "pty_floor")
    # The floor: a bare client, paced like the program, against a simulated
    # unit of its own; and the pty pair, two bare processes with no unit.
    # The client runs on through the plain phase and kvt3ctl's, after which
    # run() ends it.
    longest_s = 3.0 * (cfg.cadence_s + cfg.plain_s) + cli_seconds(cfg) + 60.0
    rig.ph_floor = ph_floor
    rig.floor_client = ctx.processes.start(
        [pty_floor, "--paced-device", rig.sim_f.link, str(int(st.PERIOD_MS)),
         str(int(longest_s * 1000 / st.PERIOD_MS)),
         str(at_phase(ph_floor, margin_ms=300.0) - st.PERIOD_NS)])
    paced = ctx.processes.start(
        [pty_floor, "--paced", str(int(st.PERIOD_MS)), str(paced_rounds),
         str(at_phase(ph_pair, margin_ms=300.0) - st.PERIOD_NS)],
        stdout=subprocess.PIPE, text=True)
    time.sleep(0.6)
    log(f"measuring with peak hold for {cfg.cadence_s:.0f} s")
    t0 = now_ns()
    (ph_sample,) = st.free_phases([phase_a, ph_bare, ph_floor, ph_pair], 1)
    R["peak"] = cpu_figures(measure_repeats(measured_pids(rig), cfg.cadence_s, ph_sample,
                                            os.path.join(ctx.tmp, "cpu-peak.txt")))
    t1 = now_ns()
    R["phases_ms"] = {k: (v % st.PERIOD_NS) / 1e6 for k, v in
                      (("program", phase_a), ("bare window", ph_bare),
                       ("paced floor", ph_floor), ("pty pair", ph_pair))}
    paced_out, _ = paced.communicate(timeout=30)
    if rig.floor_client.poll() is not None:
        raise RuntimeError("the paced floor's client failed against its unit")
    pf = st.unit_floor(rig.sim_f.events(), t0, t1)
    R["floor_paced"] = pf
    R["cadence_floor"] = st.cadence(pf["M"]) if len(pf["M"]) > 2 else None
    pair = st.paced_floor(paced_out)
    R["floor_pair"] = pair
    R["cadence_pair"] = st.cadence(pair["M"]) if len(pair["M"]) > 2 else None
    return t0, t1


def plain(ctx, rig, R):
    """Measuring without peak hold (stop and start again clears it), the bare
    window updating one field. Returns the span measured (ns)."""
    cfg = ctx.config
    log("stop, start without peak hold")
    rig.app.click(START_BTN)
    time.sleep(0.5)
    phase_p = click_start(rig.app, rig.sim_a)
    (ph_bare1,) = st.free_phases([phase_p, rig.ph_floor], 1)
    sleep_until_ns(at_phase(ph_bare1))
    os.kill(rig.bare3.pid, signal.SIGUSR2)
    time.sleep(0.6)
    log(f"measuring without peak hold for {cfg.plain_s:.0f} s")
    t0 = now_ns()
    (ph_sample,) = st.free_phases([phase_p, rig.ph_floor, ph_bare1], 1)
    R["plain"] = cpu_figures(measure_repeats(measured_pids(rig), cfg.plain_s, ph_sample,
                                             os.path.join(ctx.tmp, "cpu-plain.txt")))
    t1 = now_ns()
    # Nothing measuring runs while the checks do.
    for g in (rig.app, rig.bare3):
        g.stop()
    return t0, t1


# --- kvt3ctl -------------------------------------------------------------------

def cli_seconds(cfg):
    """How long the kvt3ctl phases run, their start-ups included."""
    return 3.0 * cfg.cli_s + 60.0 + 2.0 * cfg.cli_units


class CliMissing(RuntimeError):
    """kvt3ctl could not be measured; its figures are left out, with this reason."""


def record_with_kvt3ctl(ctx, rig, ctl_path, env, sims, ports, name, extra=()):
    """ctl_path record --peak (and extra) of the units of sims (on ports, or
    its default port when None) for --cli-s, started half a period from the
    paced floor's ticks, whose client runs beside it. Returns the span
    measured (ns), kvt3ctl's CPU per minute and when it was started."""
    cfg = ctx.config
    port_args = [a for p in ports for a in ("--port", p)] if ports else []
    for p in ports or [None]:
        # Peak hold on in each unit, as in the window's phase.
        subprocess.run([ctl_path, "--quiet", *(["--port", p] if p else []), "peak", "start"],
                       env=env, capture_output=True, timeout=30, check=True)
    log_path = os.path.join(ctx.tmp, f"{name}.log")
    # Its connection checks take some milliseconds before the first tick.
    sleep_until_ns(at_phase((rig.ph_floor + st.PERIOD_NS // 2) % st.PERIOD_NS, margin_ms=50.0))
    t = now_ns()
    ctl = ctx.processes.start([ctl_path, "--quiet", "record", "--peak", *port_args, *extra, "-o",
                               os.path.join(ctx.tmp, f"{name}.csv")],
                              log_path=log_path, env=env)
    for sim in sims:
        try:
            sim.wait_for("PM", t, 10.0)
        except RuntimeError:
            ctx.processes.stop(ctl)
            with open(log_path, errors="replace") as f:
                said = f.read().strip()[-300:]
            raise CliMissing(f"{sim.com} never read with peak hold"
                             + (f" (kvt3ctl: {said})" if said else ""))
    time.sleep(0.6)
    t0 = now_ns()
    m = CpuMeter([ctl.pid])
    time.sleep(cfg.cli_s)
    _, (cpu,) = m.stop()
    t1 = now_ns()
    if ctl.poll() is not None:
        raise CliMissing(f"kvt3ctl ended early (status {ctl.returncode}), see {log_path}")
    ctx.processes.stop(ctl)
    return (t0, t1), cpu, t


def cli_floor(rig, t0, t1):
    """The paced floor over the same span as kvt3ctl: its client runs beside."""
    return st.unit_figures(rig.sim_f.events(), t0, t1)


def cli(ctx, rig, R):
    """kvt3ctl record --peak against copy A's unit, once the window has let
    go of it: period, turnaround and CPU per reading, beside the paced floor.
    Its figures are left out when kvt3ctl is missing or fails (the rest of
    the run is not lost)."""
    cfg = ctx.config
    if not cfg.ctl or not os.path.exists(cfg.ctl):
        log("no kvt3ctl; its figures are left out")
        return
    log(f"kvt3ctl record --peak, one unit, for {cfg.cli_s:.0f} s")
    try:
        (t0, t1), cpu, _ = record_with_kvt3ctl(ctx, rig, cfg.ctl, dict(rig.app.env),
                                               [rig.sim_a], None, "kvt3ctl")
    except (CliMissing, OSError, subprocess.SubprocessError) as e:
        log(f"kvt3ctl: {e}; its figures are left out")
        return
    R["cli"] = dict(st.unit_figures(rig.sim_a.events(), t0, t1), cpu=cpu,
                    floor=cli_floor(rig, t0, t1))


def cli_units(ctx, rig, R):
    """One kvt3ctl recording --cli-units simulated units at once (--port given
    once for each): each unit's turnaround and cadence from its own log,
    beside the paced floor, and CPU per tick of all of them."""
    cfg = ctx.config
    if not cfg.ctl_units or not os.path.exists(cfg.ctl_units):
        log(f"no kvt3ctl at {cfg.ctl_units}; the figures of several units are left out")
        return
    env = ctx.fresh_env("units", rig.xa.display)
    coms = list(range(3, 3 + cfg.cli_units))
    sims = [Sim(ctx.processes, cfg.sim, env, os.path.join(ctx.tmp, f"unit-COM{n}.log"), com=n)
            for n in coms]
    log(f"kvt3ctl record --peak, {cfg.cli_units} units at once, for {cfg.cli_s:.0f} s")
    try:
        (t0, t1), cpu, _ = record_with_kvt3ctl(ctx, rig, cfg.ctl_units, env, sims,
                                               [s.com for s in sims], "kvt3ctl-units")
    except (CliMissing, OSError, subprocess.SubprocessError) as e:
        log(f"kvt3ctl with {cfg.cli_units} units: {e}; those figures are left out")
        R["cli_units"] = {"missing": str(e)}
        return
    finally:
        for sim in sims:
            sim.stop()
    events = [sim.events() for sim in sims]
    R["cli_units"] = {
        "ports": [s.com for s in sims], "cpu": cpu,
        "units": [st.unit_figures(ev, t0, t1) for ev in events],
        "spans": st.tick_spans([st.ticks(ev, t0, t1) for ev in events]),
        "floor": cli_floor(rig, t0, t1)}


def mqtt(ctx, rig, R):
    """kvt3ctl record --peak --mqtt against copy A's unit, publishing to a
    Mosquitto broker on loopback with a subscriber beside it: the time from
    the unit's last reply of a tick to the subscriber's delivery of that
    reading, the cadence beside the paced floor, and CPU per reading, to be
    set beside the same recording without --mqtt (cli())."""
    cfg = ctx.config
    if not cfg.ctl or not os.path.exists(cfg.ctl):
        return
    usage = subprocess.run([cfg.ctl, "--help"], capture_output=True, text=True).stdout
    if "--mqtt" not in usage:
        R["mqtt"] = {"missing": "this kvt3ctl has no --mqtt"}
        return
    if not shutil.which("mosquitto") or not shutil.which("mosquitto_sub"):
        R["mqtt"] = {"missing": "mosquitto or mosquitto_sub is not installed"}
        return
    log(f"kvt3ctl record --peak --mqtt, one unit, for {cfg.cli_s:.0f} s")
    folder = os.path.join(ctx.tmp, "mqtt")
    os.makedirs(folder)
    delivered_path = os.path.join(folder, "delivered.txt")
    try:
        broker = Broker(ctx.processes, folder)
        subscriber = broker.subscribe("kvt3bench/+/reading", delivered_path)
        offset = realtime_offset_ns()
        (t0, t1), cpu, started = record_with_kvt3ctl(
            ctx, rig, cfg.ctl, dict(rig.app.env), [rig.sim_a], None, "kvt3ctl-mqtt",
            extra=["--mqtt", f"mqtt://127.0.0.1:{broker.port}/kvt3bench"])
        # kvt3ctl has ended, its queue drained: what is delivered is in.
        ctx.processes.stop(subscriber)
        broker.stop()
    except (CliMissing, RuntimeError, OSError, subprocess.SubprocessError) as e:
        log(f"kvt3ctl --mqtt: {e}; its figures are left out")
        R["mqtt"] = {"missing": str(e)}
        return
    events = rig.sim_a.events()
    latencies, mismatched = st.deliveries(st.tick_replies(events, started),
                                          read_deliveries(delivered_path), offset)
    R["mqtt"] = dict(st.unit_figures(events, t0, t1), cpu=cpu, floor=cli_floor(rig, t0, t1),
                     delivery=st.summarize(latencies), mismatched=mismatched)


def checks(ctx, rig, R):
    """Connection checks against a mute unit: CPU of the waits from
    schedstat, and their instructions under callgrind."""
    cfg = ctx.config
    log(f"connection checks against a mute unit for {cfg.checks_s:.0f} s; callgrind beside")
    sampler_out = os.path.join(ctx.tmp, "checks-cpu.txt")
    sampler = ctx.processes.start([os.path.join(cfg.bench_bin, "cpu_sampler"), "--interval-us",
                                   "1000", "--out", sampler_out, str(rig.checker.pid),
                                   str(rig.xd.pid)])
    deadline = time.monotonic() + cfg.checks_s
    state = {"checks": 0, "t0": now_ns(), "t1": None, "grind_error": None}

    def mute_checks():
        try:
            while state["checks"] < cfg.checks and time.monotonic() < deadline - 0.5:
                t = now_ns()
                rig.checker.click(CHECK_BTN)
                rig.sim_d.wait_for("?", t, 5.0)
                time.sleep(0.1)
                rig.checker.dismiss_box(BOX_TITLE)
                state["checks"] += 1
                time.sleep(0.05)
        except Exception as e:
            state["check_error"] = str(e)
        state["t1"] = now_ns()

    def callgrind_checks():
        grind = rig.grind
        try:
            if not grind.window:
                raise RuntimeError("the window under callgrind never came up")
            # One check first to warm up (lazy symbol binding, first-use
            # allocations), then the counters are zeroed.
            for i in range(cfg.callgrind_checks + 1):
                t = now_ns()
                grind.click(CHECK_BTN)
                rig.sim_c.wait_for("?", t, 30.0)
                grind.dismiss_box(BOX_TITLE, 60.0)
                if i == 0:
                    subprocess.run(["callgrind_control", "--zero", str(grind.pid)],
                                   capture_output=True, timeout=60)
            grind.click(QUIT_BTN)
            grind.proc.wait(90)
        except Exception as e:
            state["grind_error"] = str(e)

    workers = [threading.Thread(target=mute_checks), threading.Thread(target=callgrind_checks)]
    for w in workers:
        w.start()
    workers[0].join()
    ctx.processes.stop(sampler)  # SIGTERM: it writes out its samples and ends
    if state.get("check_error"):
        raise RuntimeError(f"connection checks against the mute unit: {state['check_error']}")
    if workers[1].is_alive():
        log("waiting for callgrind")
    workers[1].join()
    if state["grind_error"]:
        log(f"callgrind: {state['grind_error']}")
    rig.grind.stop()
    R["callgrind"] = callgrind(rig.callgrind_out, cfg.callgrind_checks)
    with open(sampler_out) as f:
        rows = st.parse_samples(f)
    # The waits as the program timed them: the unit may read "?" some
    # milliseconds after it was sent, when the machine is busy.
    with open(rig.checker_log, errors="replace") as f:
        starts = st.wait_starts(f)
    anchor = "the program's log"
    if not starts:
        starts, anchor = rig.sim_d.commands("?"), "the unit's RX of \"?\""
    log(f"the waits are timed from {anchor}")
    R["checks"] = st.check_waits(rows, starts, state["t0"], state["t1"], state["checks"])
    R["checks"]["anchor"] = anchor


def callgrind(path, checks):
    """The call tree of callgrind's output, split by what the waits ran."""
    if not os.path.exists(path):
        return None
    txt = subprocess.run(["callgrind_annotate", "--tree=calling", "--inclusive=yes",
                          "--threshold=100", path], capture_output=True, text=True).stdout
    return st.callgrind_costs(txt, checks)


def run_startup(ctx):
    """The start-up series alone (bench/run --only startup), with nothing
    else of the bench running."""
    log(f"start-up only, {ctx.config.startup_runs} pairs")
    return {"tmp": ctx.tmp, "startup": startup(ctx)}


def run_recorder(ctx):
    """kvt3ctl's phases alone (bench/run --only recorder): one unit, several
    at once and one with --mqtt, beside the paced floor's client, with
    nothing of the window running."""
    cfg, procs, tmp = ctx.config, ctx.processes, ctx.tmp
    log(f"kvt3ctl only, {cfg.cli_s:.0f} s a phase")
    rig = types.SimpleNamespace()
    # kvt3ctl needs no display; the environments name none that exists.
    rig.xa = types.SimpleNamespace(display=":kvt3-bench-none")
    env_a = ctx.fresh_env("recorder", rig.xa.display)
    rig.app = types.SimpleNamespace(env=env_a)
    rig.sim_a = Sim(procs, cfg.sim, env_a, os.path.join(tmp, "unit-peak.log"))
    rig.sim_f = Sim(procs, cfg.sim, ctx.fresh_env("unit-floor", rig.xa.display),
                    os.path.join(tmp, "unit-floor.log"))
    # Nothing else ticks: any phase will do for the floor's.
    rig.ph_floor = 0
    longest_s = cli_seconds(cfg) + 60.0
    rig.floor_client = procs.start(
        [os.path.join(cfg.bench_bin, "pty_floor"), "--paced-device", rig.sim_f.link,
         str(int(st.PERIOD_MS)), str(int(longest_s * 1000 / st.PERIOD_MS)),
         str(at_phase(rig.ph_floor, margin_ms=300.0) - st.PERIOD_NS)])
    time.sleep(0.6)
    R = {"tmp": tmp, "recorder_only": True}
    cli(ctx, rig, R)
    cli_units(ctx, rig, R)
    mqtt(ctx, rig, R)
    if rig.floor_client.poll() is not None:
        raise RuntimeError("the paced floor's client failed against its unit")
    procs.stop(rig.floor_client)
    return R


def run(ctx):
    """All phases; returns the results for the report."""
    R = {"tmp": ctx.tmp}
    log("pty floor, back to back")
    R["floor"] = floor(ctx)
    log("starting the program, the bare window and the helper copies")
    rig = bring_up(ctx)
    wait_for_callgrind(rig)
    startup_and_idle(ctx, rig, R)
    peak_t0, peak_t1 = peak(ctx, rig, R)
    plain_t0, plain_t1 = plain(ctx, rig, R)
    cli(ctx, rig, R)
    cli_units(ctx, rig, R)
    mqtt(ctx, rig, R)
    ctx.processes.stop(rig.floor_client)
    checks(ctx, rig, R)

    ev = rig.sim_a.events()
    R["turnaround"] = st.turnarounds(ev, peak_t0, peak_t1)
    R["cadence"] = st.cadence(st.ticks(ev, peak_t0, peak_t1))
    ticks_plain = st.ticks(ev, plain_t0, plain_t1)
    R["cadence_plain"] = st.cadence(ticks_plain) if len(ticks_plain) > 2 else None
    return R
