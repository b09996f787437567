"""Measures KVT3_Demo from outside, beside its floors and a peer.

Started by bench/run, which installs what is missing and builds first. Every
figure comes from outside the program: from the simulated unit's log (the
unit's end of the line, CLOCK_MONOTONIC), from /proc (schedstat, status) and
from the X server (map_watch). Writes bench/results.md and prints a table.

Phases, in order:
  1. floor    pty_floor back to back: the pty round trip between two bare
              processes, before anything else runs
  2. start-up map_watch on KVT3_Demo, bare_window and CuteCom, interleaved;
              meanwhile the program and the bare window sit idle (CPU (a));
              --only startup runs this series alone
  3. peak     KVT3_Demo measuring with peak hold (M, PP, PM every tick) for
              the cadence, the turnaround and CPU (c); beside it the bare window
              updating three fields and pty_floor --paced, the same exchanges
              every 200 ms; every one's ticks at a phase of its own
  4. plain    stop, start: measuring without peak hold, CPU (b), the bare
              window updating one field
  4a. cli     kvt3ctl record --peak against the same unit, then one kvt3ctl
              recording 8 units at once: each unit's period and turnaround
              beside the paced floor (its client runs on beside them), CPU
              per reading
  4b. mqtt    kvt3ctl record --peak --mqtt against the same unit, publishing to
              a Mosquitto broker on loopback with a subscriber: the unit's
              reply to the delivery, cadence and CPU beside 4a
              --only recorder runs 4a and 4b alone, beside the paced floor's
              client, with nothing of the window running
  5. checks   a second copy runs connection checks against a mute unit (CPU of
              the waits, sampled every millisecond) and a third copy does the
              same under callgrind (instructions of the waits)
"""

import argparse
import os
import shutil
import tempfile
import time

from . import phases, plots
from .context import Context
from .processes import log
from .report import console_table, recorder_report, report, startup_report


def parse_args(argv=None):
    ap = argparse.ArgumentParser(prog="bench/run", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--app", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--bench-bin", required=True)
    ap.add_argument("--results", required=True,
                    help="results.md; the pictures go into the same folder")
    ap.add_argument("--ctl", default=None,
                    help="kvt3ctl (default: beside --app)")
    ap.add_argument("--startup-runs", type=int, default=60,
                    help="pairs of the program and the bare window (rounded up to an even "
                         "number: they come in blocks of two)")
    ap.add_argument("--settle-ms", type=int, default=60)
    ap.add_argument("--idle-s", type=float, default=8.0, help="at least this long")
    ap.add_argument("--cadence-s", type=float, default=91.0)
    ap.add_argument("--plain-s", type=float, default=60.0,
                    help="measuring without peak hold")
    ap.add_argument("--cli-s", type=float, default=60.0,
                    help="kvt3ctl record --peak of one unit, then of several at once, then of "
                         "one with --mqtt")
    ap.add_argument("--ctl-units", default=None, metavar="KVT3CTL",
                    help="kvt3ctl for the several units at once (default: --ctl)")
    ap.add_argument("--cli-units", type=int, default=8, choices=range(2, 19), metavar="N",
                    help="units recorded at once by one kvt3ctl (2 to 18, default 8)")
    ap.add_argument("--checks-s", type=float, default=13.0,
                    help="time for the checks against a mute unit")
    ap.add_argument("--floor-rounds", type=int, default=2000)
    ap.add_argument("--checks", type=int, default=40,
                    help="connection checks against the mute unit")
    ap.add_argument("--callgrind-checks", type=int, default=3)
    ap.add_argument("--only", choices=["startup", "recorder"], default=None,
                    help="run one phase alone: startup, the start-up series (about a "
                         "minute); recorder, kvt3ctl's phases 4a and 4b (about four "
                         "minutes). bench/run then writes its report to "
                         "kvt3-bench-PHASE.md in $TMPDIR or /tmp unless --results says "
                         "otherwise")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    ap.add_argument("--nice", type=int, default=-10,
                    help="niceness of the bench and everything it starts (default -10, when "
                         "allowed): keeps other work on a shared machine out of the figures")
    return ap.parse_args(argv)


def apply_nice(nice):
    """The niceness that could be set: nice, or 0 when not allowed."""
    if not nice:
        return 0
    try:
        os.setpriority(os.PRIO_PROCESS, 0, nice)
        return nice
    except PermissionError:
        log(f"cannot set niceness {nice}; measuring at the default")
        return 0


def main(argv=None):
    config = parse_args(argv)
    # Its folder is made now, not after minutes of measuring.
    os.makedirs(os.path.dirname(os.path.abspath(config.results)), exist_ok=True)
    if config.ctl is None:
        config.ctl = os.path.join(os.path.dirname(config.app), "kvt3ctl")
    if config.ctl_units is None:
        config.ctl_units = config.ctl
    ctx = Context(config=config, nice=apply_nice(config.nice),
                  tmp=tempfile.mkdtemp(prefix="kvt3-bench-"))
    started = time.monotonic()
    load_before = os.getloadavg()
    try:
        run = {"startup": phases.run_startup, "recorder": phases.run_recorder}
        R = run.get(config.only, phases.run)(ctx)
    finally:
        ctx.tear_down()

    R["elapsed"] = time.monotonic() - started
    R["load_before"] = load_before
    R["load_after"] = os.getloadavg()
    if config.only == "startup":
        text = startup_report(R, config, ctx.nice)
    elif config.only == "recorder":
        text = recorder_report(R, config, ctx.nice)
    else:
        pictures = plots.draw(R, os.path.dirname(os.path.abspath(config.results)))
        text = report(R, config, ctx.nice, pictures)
    with open(config.results, "w") as f:
        f.write(text)
    print(console_table(R))
    log(f"wrote {config.results} in {R['elapsed']:.0f} s")
    if config.keep:
        log(f"kept {ctx.tmp}")
    else:
        shutil.rmtree(ctx.tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
