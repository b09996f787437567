"""What every phase gets: the options, the temporary folder, the processes."""

import dataclasses
import os
import shutil
import tempfile

from .processes import Processes

# XDG_RUNTIME_DIR is a tmpfs in a desktop session (/run/user/UID); the
# single-copy lock file is synced to disk, which on a disk costs milliseconds.
RUNTIME_BASE = "/dev/shm" if os.path.isdir("/dev/shm") else None


@dataclasses.dataclass
class Context:
    config: object  # the parsed command line
    tmp: str  # logs, samples and callgrind.out of this run
    nice: int = 0  # the niceness actually applied (0 when not allowed)
    processes: Processes = dataclasses.field(default_factory=Processes)
    runtime_dirs: list = dataclasses.field(default_factory=list)

    def fresh_env(self, name, display):
        """A private HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR for one program."""
        base = tempfile.mkdtemp(prefix=name + "-", dir=self.tmp)
        for d in ("home", "config"):
            os.makedirs(os.path.join(base, d), mode=0o700)
        runtime = tempfile.mkdtemp(prefix="kvt3-bench-runtime-", dir=RUNTIME_BASE)
        self.runtime_dirs.append(runtime)
        return {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(base, "home"),
            "XDG_CONFIG_HOME": os.path.join(base, "config"),
            "XDG_RUNTIME_DIR": runtime,
            "DISPLAY": display,
            "QT_QPA_PLATFORM": "xcb",
            "LANG": "C.UTF-8",
        }

    def tear_down(self):
        """Stops every process still running and removes the runtime folders."""
        self.processes.stop_all()
        for d in self.runtime_dirs:
            shutil.rmtree(d, ignore_errors=True)
        self.runtime_dirs.clear()
