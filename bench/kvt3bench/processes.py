"""Starting and stopping what the bench runs.

Every process goes through one Processes object, which stops whatever is still
running at the end, last started first, also when a phase fails half-way.
"""

import os
import subprocess
import sys
import time


def now_ns():
    return time.monotonic_ns()  # CLOCK_MONOTONIC, the clock of the unit's log


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


class Processes:
    """Starts processes and stops them: SIGTERM, then SIGKILL after a grace time."""

    def __init__(self):
        self._running = []  # [Popen, grace seconds, log file or None]

    def start(self, argv, log_path=None, grace_s=5.0, **popen_args):
        """Popen(argv); with log_path, stdout and stderr go to that file."""
        log_file = None
        if log_path:
            log_file = open(log_path, "w")
            popen_args.update(stdout=log_file, stderr=subprocess.STDOUT)
        try:
            proc = subprocess.Popen(argv, **popen_args)
        except BaseException:
            if log_file:
                log_file.close()
            raise
        self._running.append([proc, grace_s, log_file])
        return proc

    def stop(self, proc):
        """Stops one process started here (again: nothing happens)."""
        for entry in self._running:
            if entry[0] is proc:
                self._running.remove(entry)
                self._end(*entry)
                return

    def stop_all(self):
        for entry in reversed(list(self._running)):
            try:
                self.stop(entry[0])
            except Exception as e:  # keep tearing down
                log(f"teardown: {e}")

    @staticmethod
    def _end(proc, grace_s, log_file):
        try:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(grace_s)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        finally:
            for f in (proc.stdout, log_file):
                if f:
                    f.close()


class Xvfb:
    """A private X server on a display number it picks itself."""

    def __init__(self, processes, tmp, name):
        self._processes = processes
        r, w = os.pipe()
        try:
            try:
                # -noreset: the server would otherwise reset when its last
                # client disconnects and refuse connections meanwhile.
                self.proc = processes.start(
                    ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten",
                     "tcp", "-noreset"],
                    log_path=os.path.join(tmp, f"xvfb-{name}.log"), pass_fds=(w,))
            finally:
                os.close(w)
            number = b""
            deadline = time.monotonic() + 15
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = os.read(r, 16)
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(r)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.pid = self.proc.pid

    def stop(self):
        self._processes.stop(self.proc)


class Sim:
    """kvt3-unit-sim on COMn (COM3 unless told) of the given environment,
    logging its traffic."""

    def __init__(self, processes, binary, env, logfile, extra=(), com=3):
        self._processes = processes
        self.logfile = logfile
        self.com = f"COM{com}"
        ports = os.path.join(env["XDG_CONFIG_HOME"], "KVT3_Demo", "ports")
        os.makedirs(ports, exist_ok=True)
        self.link = os.path.join(ports, self.com)
        self.proc = processes.start(
            [binary, "--com", str(com), "--link-dir", ports, "--log", logfile, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
        line = self.proc.stdout.readline()
        if f"{self.com} ->" not in line:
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
        return [t for t, kind, text in self.events()
                if kind == "RX" and (cmd is None or text == cmd)]

    def wait_for(self, cmd, after_ns, timeout_s=10.0):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            hits = [t for t in self.commands(cmd) if t > after_ns]
            if hits:
                return hits[0]
            time.sleep(0.01)
        raise RuntimeError(f"the unit never received {cmd!r}")

    def stop(self):
        self._processes.stop(self.proc)


class Gui:
    """A program on an X server, driven with xdotool."""

    def __init__(self, processes, argv, env, title, logpath, timeout_s=20.0):
        self._processes = processes
        self.env = env
        self.proc = processes.start(argv, log_path=logpath, grace_s=10.0, env=env)
        self.pid = self.proc.pid
        self.window = None
        if title:
            self.window = self.find(title, timeout_s)

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                              text=True).stdout

    def find(self, title, timeout_s=5.0):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(
                    f"{self.proc.args[0]} ended early (status {self.proc.returncode})")
            ids = self.xdo("search", "--onlyvisible", "--name", title).split()
            if ids:
                return ids[0]
            time.sleep(0.03)
        return None

    def click(self, xy):
        self.xdo("mousemove", "--window", self.window, str(xy[0]), str(xy[1]), "click", "1",
                 "mousemove", "0", "0")

    def dismiss_box(self, title, timeout_s=5.0):
        box = self.find(title, timeout_s)
        if not box:
            raise RuntimeError("no message box came up")
        self.xdo("windowfocus", "--sync", box, "key", "Return")
        deadline = time.monotonic() + timeout_s
        while (time.monotonic() < deadline
               and self.xdo("search", "--onlyvisible", "--name", title).split()):
            time.sleep(0.02)

    def stop(self):
        self._processes.stop(self.proc)
