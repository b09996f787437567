#!/usr/bin/env python3
"""Soak run of KVT3_Demo against the simulated unit; see bench/soak/README.md.

Started by bench/soak/run.sh with DISPLAY, XDG_CONFIG_HOME and XDG_RUNTIME_DIR
pointing at a private Xvfb and private folders. Drives the real program with
xdotool: connection check, peak hold on, start measurement, then leaves it
measuring. From outside it switches the unit's line noise on for a while every
few minutes (SIGUSR1) and unplugs the unit every few minutes (SIGUSR2, the
unit's process then ends), plugs a new one in behind the same COM number and
reconnects through the window.

Everything the unit receives is in its log (one line per command, CLOCK_MONOTONIC
times), so ticks are counted there: one "M" per tick. The program's own serial
diagnostics (QT_LOGGING_RULES=kvt3.serial.debug=true) give the reads that got
no reply. Sanitizer reports go to files of their own.
"""

import argparse
import glob
import os
import re
import signal
import subprocess
import sys
import time

PERIOD_S = 0.2
WINDOW_TITLE = "KVT3 Demo"
BOX_TITLE = "KVT3_Demo"
# Centres of the controls, in the window's client area.
CHECK_BTN = (532 + 37, 88 + 12)
START_BTN = (532 + 37, 120 + 12)
PEAK_ON_BTN = (248 + 16 + 33, 208 + 32 + 12)
QUIT_BTN = (532 + 37, 264 + 12)
MESSAGE_MARK = b"\n@@kvt3@@ "


def now():
    return time.monotonic_ns()


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)
    return result.stdout.strip()


def windows(title, pid=None):
    # --all: every condition must hold (xdotool's default is any of them).
    args = ["search", "--all", "--onlyvisible"]
    if pid:
        args += ["--pid", str(pid)]
    args += ["--name", "^" + re.escape(title) + "$"]
    out = xdotool(*args)
    return out.split("\n") if out else []


def click(window, at):
    if os.environ.get("KVT3_SOAK_DEBUG"):
        print(f"soak: click {at} at {now()}", flush=True)
    xdotool("mousemove", "--window", window, str(at[0]), str(at[1]), "click", "1")


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def cpu_s(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError):
        return None


class Unit:
    """One kvt3-unit-sim process on COM3; a new one after every unplug."""

    def __init__(self, sim, out, sanitizer_env):
        self.sim = sim
        self.out = out
        self.env = sanitizer_env
        self.count = 0
        self.process = None
        self.log = None

    def start(self):
        self.count += 1
        self.log = os.path.join(self.out, f"unit-{self.count}.log")
        self.process = subprocess.Popen(
            [self.sim, "--com", "3", "--log", self.log, "--seed", str(self.count)],
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.out, "unit.stderr"), "ab"),
            env=self.env)
        line = self.process.stdout.readline().decode(errors="replace")
        if not line.startswith("kvt3-unit-sim: COM3 -> "):
            raise RuntimeError(f"the simulated unit did not come up: {line!r}")

    def signal(self, signo):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signo)

    def wait_gone(self, timeout=10):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def received(self):
        """(time ns, command) of everything the current unit received so far."""
        result = []
        try:
            with open(self.log, "rb") as log:
                for line in log:
                    fields = line.split(b" ")
                    if len(fields) >= 3 and fields[1] == b"RX":
                        result.append((int(fields[0]), fields[2].rstrip(b"\n")))
        except OSError:
            pass
        return result


class Soak:
    def __init__(self, args):
        self.args = args
        self.out = args.out
        self.events = []  # (time ns, what)
        self.rss = []  # (time ns, KiB)
        self.connect_attempts = 0
        self.failed_connects = 0
        self.unexpected_drops = 0
        self.program = None
        self.window = None

    def event(self, what):
        self.events.append((now(), what))
        print(f"soak: {time.strftime('%H:%M:%S')} {what}", flush=True)

    def sanitizer_env(self, name):
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = (f"log_path={self.out}/{name}-asan:detect_leaks=1:"
                               f"quarantine_size_mb={self.args.quarantine_mb}")
        env["UBSAN_OPTIONS"] = f"log_path={self.out}/{name}-ubsan:print_stacktrace=1"
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
        if os.path.exists(supp):
            env["LSAN_OPTIONS"] = f"suppressions={supp}:print_suppressions=0"
        return env

    # --- driving the window -------------------------------------------------

    def start_program(self):
        env = self.sanitizer_env("program")
        env["QT_LOGGING_RULES"] = "kvt3.serial.debug=true"
        env["QT_MESSAGE_PATTERN"] = "@@kvt3@@ %{message}"
        env["QT_QPA_PLATFORM"] = "xcb"
        self.program_log = open(os.path.join(self.out, "program.log"), "wb")
        self.program_log.write(b"\n")
        self.program = subprocess.Popen([self.args.app], stdout=subprocess.DEVNULL,
                                        stderr=self.program_log, env=env)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            found = windows(WINDOW_TITLE, self.program.pid)
            if found:
                self.window = found[0]
                return
            time.sleep(0.2)
        raise RuntimeError("the program's window did not appear")

    def dismiss_boxes(self):
        boxes = windows(BOX_TITLE, self.program.pid)
        for box in boxes:
            xdotool("windowfocus", "--sync", box)
            xdotool("key", "--window", box, "Return")
        return len(boxes)

    def wait_for(self, unit, command, since, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(t > since and c == command for t, c in unit.received()):
                return True
            if self.dismiss_boxes():
                return False
            time.sleep(0.05)
        return False

    def connect(self, unit):
        """Connection check, peak hold on, start: until the unit is asked for readings."""
        for _ in range(10):
            self.connect_attempts += 1
            mark = now()
            click(self.window, CHECK_BTN)
            ok = self.wait_for(unit, b"V?", mark, 3)
            if ok:
                time.sleep(0.1)
                ok = self.dismiss_boxes() == 0
            if ok:
                click(self.window, PEAK_ON_BTN)
                ok = self.wait_for(unit, b"PS", mark, 3)
            if ok:
                time.sleep(0.1)
                click(self.window, START_BTN)
                ok = self.wait_for(unit, b"M", mark, 3)
            if ok:
                self.event("measuring")
                return True
            self.failed_connects += 1
            self.dismiss_boxes()
            time.sleep(1)
        return False

    def quit_program(self):
        click(self.window, START_BTN)  # stop measuring
        time.sleep(0.5)
        click(self.window, QUIT_BTN)
        try:
            return self.program.wait(60)
        except subprocess.TimeoutExpired:
            self.program.kill()
            self.program.wait()
            return None

    # --- the run --------------------------------------------------------------

    def run(self):
        os.makedirs(self.out, exist_ok=True)
        for old in glob.glob(os.path.join(self.out, "*")):
            if os.path.isfile(old):
                os.remove(old)
        unit = self.unit = Unit(self.args.sim, self.out, self.sanitizer_env("unit"))
        unit.start()
        self.start_program()
        self.pid = self.program.pid
        self.cpu_start = cpu_s(self.pid)
        self.started = now()
        self.rss.append((self.started, rss_kib(self.pid)))
        if not self.connect(unit):
            raise RuntimeError("could not start measuring")

        a = self.args
        end = self.started + int(a.minutes * 60e9)
        next_noise = self.started + int(a.first_noise_s * 1e9)
        next_vanish = self.started + int(a.first_vanish_s * 1e9)
        noise_off_at = None
        next_sample = self.started + int(a.sample_s * 1e9)
        crashed = False
        while now() < end:
            t = now()
            if self.program.poll() is not None:
                self.event(f"the program ended by itself with {self.program.returncode}")
                crashed = True
                break
            if t >= next_sample:
                self.rss.append((t, rss_kib(self.pid)))
                next_sample += int(a.sample_s * 1e9)
            if noise_off_at is not None and t >= noise_off_at:
                unit.signal(signal.SIGUSR1)
                self.event("noise off")
                noise_off_at = None
            elif noise_off_at is None and t >= next_noise:
                unit.signal(signal.SIGUSR1)
                self.event("noise on")
                noise_off_at = t + int(a.noise_for_s * 1e9)
                next_noise += int(a.noise_every_s * 1e9)
            elif noise_off_at is None and t >= next_vanish:
                # Unplug, plug a new unit in, reconnect.
                unit.signal(signal.SIGUSR2)
                self.event("unplugged")
                unit.wait_gone()
                time.sleep(1)
                unit.start()
                self.event("plugged in")
                if not self.connect(unit):
                    self.event("could not reconnect")
                    break
                next_vanish += int(a.vanish_every_s * 1e9)
            else:
                # Still measuring? One tick missing is no drop; five are.
                readings = [tm for tm, c in unit.received() if c == b"M"]
                if readings and t - readings[-1] > 1e9:
                    self.unexpected_drops += 1
                    self.event("measuring stopped unasked")
                    self.dismiss_boxes()
                    if not self.connect(unit):
                        self.event("could not reconnect")
                        break
            time.sleep(0.2)

        self.rss.append((now(), rss_kib(self.pid)))
        self.cpu_end = cpu_s(self.pid)
        self.ended = now()
        code = None if crashed else self.quit_program()
        unit.stop()
        self.event(f"program exit code {code}")
        return self.report(code, crashed)

    def kill_leftovers(self):
        """Whatever an error left running."""
        for process in (self.program, getattr(self, "unit", None) and self.unit.process):
            if process and process.poll() is None:
                process.kill()
                process.wait()

    # --- figures --------------------------------------------------------------

    def noisy(self, start, end):
        on = None
        for t, what in self.events:
            if what == "noise on":
                on = t
            elif what == "noise off" and on is not None:
                # Replies already under way when the noise stops still carry it.
                if start < t + int(0.5e9) and end > on:
                    return True
                on = None
        return on is not None and end > on

    def readings(self):
        times = []
        for path in sorted(glob.glob(os.path.join(self.out, "unit-*.log")),
                           key=lambda p: int(re.search(r"unit-(\d+)", p).group(1))):
            with open(path, "rb") as log:
                for line in log:
                    fields = line.split(b" ")
                    if len(fields) >= 3 and fields[1] == b"RX" and fields[2] == b"M\n":
                        times.append(int(fields[0]))
        return sorted(t for t in times if self.started <= t <= self.ended)

    def program_messages(self):
        with open(os.path.join(self.out, "program.log"), "rb") as log:
            return log.read().split(MESSAGE_MARK)

    def sanitizer_reports(self):
        reports = {}
        for path in glob.glob(os.path.join(self.out, "*-asan.*")) + glob.glob(
                os.path.join(self.out, "*-ubsan.*")):
            with open(path, "rb") as f:
                text = f.read()
            n = len(re.findall(rb"ERROR: (Address|Leak|UndefinedBehavior)Sanitizer", text))
            n += len(re.findall(rb"runtime error:", text))
            reports[os.path.basename(path)] = n
        with open(os.path.join(self.out, "program.log"), "rb") as f:
            n = len(re.findall(rb"runtime error:|ERROR: \w+Sanitizer", f.read()))
        if n:
            reports["program.log"] = n
        return reports

    def report(self, exit_code, crashed):
        times = self.readings()
        done = len(times)
        missed_healthy = missed_noisy = 0
        gaps_healthy = []
        stretches = 1 if times else 0
        for before, after in zip(times, times[1:]):
            gap = (after - before) / 1e9
            if gap > 1.0:
                stretches += 1  # unplugged and reconnected: not a tick
                continue
            missed = max(0, round(gap / PERIOD_S) - 1)
            if self.noisy(before, after):
                missed_noisy += missed
            else:
                missed_healthy += missed
                gaps_healthy.append(gap)

        messages = self.program_messages()
        no_reply = sum(1 for m in messages if m.startswith(b"no reply of"))
        lost = sum(1 for m in messages if b" lost: " in m.split(b"\n")[0])
        sent = sum(1 for m in messages if m.startswith(b"TX "))
        unplugs = sum(1 for _, w in self.events if w == "unplugged")
        noise_windows = sum(1 for _, w in self.events if w == "noise on")
        failed_exchanges = unplugs + self.unexpected_drops + self.failed_connects
        sanitizer = self.sanitizer_reports()
        sanitizer_total = sum(sanitizer.values())

        rss = [(t, k) for t, k in self.rss if k is not None]
        rss_start = rss[0][1] if rss else None
        after_minute = [k for t, k in rss if t - self.started >= 60e9]
        rss_minute = after_minute[0] if after_minute else None
        rss_end = rss[-1][1] if rss else None
        rss_max = max(k for _, k in rss) if rss else None
        growth = (rss_end - rss_minute) if rss_minute is not None else None
        # Where it grew: while noise put characters on screen that had not been
        # drawn before (font caches), or on a quiet line.
        growth_noisy = growth_quiet = 0
        for (t0, k0), (t1, k1) in zip(rss, rss[1:]):
            if t0 - self.started < 60e9:
                continue
            if self.noisy(t0 - int(10e9), t1):
                growth_noisy += k1 - k0
            else:
                growth_quiet += k1 - k0
        duration_s = (self.ended - self.started) / 1e9
        cpu = ((self.cpu_end - self.cpu_start) / duration_s * 100
               if self.cpu_end is not None and self.cpu_start is not None else None)
        longest = max(gaps_healthy) if gaps_healthy else 0

        def fmt(v, unit=""):
            return "n/a" if v is None else f"{v}{unit}"

        ok = (not crashed and exit_code == 0 and sanitizer_total == 0 and missed_healthy == 0
              and growth is not None and abs(growth_quiet) <= 1024 and duration_s >= 60)
        lines = [
            "# Soak run",
            "",
            f"{time.strftime('%Y-%m-%d %H:%M')}: {duration_s / 60:.1f} minutes measuring with peak "
            f"hold, KVT3_Demo built with {self.args.build_kind}, "
            f"Xvfb, simulated unit on COM3; line noise for {self.args.noise_for_s:g} s every "
            f"{self.args.noise_every_s:g} s, unplug and reconnect every "
            f"{self.args.vanish_every_s:g} s.",
            f"Run with: `{os.environ.get('KVT3_SOAK_COMMAND', 'bench/soak/run.sh')}`",
            "",
            "| Figure | Value |",
            "|---|---|",
            f"| ticks done (readings the unit was asked for) | {done} |",
            f"| ticks missed, healthy line | {missed_healthy} |",
            f"| ticks missed, while noise was on | {missed_noisy} |",
            f"| longest gap between ticks, healthy line | {longest * 1000:.0f} ms |",
            f"| measuring stretches (one per connection) | {stretches} |",
            f"| noise periods / unplugs | {noise_windows} / {unplugs} |",
            f"| exchanges failed (each ended the link) | {failed_exchanges} "
            f"({unplugs} at unplugs, {self.unexpected_drops} other drops, "
            f"{self.failed_connects} failed reconnect attempts) |",
            f"| of these, reads with no reply in time or a lost line (program's serial log) | "
            f"{no_reply} (lines lost: {lost}) |",
            f"| commands sent | {sent} |",
            f"| sanitizer reports | {sanitizer_total} |",
            f"| resident memory at start / after 1 min / at end / highest | {fmt(rss_start)} / "
            f"{fmt(rss_minute)} / {fmt(rss_end)} / {fmt(rss_max)} KiB |",
            f"| resident memory, end minus after 1 min | {fmt(growth, ' KiB')} |",
            f"| of this, while noise was on (and 10 s after) / on a quiet line | "
            f"{growth_noisy} / {growth_quiet} KiB |",
            f"| CPU time of the program | {fmt(None if cpu is None else round(cpu, 1), ' %')} |",
            f"| crashed / exit code after Quit | {'yes' if crashed else 'no'} / {fmt(exit_code)} |",
            "",
            f"Result: {'all figures reached' if ok else 'FIGURES MISSED'}.",
            "",
        ]
        if sanitizer:
            lines += ["Sanitizer report files:", ""]
            lines += [f"- {name}: {n}" for name, n in sorted(sanitizer.items())]
            lines.append("")
        with open(os.path.join(self.out, "rss.csv"), "w") as f:
            f.write("seconds,rss_kib\n")
            for t, k in rss:
                f.write(f"{(t - self.started) / 1e9:.1f},{k}\n")
        text = "\n".join(lines)
        with open(self.args.report or os.path.join(self.out, "report.md"), "w") as f:
            f.write(text)
        print(text)
        return 0 if ok else 1


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--app", required=True, help="the KVT3_Demo binary")
    p.add_argument("--sim", required=True, help="the kvt3-unit-sim binary")
    p.add_argument("--out", required=True, help="folder for logs and the report")
    p.add_argument("--report", help="where to write the report (default OUT/report.md)")
    p.add_argument("--minutes", type=float, default=10, help="measuring time (default 10)")
    p.add_argument("--noise-every-s", type=float, default=120)
    p.add_argument("--noise-for-s", type=float, default=15)
    p.add_argument("--first-noise-s", type=float, default=75)
    p.add_argument("--vanish-every-s", type=float, default=150)
    p.add_argument("--first-vanish-s", type=float, default=100)
    p.add_argument("--sample-s", type=float, default=5, help="resident memory sampling period")
    p.add_argument("--quarantine-mb", type=int, default=1,
                   help="AddressSanitizer's quarantine of freed memory (default 1 MiB)")
    p.add_argument("--build-kind", default="clang -fsanitize=address,undefined",
                   help="how the program was built, for the report")
    args = p.parse_args()
    soak = Soak(args)
    try:
        return soak.run()
    finally:
        soak.kill_leftovers()


if __name__ == "__main__":
    sys.exit(main())
