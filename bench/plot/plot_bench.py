#!/usr/bin/env python3
"""kvt3-plot's bench: the day's recording (432,000 rows at 200 ms with peaks)
drawn in the window, redrawn while zooming and panning, exported; the CPU of
following a live 200 ms recording; peak RSS. Beside it, in the same run: Qt
Charts (charts_probe, the library the chart was weighed against), gnuplot
(pngcairo) exporting the same file, and Kst following the same live file.

Run through bench/plot/run, which builds what it needs. Writes a section of
bench/results.md between its own markers and leaves the rest of the file
alone."""

import argparse
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BEGIN = "<!-- kvt3-plot bench: begin -->"
END = "<!-- kvt3-plot bench: end -->"
PAINTED = re.compile(r"painted (\d+) readings in ([0-9.]+) ms, span (\d+) ms")
CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """utime + stime of a process and its threads, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


class Xvfb:
    def __init__(self):
        # Xvfb picks a free display number and writes it to the given fd.
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.display = ":" + f.readline().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Painting:
    """kvt3-plot in its window, with its paint times read from its log."""

    def __init__(self, plot, args, env):
        env = dict(env, QT_LOGGING_RULES="kvt3.plot.timing.debug=true", QT_QPA_PLATFORM="xcb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([plot] + args, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.times = []  # when each paint line came, time.monotonic()

    def wait_for(self, predicate, timeout=60):
        """Reads paint lines until predicate(readings, ms, span) holds; returns the
        time of that line since start, seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stderr], [], [], 0.5)
            if not ready:
                continue
            line = self.proc.stderr.readline()
            if not line:
                raise RuntimeError("kvt3-plot ended")
            m = PAINTED.search(line)
            if not m:
                continue
            entry = (int(m.group(1)), float(m.group(2)), int(m.group(3)))
            self.lines.append(entry)
            self.times.append(time.monotonic())
            if predicate(*entry):
                return time.monotonic() - self.started
        raise RuntimeError("kvt3-plot did not paint in time")

    def drain(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([self.proc.stderr], [], [], 0.1)
            if ready:
                line = self.proc.stderr.readline()
                m = PAINTED.search(line)
                if m:
                    self.lines.append((int(m.group(1)), float(m.group(2)), int(m.group(3))))
                    self.times.append(time.monotonic())

    def window(self, title):
        for _ in range(300):
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                  str(self.proc.pid), "--name", title],
                                 capture_output=True, text=True).stdout.split()
            if out:
                return out[0]
            time.sleep(0.1)
        raise RuntimeError("no kvt3-plot window")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def timed_run(argv, env=None):
    """Wall seconds and peak RSS (MB) of one run of a program."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{argv[0]} failed: {proc.stderr.read().decode()}")
    return wall, usage.ru_maxrss / 1024


def measure_window(plot, day, env, runs):
    drawn = []
    redraws = {}
    rss = []
    for _ in range(runs):
        p = Painting(plot, ["--window", "all", day], env)
        drawn.append(p.wait_for(lambda n, ms, span: n >= 432_000))
        window = p.window(r"^day.csv - kvt3-plot$")
        p.drain(0.5)
        p.lines.clear()
        # Zoom in step by step from the whole day to seconds, with the wheel in
        # the middle of the chart, panning by a drag at each level.
        xdo("mousemove", "--window", window, 550, 300)
        for _ in range(42):
            xdo("click", "4")
            p.drain(0.05)
            xdo("mousedown", "1")
            xdo("mousemove", "--window", window, 450, 300)
            xdo("mousemove", "--window", window, 350, 300)
            xdo("mouseup", "1")
            xdo("mousemove", "--window", window, 550, 300)
            p.drain(0.05)
        # And out again.
        for _ in range(42):
            xdo("click", "5")
            p.drain(0.03)
        p.drain(1)
        for n, ms, span in p.lines:
            level = 10 ** int(len(str(max(span, 1))) - 1)
            redraws.setdefault(level, []).append(ms)
        rss.append(peak_rss_mb(p.proc.pid))
        p.stop()
    return drawn, redraws, rss


def measure_follow(plot, ctl, sim, env, work, seconds, kst):
    link_dir = os.path.join(env["XDG_CONFIG_HOME"], "KVT3_Demo", "ports")
    unit = subprocess.Popen([sim, "--com", "3", "--link-dir", link_dir],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    for _ in range(100):
        if os.path.exists(os.path.join(link_dir, "COM3")):
            break
        time.sleep(0.1)
    live = os.path.join(work, "live.csv")
    # --reconnect: a reply that comes late on a busy machine makes a gap line
    # instead of the end. The check before the first reading may still fail
    # for the same reason: then once more, twice at most.
    for attempt in range(3):
        if os.path.exists(live):
            os.remove(live)
        recorder = subprocess.Popen([ctl, "--quiet", "record", "--peak", "--reconnect",
                                     "-o", live],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        while not os.path.exists(live) and recorder.poll() is None:
            time.sleep(0.1)
        time.sleep(2)
        if recorder.poll() is None:
            break
        print("kvt3ctl record ended:", recorder.stderr.read().decode().strip(), file=sys.stderr)
    else:
        raise RuntimeError("kvt3ctl record does not run")
    results = {}
    p = Painting(plot, ["--window", "1min", live], env)
    p.wait_for(lambda n, ms, span: n > 0)
    viewers = {"kvt3-plot": p.proc}
    copier = None
    if kst:
        # Kst's ASCII source splits on white space: it follows a copy of the
        # same file with spaces for commas, kept up to date as rows come.
        spaced = os.path.join(work, "live.txt")
        copier = threading.Thread(target=copy_spaced, args=(live, spaced, stop_copy),
                                  daemon=True)
        copier.start()
        while not os.path.exists(spaced) and copier.is_alive():
            time.sleep(0.1)
        viewers["Kst"] = subprocess.Popen(
            [kst, spaced, "-n", "300", "-y", "2"],
            env=dict(env, QT_QPA_PLATFORM="xcb"), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
    # Settled; the paints meanwhile are read (and not counted), so that the
    # count below is of the measured seconds only.
    p.drain(10)
    p.lines.clear()
    p.times.clear()
    rows = RowClock(live)
    before = {name: cpu_seconds(proc.pid) for name, proc in viewers.items()}
    start = time.monotonic()
    p.drain(seconds)
    elapsed = time.monotonic() - start
    for name, proc in viewers.items():
        results[name] = 100 * (cpu_seconds(proc.pid) - before[name]) / elapsed
    rows.stop()
    latencies = rows.latencies(p.lines, p.times)
    paints = [ms for n, ms, span in p.lines]
    for proc in list(viewers.values()) + [recorder, unit]:
        proc.send_signal(signal.SIGTERM)
        proc.wait()
    stop_copy.set()
    if copier:
        copier.join()
    return results, paints, latencies


class RowClock:
    """When each whole row of a growing CSV file appeared (polled every 2 ms),
    to tell how long a row took to be shown."""

    def __init__(self, path):
        self.path = path
        self.appeared = []  # time.monotonic() of each row's line, None if there at start
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        with open(self.path) as f:
            pending = ""
            first = True
            header = True
            while not self.done.is_set():
                pending += f.read()
                lines = pending.split("\n")
                pending = lines.pop()
                now = time.monotonic()
                for line in lines:
                    # The header (and a byte-order mark) before the first row.
                    if header and not line.lstrip("\ufeff")[:1].isdigit():
                        continue
                    header = False
                    self.appeared.append(None if first else now)
                first = False
                time.sleep(0.002)

    def stop(self):
        self.done.set()
        self.thread.join()

    def latencies(self, paints, times):
        """ms from each row's appearing to the first paint that showed it."""
        out = []
        shown = paints[0][0] if paints else 0
        for (n, _, _), t in zip(paints, times):
            for row in range(shown, min(n, len(self.appeared))):
                if self.appeared[row] is not None:
                    out.append(1000 * (t - self.appeared[row]))
            shown = max(shown, n)
        return out


stop_copy = threading.Event()


def copy_spaced(source, target, stop):
    """Appends each whole new line of source to target, commas as spaces."""
    with open(source) as src, open(target, "w") as out:
        pending = ""
        while not stop.is_set():
            pending += src.read()
            lines = pending.split("\n")
            pending = lines.pop()
            if lines:
                out.write("".join(line.replace(",", " ") + "\n" for line in lines))
                out.flush()
            time.sleep(0.05)


def median(values):
    return statistics.median(values) if values else float("nan")


def write_section(path, text):
    old = open(path).read() if os.path.exists(path) else ""
    section = f"{BEGIN}\n{text}\n{END}\n"
    if BEGIN in old and END in old:
        new = old[:old.index(BEGIN)] + section + old[old.index(END) + len(END) + 1:]
    else:
        new = old.rstrip("\n") + "\n\n" + section
    with open(path, "w") as f:
        f.write(new)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build-rel")
    parser.add_argument("--probe", required=True, help="charts_probe")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--follow-s", type=float, default=60)
    parser.add_argument("--results", default=os.path.join(HERE, "..", "results.md"))
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--follow-only", action="store_true",
                        help="only the following phase, printed; results.md left alone")
    args = parser.parse_args()

    b = os.path.join(args.build, "bin")
    plot, ctl, sim = (os.path.join(b, n) for n in ("kvt3-plot", "kvt3ctl", "kvt3-unit-sim"))
    work = tempfile.mkdtemp(prefix="kvt3-plot-bench.")
    env = dict(os.environ)
    for name in ("config", "runtime"):
        os.mkdir(os.path.join(work, name), 0o700)
    env.update(XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
    env.pop("WAYLAND_DISPLAY", None)
    if args.follow_only:
        xvfb = Xvfb()
        env["DISPLAY"] = os.environ["DISPLAY"] = xvfb.display
        try:
            follow, paints, latencies = measure_follow(plot, ctl, sim, env, work,
                                                       args.follow_s, shutil.which("kst2"))
        finally:
            xvfb.stop()
            if not args.keep:
                shutil.rmtree(work, ignore_errors=True)
        figures = ", ".join(f"{name} {cpu:.2f} %" for name, cpu in follow.items())
        print(f"Following a live 200 ms recording, % of a core over {args.follow_s:.0f} s: "
              f"{figures}; kvt3-plot {len(paints)} paints, median {median(paints):.2f} ms; "
              f"row written to shown: median {median(latencies):.0f} ms, "
              f"max {max(latencies, default=float('nan')):.0f} ms over {len(latencies)} rows")
        return 0
    day = os.path.join(work, "day.csv")
    subprocess.run([sys.executable, os.path.join(HERE, "make_day.py"), day], check=True)
    size_mb = os.path.getsize(day) / 1e6
    xvfb = Xvfb()
    env["DISPLAY"] = os.environ["DISPLAY"] = xvfb.display
    try:
        drawn, redraws, rss = measure_window(plot, day, env, args.runs)
        exports = [timed_run([plot, "--export", os.path.join(work, "k.png"), day], env)
                   for _ in range(args.runs)]
        gp_script = ("set terminal pngcairo size 1200,600; set output '%s'; "
                     "set datafile separator ','; set xdata time; "
                     "set timefmt '%%Y-%%m-%%dT%%H:%%M:%%S'; set format x '%%H:%%M'; "
                     "plot '%s' every ::1 using 1:2 with lines title 'value', "
                     "'' every ::1 using 1:3 with lines title 'max', "
                     "'' every ::1 using 1:4 with lines title 'min'"
                     % (os.path.join(work, "g.png"), day))
        gnuplot = shutil.which("gnuplot")
        gp = [timed_run([gnuplot, "-e", gp_script]) for _ in range(args.runs)] if gnuplot else []
        probe_env = dict(env, QT_QPA_PLATFORM="xcb")
        charts = []
        for _ in range(args.runs):
            out = subprocess.run([args.probe, day], env=probe_env, capture_output=True,
                                 text=True, check=True).stdout
            charts.append(json.loads(out.strip().splitlines()[-1]))
        follow, follow_paints, _ = measure_follow(plot, ctl, sim, env, work, args.follow_s,
                                                  shutil.which("kst2"))
    finally:
        xvfb.stop()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    all_redraws = [ms for v in redraws.values() for ms in v]
    chart_redraws = [r["ms"] for c in charts for r in c["redraws"]]
    cpu = os.popen("grep -m1 'model name' /proc/cpuinfo").read().split(":")[-1].strip()
    ok = lambda good: "PASS" if good else "MISS"  # noqa: E731
    rows = [
        ("Window fully drawn after start (s), whole day", f"{median(drawn):.2f}",
         f"{median([c['drawn_ms'] for c in charts]) / 1000:.2f}", "-", "<= 1.5",
         ok(median(drawn) <= 1.5)),
        ("Redraw while zooming and panning, worst (ms)", f"{max(all_redraws):.1f}",
         f"{max(chart_redraws):.0f}", "-", "<= 30", ok(max(all_redraws) <= 30)),
        ("Redraw, median (ms)", f"{median(all_redraws):.1f}", f"{median(chart_redraws):.0f}",
         "-", "", ""),
        ("--export to PNG 1200x600 (s)", f"{median([e[0] for e in exports]):.2f}", "-",
         f"{median([g[0] for g in gp]):.2f}" if gp else "n/a", "<= 1.5",
         ok(median([e[0] for e in exports]) <= 1.5)),
        ("Peak RSS, window (MB)", f"{max(rss):.0f}",
         f"{max(c['peak_rss_kb'] for c in charts) / 1024:.0f}", "-", "<= 150",
         ok(max(rss) <= 150)),
        ("Peak RSS, --export (MB)", f"{max(e[1] for e in exports):.0f}", "-",
         f"{max(g[1] for g in gp):.0f}" if gp else "n/a", "<= 150",
         ok(max(e[1] for e in exports) <= 150)),
        ("Following a live 200 ms recording (% of a core)", f"{follow['kvt3-plot']:.2f}", "-",
         f"Kst {follow['Kst']:.2f}" if "Kst" in follow else "n/a", "<= 1",
         ok(follow["kvt3-plot"] <= 1)),
    ]

    def level_name(lvl):
        return f"{lvl // 1000} s" if lvl >= 1000 else f"{lvl} ms"

    levels = "; ".join(f"span ~{level_name(lvl)}: max {max(v):.1f} ms ({len(v)})"
                       for lvl, v in sorted(redraws.items()))
    text = [
        "## kvt3-plot",
        "",
        f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {cpu}, {os.cpu_count()} cores, "
        f"Xvfb. The day's recording: 432,000 rows at 200 ms with peaks, {size_mb:.1f} MB "
        f"(`bench/plot/make_day.py`). Medians of {args.runs} runs unless said otherwise.",
        "",
        "| Figure | kvt3-plot (QPainter, M4) | Qt Charts 6.4 | gnuplot / Kst | Goal | |",
        "|---|---|---|---|---|---|",
    ]
    text += [f"| {' | '.join(r)} |" for r in rows]
    text += [
        "",
        "- Drawn: from the start of the process to the end of the first paint that shows all "
        "432,000 rows (`--window all`), from the program's `kvt3.plot.timing` log; Qt Charts: "
        "`bench/plot/charts_probe` (the same reader, three `QLineSeries`), to the end of its "
        "first full repaint.",
        f"- Redraws: 42 wheel steps from the whole day to ~10 s and back, a drag pan at each "
        f"step; every paint's own time. By zoom level: {levels}. Qt Charts: five ranges from "
        "the whole day to 10 s, five positions each.",
        f"- Following: `kvt3ctl record --peak` against the simulated unit, the viewer on the "
        f"file with a 1 min window, CPU (utime + stime) over {args.follow_s:.0f} s after 10 s "
        f"to settle; {len(follow_paints)} paints, median {median(follow_paints):.2f} ms. Kst "
        "(`kst2`, the last 300 rows of column 2) at the same time on a copy of the file with "
        "spaces for commas, kept up to date every 50 ms (its ASCII source splits on white "
        "space).",
        "- gnuplot: `pngcairo` 1200x600, the three columns against the time column.",
    ]
    write_section(args.results, "\n".join(text))
    print("\n".join(text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
