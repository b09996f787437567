#!/usr/bin/env python3
"""Measures KVT3_Demo from outside, beside its floors and a peer.

Started by bench/run, which installs what is missing and builds first. Every
figure comes from outside the program: from the simulated unit's log (the
unit's end of the line, CLOCK_MONOTONIC), from /proc (schedstat, status) and
from the X server (map_watch). Writes bench/results.md and prints a table.

Phases, in order:
  1. floor    pty_floor back to back: the pty round trip between two bare
              processes, before anything else runs
  2. start-up map_watch on KVT3_Demo, bare_window and CuteCom, interleaved;
              meanwhile the program and the bare window sit idle (CPU (a))
  3. peak     KVT3_Demo measuring with peak hold (M, PP, PM every tick) for
              the cadence, the turnaround and CPU (c); beside it the bare window
              updating three fields and pty_floor --paced, the same exchanges
              every 200 ms; every one's ticks at a phase of its own
  4. plain    stop, start: measuring without peak hold, CPU (b), the bare
              window updating one field
  5. checks   a second copy runs connection checks against a mute unit (CPU of
              the waits, sampled every millisecond) and a third copy does the
              same under callgrind (instructions of the waits)
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PERIOD_MS = 200.0
RUNTIME_DIRS = []

# Client-area coordinates of the controls (the window's layout).
CHECK_BTN = (532 + 37, 88 + 12)
START_BTN = (532 + 37, 120 + 12)
QUIT_BTN = (532 + 37, 264 + 12)
PEAK_ON_BTN = (248 + 16 + 33, 208 + 32 + 12)

MAIN_TITLE = "^KVT3 Demo$"
BOX_TITLE = "^KVT3_Demo$"


def now_ns():
    return time.monotonic_ns()  # CLOCK_MONOTONIC, the clock of the unit's log


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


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


def pct(sorted_values, q):
    """Nearest-rank percentile of an already sorted list."""
    if not sorted_values:
        return float("nan")
    k = max(0, min(len(sorted_values) - 1, int(round(q / 100.0 * len(sorted_values) + 0.5)) - 1))
    return sorted_values[k]


class Xvfb:
    def __init__(self, tmp, name):
        r, w = os.pipe()
        self.log = open(os.path.join(tmp, f"xvfb-{name}.log"), "w")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(w,), stdout=self.log, stderr=subprocess.STDOUT)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.pid = self.proc.pid

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


# XDG_RUNTIME_DIR is a tmpfs in a desktop session (/run/user/UID); the
# single-copy lock file is synced to disk, which on a disk costs milliseconds.
RUNTIME_BASE = "/dev/shm" if os.path.isdir("/dev/shm") else None


def fresh_env(tmp, name, display):
    """A private HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR for one program."""
    base = tempfile.mkdtemp(prefix=name + "-", dir=tmp)
    for d in ("home", "config"):
        os.makedirs(os.path.join(base, d), mode=0o700)
    runtime = tempfile.mkdtemp(prefix="kvt3-bench-runtime-", dir=RUNTIME_BASE)
    RUNTIME_DIRS.append(runtime)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.path.join(base, "home"),
        "XDG_CONFIG_HOME": os.path.join(base, "config"),
        "XDG_RUNTIME_DIR": runtime,
        "DISPLAY": display,
        "QT_QPA_PLATFORM": "xcb",
        "LANG": "C.UTF-8",
    }
    return env


class Sim:
    def __init__(self, binary, env, logfile, extra=()):
        self.logfile = logfile
        ports = os.path.join(env["XDG_CONFIG_HOME"], "KVT3_Demo", "ports")
        os.makedirs(ports, exist_ok=True)
        self.proc = subprocess.Popen(
            [binary, "--com", "3", "--link-dir", ports, "--log", logfile, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
        line = self.proc.stdout.readline()
        if "COM3 ->" not in line:
            raise RuntimeError(f"kvt3-unit-sim did not come up: {line!r}")
        self.pid = self.proc.pid

    def events(self):
        """(ns, 'RX'|'TX', text) from the unit's log."""
        out = []
        try:
            with open(self.logfile) as f:
                for line in f:
                    parts = line.rstrip("\n").split(" ", 2)
                    if len(parts) >= 2 and parts[0].isdigit():
                        out.append((int(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""))
        except FileNotFoundError:
            pass
        return out

    def commands(self, cmd=None):
        return [t for t, kind, text in self.events() if kind == "RX" and (cmd is None or text == cmd)]

    def wait_for(self, cmd, after_ns, timeout_s=10.0):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            hits = [t for t in self.commands(cmd) if t > after_ns]
            if hits:
                return hits[0]
            time.sleep(0.01)
        raise RuntimeError(f"the unit never received {cmd!r}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class Gui:
    """A program on an X server, driven with xdotool."""

    def __init__(self, argv, env, title, logpath, timeout_s=20.0):
        self.env = env
        self.log = open(logpath, "w")
        self.proc = subprocess.Popen(argv, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.pid = self.proc.pid
        self.window = None
        if title:
            self.window = self.find(title, timeout_s)

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout

    def find(self, title, timeout_s=5.0):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"{self.proc.args[0]} ended early (status {self.proc.returncode})")
            ids = self.xdo("search", "--onlyvisible", "--name", title).split()
            if ids:
                return ids[0]
            time.sleep(0.03)
        return None

    def click(self, xy):
        self.xdo("mousemove", "--window", self.window, str(xy[0]), str(xy[1]), "click", "1",
                 "mousemove", "0", "0")

    def dismiss_box(self, timeout_s=5.0):
        box = self.find(BOX_TITLE, timeout_s)
        if not box:
            raise RuntimeError("no message box came up")
        self.xdo("windowfocus", "--sync", box, "key", "Return")
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline and self.xdo("search", "--onlyvisible", "--name",
                                                       BOX_TITLE).split():
            time.sleep(0.02)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class CpuMeter:
    """CPU time of processes between two moments."""

    def __init__(self, pids):
        self.pids = pids
        self.t0 = now_ns()
        self.c0 = [cpu_ns(p) for p in pids]

    def stop(self):
        t1 = now_ns()
        c1 = [cpu_ns(p) for p in self.pids]
        wall = (t1 - self.t0) / 1e9
        # CPU milliseconds per minute of wall time
        return wall, [((b - a) / 1e6) * 60.0 / wall for a, b in zip(self.c0, c1)]


def machine_busy():
    """(busy, total) jiffies of all CPUs from /proc/stat."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    idle = v[3] + (v[4] if len(v) > 4 else 0)
    return sum(v) - idle, sum(v)


def measure_slices(pids, seconds, slice_s=5.0):
    """CPU ms per minute of each pid, over consecutive slices of the time.

    The median over slices (and the median of per-slice ratios) keeps a burst
    of other work on the machine in one slice from deciding the figure.
    """
    slices = []
    b0 = machine_busy()
    end = now_ns() + int(seconds * 1e9)
    while True:
        left = (end - now_ns()) / 1e9
        if left <= 0.5:
            break
        m = CpuMeter(pids)
        time.sleep(min(slice_s, left))
        slices.append(m.stop()[1])
    b1 = machine_busy()
    busy = (b1[0] - b0[0]) / max(1, b1[1] - b0[1])
    return {"slices": slices, "busy": busy,
            "median": [statistics.median(s[i] for s in slices) for i in range(len(pids))]}


def slice_ratio(m, i, j):
    """Median over slices of pid i's CPU over pid j's."""
    r = [s[i] / s[j] for s in m["slices"] if s[j] > 0]
    return statistics.median(r) if r else float("nan")


def sleep_until_ns(t):
    while True:
        left = t - now_ns()
        if left <= 0:
            return
        time.sleep(min(left / 1e9, 0.05) if left > 2e6 else left / 1e9)


# --- analysis ------------------------------------------------------------


def summarize(values):
    s = sorted(values)
    return {
        "n": len(s),
        "min": s[0] if s else float("nan"),
        "median": statistics.median(s) if s else float("nan"),
        "p99": pct(s, 99),
        "max": s[-1] if s else float("nan"),
    }


def turnarounds(events, t_from, t_to):
    """Unit's last reply byte out -> program's next command in, within a tick."""
    out = {"M>PP": [], "PP>PM": []}
    last_rx = None
    last_tx = None
    for t, kind, text in events:
        if t < t_from or t > t_to:
            continue
        if kind == "RX":
            if last_rx == "M" and text == "PP" and last_tx is not None:
                out["M>PP"].append((t - last_tx) / 1e3)
            elif last_rx == "PP" and text == "PM" and last_tx is not None:
                out["PP>PM"].append((t - last_tx) / 1e3)
            last_rx = text
            last_tx = None
        elif kind == "TX":
            last_tx = t
    return out


def cadence(ticks):
    intervals = [(b - a) / 1e6 for a, b in zip(ticks, ticks[1:])]
    dev = sorted(abs(i - PERIOD_MS) for i in intervals)
    drift = (ticks[-1] - ticks[0]) / 1e6 - PERIOD_MS * len(intervals)
    return {
        "ticks": len(ticks),
        "span_s": (ticks[-1] - ticks[0]) / 1e9,
        "median": statistics.median(intervals),
        "p99dev": pct(dev, 99),
        "maxdev": dev[-1],
        "drift": drift,
        "intervals": intervals,
    }


def read_samples(path):
    rows = []
    with open(path) as f:
        for line in f:
            v = [int(x) for x in line.split()]
            if len(v) >= 2:
                rows.append(v)
    return rows


def interp(rows, col, t):
    """Cumulative CPU of column col at time t, linear between samples."""
    lo, hi = 0, len(rows) - 1
    if t <= rows[0][0]:
        return rows[0][col]
    if t >= rows[-1][0]:
        return rows[-1][col]
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if rows[mid][0] <= t:
            lo = mid
        else:
            hi = mid
    a, b = rows[lo], rows[hi]
    if b[0] == a[0]:
        return a[col]
    return a[col] + (b[col] - a[col]) * (t - a[0]) / (b[0] - a[0])


# --- phases --------------------------------------------------------------


def phase_floor(bin_dir, rounds):
    out = subprocess.run([os.path.join(bin_dir, "pty_floor"), str(rounds), "200"],
                         capture_output=True, text=True, check=True).stdout
    return summarize([int(x) / 1e3 for x in out.split()])  # microseconds


def phase_startup(tmp, bin_dir, app, runs, settle_ms):
    x = Xvfb(tmp, "startup")
    programs = {
        "KVT3_Demo": [app],
        "bare window": [os.path.join(bin_dir, "bare_window")],
        "CuteCom": ["cutecom"],
    }
    if not shutil.which("cutecom"):
        del programs["CuteCom"]
    res = {k: [] for k in programs}
    try:
        for i in range(runs):
            for name, argv in programs.items():
                env = fresh_env(tmp, "start", x.display)
                r = subprocess.run(
                    [os.path.join(bin_dir, "map_watch"), "--settle-ms", str(settle_ms), "--", *argv],
                    env=env, capture_output=True, text=True)
                m = dict(kv.split("=") for kv in r.stdout.split())
                if r.returncode != 0 or float(m.get("map_ms", -1)) < 0:
                    raise RuntimeError(f"map_watch failed on {name}: {r.stdout} {r.stderr[-500:]}")
                res[name].append({k: float(v) for k, v in m.items()})
    finally:
        x.stop()
    out = {}
    for name, rows in res.items():
        out[name] = {
            "map": summarize([r["map_ms"] for r in rows]),
            "draw": summarize([r["full_ms"] if r["full_ms"] >= 0 else r["draw_ms"] for r in rows]),
            "hwm": summarize([r["hwm_kib"] / 1024.0 for r in rows]),
        }
    return out


def free_phases(occupied_ns, count, period_ns=int(PERIOD_MS * 1e6), step_ns=5_000_000):
    """count phases (mod period) as far as possible from the occupied ones."""
    taken = [t % period_ns for t in occupied_ns]
    chosen = []
    for _ in range(count):
        best, best_d = 0, -1
        for c in range(0, period_ns, step_ns):
            d = min(min(abs(c - t), period_ns - abs(c - t)) for t in taken)
            if d > best_d:
                best, best_d = c, d
        taken.append(best)
        chosen.append(best)
    return chosen


def at_phase(phase_ns, margin_ms=30.0, period_ns=int(PERIOD_MS * 1e6)):
    """The next moment, at least margin_ms from now, whose phase is phase_ns."""
    t = now_ns() + int(margin_ms * 1e6)
    return t + (phase_ns - t) % period_ns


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


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--app", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--bench-bin", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--startup-runs", type=int, default=20)
    ap.add_argument("--settle-ms", type=int, default=60)
    ap.add_argument("--idle-s", type=float, default=8.0, help="at least this long")
    ap.add_argument("--cadence-s", type=float, default=61.0)
    ap.add_argument("--plain-s", type=float, default=12.0,
                    help="measuring without peak hold")
    ap.add_argument("--checks-s", type=float, default=13.0,
                    help="time for the checks against a mute unit")
    ap.add_argument("--floor-rounds", type=int, default=2000)
    ap.add_argument("--checks", type=int, default=40, help="connection checks against the mute unit")
    ap.add_argument("--callgrind-checks", type=int, default=3)
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    ap.add_argument("--nice", type=int, default=-10,
                    help="niceness of the bench and everything it starts (default -10, when "
                         "allowed): keeps other work on a shared machine out of the figures")
    args = ap.parse_args()

    args.applied_nice = 0
    if args.nice:
        try:
            os.setpriority(os.PRIO_PROCESS, 0, args.nice)
            args.applied_nice = args.nice
        except PermissionError:
            log(f"cannot set niceness {args.nice}; measuring at the default")

    tmp = tempfile.mkdtemp(prefix="kvt3-bench-")
    started = time.monotonic()
    load_before = os.getloadavg()
    R = {"tmp": tmp}
    procs = []

    def track(p):
        procs.append(p)
        return p

    try:
        # 1. floor, before anything else runs
        log("pty floor, back to back")
        R["floor"] = phase_floor(args.bench_bin, args.floor_rounds)

        # 2. everything used later comes up first, so that its idle CPU is
        #    measured while the start-up series runs (it all sleeps)
        log("starting the program, the bare window and the helper copies")
        xa = track(Xvfb(tmp, "app"))      # copy A: measuring
        xb3 = track(Xvfb(tmp, "bare"))
        xd = track(Xvfb(tmp, "checks"))   # copy D: connection checks, mute unit
        xc = track(Xvfb(tmp, "callgrind"))  # copy C: the same under callgrind
        env_a = fresh_env(tmp, "peak", xa.display)
        env_d = fresh_env(tmp, "checks", xd.display)
        env_c = fresh_env(tmp, "callgrind", xc.display)
        sim_a = track(Sim(args.sim, env_a, os.path.join(tmp, "unit-peak.log")))
        sim_d = track(Sim(args.sim, env_d, os.path.join(tmp, "unit-mute.log"), ["--mute"]))
        sim_c = track(Sim(args.sim, env_c, os.path.join(tmp, "unit-callgrind.log"), ["--mute"]))
        callgrind_out = os.path.join(tmp, "callgrind.out")
        # Instruction counts do not depend on priority: callgrind gets only
        # the CPU that nothing measured wants.
        grind = track(Gui(["nice", "-n", str(19 - args.applied_nice), "valgrind", "--tool=callgrind",
                           f"--callgrind-out-file={callgrind_out}", "--collect-atstart=no",
                           "--toggle-collect=TCommPortDriver::ReadData_inTime*", args.app],
                          env_c, None, os.path.join(tmp, "callgrind.log")))
        app = track(Gui([args.app], env_a, MAIN_TITLE, os.path.join(tmp, "app.log")))
        bare3 = track(Gui([os.path.join(args.bench_bin, "bare_window")],
                          fresh_env(tmp, "bare", xb3.display), "^KVT3 Bare$",
                          os.path.join(tmp, "bare.log")))
        checker = track(Gui([args.app], env_d, MAIN_TITLE, os.path.join(tmp, "checks.log")))
        time.sleep(1.0)

        # 3. start-up series; idle CPU over the same time
        log(f"start-up, {args.startup_runs} runs each; idle CPU meanwhile")
        m = CpuMeter([app.pid, xa.pid, bare3.pid, xb3.pid])
        R["startup"] = phase_startup(tmp, args.bench_bin, args.app, args.startup_runs, args.settle_ms)
        left = args.idle_s - (now_ns() - m.t0) / 1e9
        if left > 0:
            time.sleep(left)
        wall, (idle_app, idle_xa, idle_bare, idle_xb) = m.stop()
        R["idle"] = {"wall": wall, "app": idle_app, "xa": idle_xa, "bare": idle_bare, "xb": idle_xb,
                     "ratio": idle_app / idle_bare if idle_bare > 0 else float("nan")}

        # 4. measuring with peak hold: cadence, turnaround and CPU (c); the
        #    bare window updating three fields and the paced floor beside it,
        #    each with its ticks at a phase of its own
        log("connection check, peak hold on, start")
        connect_and_start(app, sim_a, peak_hold=True)
        phase_a = click_start(app, sim_a)
        ph_bare, ph_floor = free_phases([phase_a], 2)
        sleep_until_ns(at_phase(ph_bare))
        os.kill(bare3.pid, signal.SIGUSR1)
        paced_rounds = int(args.cadence_s * 1000 / PERIOD_MS)
        paced = track(subprocess.Popen(
            [os.path.join(args.bench_bin, "pty_floor"), "--paced", str(int(PERIOD_MS)),
             str(paced_rounds), str(at_phase(ph_floor, margin_ms=300.0) - int(PERIOD_MS * 1e6))],
            stdout=subprocess.PIPE, text=True))
        time.sleep(0.6)
        log(f"measuring with peak hold for {args.cadence_s:.0f} s")
        peak_t0 = now_ns()
        ms = measure_slices([app.pid, xa.pid, bare3.pid, xb3.pid], args.cadence_s)
        peak_t1 = now_ns()
        c = ms["median"]
        R["peak"] = {"app": c[0], "xa": c[1], "bare": c[2], "xb": c[3], "ratio": slice_ratio(ms, 0, 2),
                     "slices": len(ms["slices"]), "busy": ms["busy"]}
        R["phases_ms"] = {k: (v % int(PERIOD_MS * 1e6)) / 1e6 for k, v in
                          (("program", phase_a), ("bare window", ph_bare), ("paced floor", ph_floor))}
        paced_out, _ = paced.communicate(timeout=30)
        pf = {"M>PP": [], "PP>PM": [], "M": []}
        for line in paced_out.splitlines():
            k, v = line.split()
            pf[k].append(int(v) / 1e3 if k != "M" else int(v))
        R["floor_paced"] = pf
        R["cadence_floor"] = cadence(pf["M"]) if len(pf["M"]) > 2 else None

        # 5. measuring without peak hold (stop and start again clears it),
        #    the bare window updating one field
        log("stop, start without peak hold")
        app.click(START_BTN)
        time.sleep(0.5)
        phase_p = click_start(app, sim_a)
        (ph_bare1,) = free_phases([phase_p], 1)
        sleep_until_ns(at_phase(ph_bare1))
        os.kill(bare3.pid, signal.SIGUSR2)
        time.sleep(0.6)
        log(f"measuring without peak hold for {args.plain_s:.0f} s")
        plain_t0 = now_ns()
        ms = measure_slices([app.pid, xa.pid, bare3.pid, xb3.pid], args.plain_s, slice_s=3.0)
        plain_t1 = now_ns()
        c = ms["median"]
        R["plain"] = {"app": c[0], "xa": c[1], "bare": c[2], "xb": c[3], "ratio": slice_ratio(ms, 0, 2),
                      "slices": len(ms["slices"]), "busy": ms["busy"]}
        # Nothing measuring runs while the checks do.
        for g in (app, bare3):
            g.stop()

        # 6. connection checks against a mute unit: CPU of the waits from
        #    schedstat, and their instructions under callgrind
        log(f"connection checks against a mute unit for {args.checks_s:.0f} s; callgrind beside")
        sampler_out = os.path.join(tmp, "checks-cpu.txt")
        sampler = track(subprocess.Popen([os.path.join(args.bench_bin, "cpu_sampler"), "--interval-us",
                                          "1000", "--out", sampler_out, str(checker.pid),
                                          str(xd.pid)]))
        deadline = time.monotonic() + args.checks_s
        state = {"checks": 0, "t0": now_ns(), "t1": None, "grind_error": None}

        def mute_checks():
            try:
                while state["checks"] < args.checks and time.monotonic() < deadline - 0.5:
                    t = now_ns()
                    checker.click(CHECK_BTN)
                    sim_d.wait_for("?", t, 5.0)
                    time.sleep(0.1)
                    checker.dismiss_box()
                    state["checks"] += 1
                    time.sleep(0.05)
            except Exception as e:
                state["check_error"] = str(e)
            state["t1"] = now_ns()

        def callgrind_checks():
            try:
                grind.window = grind.find(MAIN_TITLE, 90.0)
                if not grind.window:
                    raise RuntimeError("the window under callgrind never came up")
                # One check first to warm up (lazy symbol binding, first-use
                # allocations), then the counters are zeroed.
                for i in range(args.callgrind_checks + 1):
                    t = now_ns()
                    grind.click(CHECK_BTN)
                    sim_c.wait_for("?", t, 30.0)
                    grind.dismiss_box(60.0)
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
        sampler.send_signal(signal.SIGTERM)
        sampler.wait()
        if state.get("check_error"):
            raise RuntimeError(f"connection checks against the mute unit: {state['check_error']}")
        if workers[1].is_alive():
            log("waiting for callgrind")
        workers[1].join()
        if state["grind_error"]:
            log(f"callgrind: {state['grind_error']}")
        grind.stop()
        R["callgrind"] = parse_callgrind(callgrind_out, args.callgrind_checks)

        # --- analysis ---
        ev = sim_a.events()
        R["turnaround"] = turnarounds(ev, peak_t0, peak_t1)
        R["cadence"] = cadence([t for t, k, x in ev if k == "RX" and x == "M" and peak_t0 <= t <= peak_t1])
        ticks_plain = [t for t, k, x in ev if k == "RX" and x == "M" and plain_t0 <= t <= plain_t1]
        R["cadence_plain"] = cadence(ticks_plain) if len(ticks_plain) > 2 else None
        R["checks"] = analyze_checks(sampler_out, sim_d.commands("?"), state["t0"], state["t1"],
                                     state["checks"])
    finally:
        for p in reversed(procs):
            try:
                p.stop() if hasattr(p, "stop") else (p.poll() is None and p.kill())
            except Exception as e:  # keep tearing down
                log(f"teardown: {e}")
        for d in RUNTIME_DIRS:
            shutil.rmtree(d, ignore_errors=True)

    R["elapsed"] = time.monotonic() - started
    R["load_before"] = load_before
    R["load_after"] = os.getloadavg()
    text = report(R, args)
    with open(args.results, "w") as f:
        f.write(text)
    print(console_table(R))
    log(f"wrote {args.results} in {R['elapsed']:.0f} s")
    if args.keep:
        log(f"kept {tmp}")
    else:
        shutil.rmtree(tmp, ignore_errors=True)


def analyze_checks(sampler_out, rx_probe, t0, t1, checks):
    """CPU of the checking copy during its 50 ms waits, from 1 kHz samples."""
    rows = read_samples(sampler_out)
    probes = [t for t in rx_probe if t0 <= t <= t1]
    whole = steady = x_whole = 0.0
    for t in probes:
        a, b = t, t + 50_000_000
        whole += interp(rows, 1, b) - interp(rows, 1, a)
        x_whole += interp(rows, 2, b) - interp(rows, 2, a)
        steady += interp(rows, 1, b - 5_000_000) - interp(rows, 1, a + 25_000_000)
    n = max(1, len(probes))
    span_s = (t1 - t0) / 1e9
    total = interp(rows, 1, t1) - interp(rows, 1, t0)
    return {
        "checks": checks,
        "waits": len(probes),
        # CPU ms per minute spent inside the waits
        "whole_rate": whole / 1e6 * 60.0 / (n * 0.050),
        "steady_rate": steady / 1e6 * 60.0 / (n * 0.020),
        "x_rate": x_whole / 1e6 * 60.0 / (n * 0.050),
        "per_wait_us": whole / 1e3 / n,
        "loop_rate": total / 1e6 * 60.0 / span_s if span_s > 0 else float("nan"),
    }


def parse_callgrind(path, checks):
    """Instructions inside the waits, split by what the nested loop ran.

    Collection is on only inside TCommPortDriver::ReadData_inTime, so the
    program total is the cost of the waits. The nested event loop shows up
    with callgrind's recursion mark ('2); what g_main_context_dispatch'2
    dispatched (event handlers: painting, window-system events, timers) is
    split from the loop's own work (set-up, prepare, check, poll, tear-down).
    """
    if not os.path.exists(path):
        return None
    txt = subprocess.run(["callgrind_annotate", "--tree=calling", "--inclusive=yes",
                          "--threshold=100", path], capture_output=True, text=True).stdout
    out = {"checks": checks, "total": None, "dispatched": 0, "paint": 0, "window_events": 0,
           "iterations": 0, "annotate": txt}
    cost = r"\s*([\d,]+)(?: \([^)]*\))?\s+"
    current = None
    for line in txt.splitlines():
        m = re.match(cost + r"PROGRAM TOTALS", line)
        if m:
            out["total"] = int(m.group(1).replace(",", ""))
            continue
        m = re.match(cost + r"\*\s+(.*)$", line)
        if m:
            current = m.group(2)
            v = int(m.group(1).replace(",", ""))
            if ":g_main_context_dispatch'2 " in current or current.endswith(":g_main_context_dispatch'2"):
                out["dispatched"] = max(out["dispatched"], v)
            if ":QWidgetPrivate::syncBackingStore()" in current:
                out["paint"] += v
            if ":QWindowSystemInterface::sendWindowSystemEvents(" in current and "'2" in current:
                out["window_events"] = max(out["window_events"], v)
            continue
        m = re.match(cost + r">\s+(.*)\((\d+)x\)", line)
        if m and current and "ReadData_inTime" not in current:
            callee = m.group(2)
            if ":g_main_context_iteration'2" in callee and ":QEventDispatcherGlib::processEvents" in current:
                out["iterations"] += int(m.group(3))
    return out


# --- reporting -----------------------------------------------------------


def verdict(ok):
    return "PASS" if ok else "MISS"


def rows_of(R):
    """(group, figure, program, beside, goal, verdict)"""
    rows = []
    f = R["floor"]
    fp = R["floor_paced"]
    fpa = summarize(fp["M>PP"] + fp["PP>PM"])
    ta = R["turnaround"]
    allta = summarize(ta["M>PP"] + ta["PP>PM"])
    lim = 1.5 * fpa["median"]
    rows.append(("Turnaround", f"median (µs), n={allta['n']}", f"{allta['median']:.1f}",
                 f"paced floor {fpa['median']:.1f}; back to back {f['median']:.1f}",
                 f"≤ 1.5× paced floor ({lim:.1f}) and < 1000",
                 verdict(allta["median"] <= lim and allta["median"] < 1000)))
    rows.append(("Turnaround", "   ratio to the paced / back-to-back floor",
                 f"{allta['median'] / fpa['median']:.2f} / {allta['median'] / f['median']:.2f}",
                 "", "≤ 1.5", ""))
    rows.append(("Turnaround", "p99 (µs)", f"{allta['p99']:.1f}",
                 f"paced floor {fpa['p99']:.1f}; back to back {f['p99']:.1f}", "< 3000",
                 verdict(allta["p99"] < 3000)))
    for k in ("M>PP", "PP>PM"):
        s = summarize(ta[k])
        fs = summarize(fp[k])
        rows.append(("Turnaround", f"   {k} median / p99 / max (µs)",
                     f"{s['median']:.1f} / {s['p99']:.1f} / {s['max']:.1f}",
                     f"paced floor {fs['median']:.1f} / {fs['p99']:.1f} / {fs['max']:.1f}", "(detail)", ""))
    c = R["cadence"]
    cf = R.get("cadence_floor") or {"median": float("nan"), "p99dev": float("nan"),
                                     "maxdev": float("nan"), "drift": float("nan")}
    rows.append(("Cadence", f"median interval (ms), {c['ticks']} ticks over {c['span_s']:.1f} s",
                 f"{c['median']:.3f}", f"paced floor {cf['median']:.3f}", "200.0 ± 0.5",
                 verdict(abs(c["median"] - 200) <= 0.5)))
    rows.append(("Cadence", "p99 deviation (ms)", f"{c['p99dev']:.3f}", f"paced floor {cf['p99dev']:.3f}",
                 "< 2", verdict(c["p99dev"] < 2)))
    rows.append(("Cadence", "worst deviation (ms)", f"{c['maxdev']:.3f}", f"paced floor {cf['maxdev']:.3f}",
                 "(reported)", ""))
    rows.append(("Cadence", "drift (ms)", f"{c['drift']:+.3f}", f"paced floor {cf['drift']:+.3f}",
                 "|drift| ≤ 2", verdict(abs(c["drift"]) <= 2)))
    cp = R.get("cadence_plain")
    if cp:
        rows.append(("Cadence", f"without peak hold: median / p99 dev / drift (ms), {cp['ticks']} ticks",
                     f"{cp['median']:.3f} / {cp['p99dev']:.3f} / {cp['drift']:+.3f}", "", "(detail)", ""))

    def cpu_row(label, prog, bare, factor, xprog, xbare, ratio):
        # Below 0.01 ms of CPU per minute both are nothing at all; no ratio.
        if bare < 0.01 and prog < 0.01:
            ratio_text, ok = "both nil", True
        else:
            ratio_text, ok = (f"{ratio:.2f}" if bare > 0 else "∞"), ratio <= factor
        return ("CPU", label, f"{prog:.2f} ({prog / 600:.3f} %)",
                f"bare {bare:.2f} ({bare / 600:.3f} %)",
                f"≤ {factor}× bare (ratio {ratio_text})", verdict(ok), xprog, xbare)

    i, p, q = R["idle"], R["peak"], R["plain"]
    cpu = [
        cpu_row("(a) idle, ms/min (% core)", i["app"], i["bare"], 1.2, i["xa"], i["xb"], i["ratio"]),
        cpu_row(f"(b) measuring, no peak hold; bare: 1 field (median of {q['slices']} slices, machine "
                f"{100 * q['busy']:.0f} % busy)", q["app"], q["bare"], 1.3, q["xa"], q["xb"], q["ratio"]),
        cpu_row(f"(c) measuring, peak hold; bare: 3 fields (median of {p['slices']} slices, machine "
                f"{100 * p['busy']:.0f} % busy)", p["app"], p["bare"], 1.3, p["xa"], p["xb"], p["ratio"]),
    ]
    for r in cpu:
        rows.append(r[:6])
        rows.append(("CPU", "   X server beside it, ms/min", f"{r[6]:.2f}", f"bare's X {r[7]:.2f}", "(reported)", ""))
    ch = R["checks"]
    rows.append(("CPU", f"(d) inside the 50 ms waits of {ch['waits']} checks (mute unit), painting the busy set included, ms/min",
                 f"{ch['whole_rate']:.1f}", f"idle {i['app']:.1f}", "≤ idle window",
                 verdict(ch["whole_rate"] <= max(i["app"], i["bare"]))))
    rows.append(("CPU", "   the same, 25 to 45 ms into each wait (the busy set painted)", f"{ch['steady_rate']:.2f}",
                 f"idle {i['app']:.2f}", "≤ idle window", verdict(ch["steady_rate"] <= max(i["app"], i["bare"]))))
    rows.append(("CPU", "   X server during the waits, ms/min", f"{ch['x_rate']:.1f}", "", "(reported)", ""))
    rows.append(("CPU", "   whole check loop incl. message boxes, ms/min", f"{ch['loop_rate']:.1f}", "",
                 "(reported)", ""))
    cg = R.get("callgrind")
    if cg and cg["total"] is not None:
        n = max(1, cg["checks"])
        own = (cg["total"] - cg["dispatched"]) / n
        rows.append(("Wait cost", f"callgrind Ir inside the waits, per 50 ms wait ({cg['checks']} checks)",
                     f"{cg['total'] / n:,.0f}", "", "(reported)", ""))
        rows.append(("Wait cost", "   handlers the wait dispatched: painting the busy set",
                     f"{cg['paint'] / n:,.0f}", "", "(reported)", ""))
        rows.append(("Wait cost", "   handlers the wait dispatched: X events (pointer, focus)",
                     f"{cg['window_events'] / n:,.0f}", "", "(reported)", ""))
        rows.append(("Wait cost", "   the wait itself: set-up, loop passes, poll, timer, tear-down",
                     f"{own:,.0f}", "", "a few thousand (< 20,000)", verdict(own < 20000)))
        rows.append(("Wait cost", "   event-loop passes per wait", f"{cg['iterations'] / n:.1f}", "",
                     "no spinning (< 20)", verdict(cg["iterations"] / n < 20)))
    else:
        rows.append(("Wait cost", "callgrind", "not measured", "", "", "MISS"))
    s = R["startup"]
    a, b = s["KVT3_Demo"], s["bare window"]
    cc = s.get("CuteCom")
    rows.append(("Start-up", "to MapNotify, min / median / max (ms)",
                 f"{a['map']['min']:.0f} / {a['map']['median']:.0f} / {a['map']['max']:.0f}",
                 f"bare {b['map']['min']:.0f} / {b['map']['median']:.0f} / {b['map']['max']:.0f}",
                 f"≤ 1.2× bare ({1.2 * b['map']['median']:.0f})",
                 verdict(a["map"]["median"] <= 1.2 * b["map"]["median"])))
    if cc:
        rows.append(("Start-up", "   beside CuteCom (ms)", f"{a['map']['median']:.0f}",
                     f"CuteCom {cc['map']['min']:.0f} / {cc['map']['median']:.0f} / {cc['map']['max']:.0f}",
                     "< CuteCom", verdict(a["map"]["median"] < cc["map"]["median"])))
    rows.append(("Start-up", "to the window fully drawn, min / median / max (ms)",
                 f"{a['draw']['min']:.0f} / {a['draw']['median']:.0f} / {a['draw']['max']:.0f}",
                 f"bare {b['draw']['median']:.0f}" + (f", CuteCom {cc['draw']['median']:.0f}" if cc else ""),
                 f"≤ 1.2× bare ({1.2 * b['draw']['median']:.0f})",
                 verdict(a["draw"]["median"] <= 1.2 * b["draw"]["median"])))
    rows.append(("Start-up", "peak RSS, median (MiB)", f"{a['hwm']['median']:.1f}",
                 f"bare {b['hwm']['median']:.1f}" + (f", CuteCom {cc['hwm']['median']:.1f}" if cc else ""),
                 f"≤ 1.1× bare ({1.1 * b['hwm']['median']:.1f})",
                 verdict(a["hwm"]["median"] <= 1.1 * b["hwm"]["median"])))
    return rows


def console_table(R):
    rows = rows_of(R)
    w = [max(len(str(r[i])) for r in rows) for i in range(6)]
    lines = []
    for r in rows:
        lines.append("  ".join(str(r[i]).ljust(w[i]) for i in range(6)).rstrip())
    return "\n".join(lines)


def machine():
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}"


def callgrind_excerpt(cg):
    """The part of the call tree that shows what the waits did."""
    keep = []
    block = []
    wanted = ("TCommPortDriver::ReadData_inTime", "g_main_context_dispatch'2",
              "QWidgetPrivate::syncBackingStore()", "QEventDispatcherGlib::processEvents(QFlags<QEventLoop::ProcessEventsFlag>)'2")
    for line in cg["annotate"].splitlines() + [""]:
        if not line.strip():
            if block and any(w in block[0] for w in wanted) and "*" in block[0]:
                keep.extend(l[:150] for l in block[:10])
                keep.append("")
            block = []
            continue
        if re.match(r"\s*[\d,]+ \(", line) and ("*" in line or block):
            block.append(line)
    return keep


def report(R, args):
    rows = rows_of(R)
    out = ["# KVT3_Demo benchmark results", ""]
    out.append(f"Measured {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')} by `bench/run` in "
               f"{R['elapsed']:.0f} s on {machine()}; load average before "
               f"{R['load_before'][0]:.2f}, after {R['load_after'][0]:.2f}"
               + (f"; everything measured ran at nice {args.applied_nice}" if args.applied_nice else "")
               + ".")
    out.append("")
    out.append("Everything is measured from outside the program: at the simulated unit's end of the "
               "pseudo-terminal (its log, CLOCK_MONOTONIC), from `/proc/PID/task/*/schedstat` and "
               "`/proc/PID/status`, and on the X server (Xvfb) with `map_watch`. CPU is given in "
               "milliseconds of CPU per minute, with the share of one core in brackets. PASS/MISS "
               "compares the figure with its goal; rows without a verdict are detail.")
    out.append("")
    out.append("| Group | Figure | KVT3_Demo | Floor / peer | Goal | |")
    out.append("|---|---|---|---|---|---|")
    for r in rows:
        cells = [str(x).replace("|", "\\|") for x in r]
        cells[1] = cells[1].replace("   ", "· ", 1) if cells[1].startswith("   ") else cells[1]
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    out.append("## How each figure is taken")
    out.append("")
    out.append("- Turnaround: the unit logs when its `write()` of a reply has returned (TX) and when "
               "it has read the next command (RX); the figure is RX of PP minus TX of the M reply and "
               "RX of PM minus TX of the PP reply, over every tick of the peak-hold phase. Two floors "
               "from `pty_floor`, two bare processes on a pseudo-terminal with `poll()`, timed the same "
               "way: back to back (a 9-byte reply answered with \"PP\\r\", "
               f"{args.floor_rounds} rounds after 200 warm-up rounds, before anything else runs), and "
               "paced (M, PP and PM with their 9-byte replies every 200 ms, like the program with peak "
               "hold, running beside it in the same minute, a quarter period away from its ticks). The "
               "paced floor is the fair one: after 200 ms asleep, caches and idle CPUs wake slowly.")
    out.append("- Cadence: the unit's RX times of \"M\" from copy A over the measuring phase "
               f"({args.cadence_s:.0f} s, undisturbed: peak hold is switched on before measurement "
               "starts, so the polling timer is not restarted in it). Deviation is |interval − 200 ms|; "
               "drift is last tick − first tick − 200 ms × intervals. Beside it, the same for the "
               "paced floor's \"M\" (its child sleeps with clock_nanosleep to absolute times): what "
               "this machine allows a bare process.")
    ph = R.get("phases_ms", {})
    out.append("- CPU: schedstat of all threads of the program, of the bare window (`bare_window`: the "
               "same controls, texts and fonts, no serial port, and a 200 ms precise timer that sets "
               "one or three line edits to fresh 8-character texts) and of each one's own Xvfb, over "
               "the same wall time. (a) both idle after start, over the start-up series. (c) the "
               "program measuring with peak hold beside the bare window updating three fields, over "
               f"the {args.cadence_s:.0f} s of the cadence. (b) then, after a stop and a start, "
               f"without peak hold beside the bare window updating one field, {args.plain_s:.0f} s. "
               "The ticks of each (and of the paced floor) are at a phase of their own within the "
               "200 ms period (" + ", ".join(f"{k} {v:.0f} ms" for k, v in ph.items()) + "), so that "
               "they do not meet. (b) and (c) are taken in slices of 3 and 5 s: each figure is the "
               "median slice and each ratio the median of the slices' ratios, so that a burst of "
               "other work on the machine in one slice does not decide them; \"machine busy\" is "
               "the share of all CPUs in use over the phase, from /proc/stat. (d) afterwards, with nothing else measuring, a second copy runs "
               "connection checks against a unit started with `--mute`: each waits 50 ms for the "
               "answer to \"?\" and then shows its message box, which the bench dismisses. "
               "`cpu_sampler` reads that copy's schedstat every millisecond; the CPU from the unit's "
               "RX of \"?\" to 50 ms later, summed over all checks, is the cost of the waits, and "
               "25–45 ms into each wait is the part after the busy set has been painted.")
    out.append("- Wait cost: a third copy under `valgrind --tool=callgrind --collect-atstart=no "
               "--toggle-collect=TCommPortDriver::ReadData_inTime*` (only instructions inside the "
               f"waits count) runs one connection check against a mute unit to warm up, has its "
               f"counters zeroed (`callgrind_control --zero`), runs {args.callgrind_checks} more and "
               "quits; each check stops after its first 50 ms wait. The call tree splits that cost into "
               "what the nested event loop dispatched (painting the busy set, X events) and the wait's "
               "own work (its set-up, the loop's passes and polls, the deadline timer, the tear-down).")
    out.append(f"- Start-up: `map_watch` selects SubstructureNotify on the root window, notes the time, "
               f"forks and execs the program, and times its first top-level window's MapNotify and the "
               f"moment the DAMAGE extension reports the whole window drawn; {args.settle_ms} ms later it "
               f"reads VmHWM from `/proc/PID/status`. {args.startup_runs} runs of each program, "
               f"interleaved, each with a fresh HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR, on an X "
               f"server of their own.")
    out.append("")
    cg = R.get("callgrind")
    if cg and cg.get("annotate"):
        out.append("## callgrind: the call tree inside the waits (inclusive Ir)")
        out.append("")
        out.append("```")
        out.extend(callgrind_excerpt(cg))
        out.append("```")
        out.append("")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    main()
