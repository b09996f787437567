"""bench/results.md and the console table, from the results of phases.run()."""

import datetime
import os
import platform
import re

from .statistics import summarize

NAN = float("nan")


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
                     f"paced floor {fs['median']:.1f} / {fs['p99']:.1f} / {fs['max']:.1f}",
                     "(detail)", ""))
    c = R["cadence"]
    cf = R.get("cadence_floor") or {"median": NAN, "p99dev": NAN, "maxdev": NAN, "drift": NAN}
    rows.append(("Cadence", f"median interval (ms), {c['ticks']} ticks over {c['span_s']:.1f} s",
                 f"{c['median']:.3f}", f"paced floor {cf['median']:.3f}", "200.0 ± 0.5",
                 verdict(abs(c["median"] - 200) <= 0.5)))
    rows.append(("Cadence", "p99 deviation (ms)", f"{c['p99dev']:.3f}",
                 f"paced floor {cf['p99dev']:.3f}", "< 2", verdict(c["p99dev"] < 2)))
    rows.append(("Cadence", "worst deviation (ms)", f"{c['maxdev']:.3f}",
                 f"paced floor {cf['maxdev']:.3f}", "(reported)", ""))
    rows.append(("Cadence", "drift (ms)", f"{c['drift']:+.3f}", f"paced floor {cf['drift']:+.3f}",
                 "|drift| ≤ 2", verdict(abs(c["drift"]) <= 2)))
    cp = R.get("cadence_plain")
    if cp:
        rows.append(("Cadence",
                     f"without peak hold: median / p99 dev / drift (ms), {cp['ticks']} ticks",
                     f"{cp['median']:.3f} / {cp['p99dev']:.3f} / {cp['drift']:+.3f}", "",
                     "(detail)", ""))

    def cpu_row(label, prog, bare, factor, xprog, xbare, ratio):
        # Below 0.01 ms of CPU per minute both are nothing at all; no ratio.
        if bare < 0.01 and prog < 0.01:
            ratio_text, ok = "both nil", True
        else:
            ratio_text, ok = (f"{ratio:.2f}" if bare > 0 else "∞"), ratio <= factor
        return ("CPU", label, f"{prog:.2f} ({prog / 600:.3f} %)",
                f"bare {bare:.2f} ({bare / 600:.3f} %)",
                f"≤ {factor}× bare (ratio {ratio_text})", verdict(ok), xprog, xbare)

    def sliced(what, m):
        return (f"{what} (median of {m['slices']} slices, machine "
                f"{100 * m['busy']:.0f} % busy)")

    i, p, q = R["idle"], R["peak"], R["plain"]
    cpu = [
        cpu_row("(a) idle, ms/min (% core)", i["app"], i["bare"], 1.2, i["xa"], i["xb"],
                i["ratio"]),
        cpu_row(sliced("(b) measuring, no peak hold; bare: 1 field", q), q["app"], q["bare"], 1.3,
                q["xa"], q["xb"], q["ratio"]),
        cpu_row(sliced("(c) measuring, peak hold; bare: 3 fields", p), p["app"], p["bare"], 1.3,
                p["xa"], p["xb"], p["ratio"]),
    ]
    for r in cpu:
        rows.append(r[:6])
        rows.append(("CPU", "   X server beside it, ms/min", f"{r[6]:.2f}", f"bare's X {r[7]:.2f}",
                     "(reported)", ""))
    ch = R["checks"]
    idle_max = max(i["app"], i["bare"])
    rows.append(("CPU",
                 f"(d) inside the 50 ms waits of {ch['waits']} checks (mute unit), painting the "
                 "busy set included, ms/min",
                 f"{ch['whole_rate']:.1f}", f"idle {i['app']:.1f}", "≤ idle window",
                 verdict(ch["whole_rate"] <= idle_max)))
    rows.append(("CPU", "   the same, 25 to 45 ms into each wait (the busy set painted)",
                 f"{ch['steady_rate']:.2f}", f"idle {i['app']:.2f}", "≤ idle window",
                 verdict(ch["steady_rate"] <= idle_max)))
    rows.append(("CPU", "   X server during the waits, ms/min", f"{ch['x_rate']:.1f}", "",
                 "(reported)", ""))
    rows.append(("CPU", "   whole check loop incl. message boxes, ms/min",
                 f"{ch['loop_rate']:.1f}", "", "(reported)", ""))
    cg = R.get("callgrind")
    if cg and cg["total"] is not None:
        n = max(1, cg["checks"])
        own = (cg["total"] - cg["dispatched"]) / n
        rows.append(("Wait cost",
                     f"callgrind Ir inside the waits, per 50 ms wait ({cg['checks']} checks)",
                     f"{cg['total'] / n:,.0f}", "", "(reported)", ""))
        rows.append(("Wait cost", "   handlers the wait dispatched: painting the busy set",
                     f"{cg['paint'] / n:,.0f}", "", "(reported)", ""))
        rows.append(("Wait cost", "   handlers the wait dispatched: X events (pointer, focus)",
                     f"{cg['window_events'] / n:,.0f}", "", "(reported)", ""))
        rows.append(("Wait cost", "   the wait itself: set-up, loop passes, poll, timer, tear-down",
                     f"{own:,.0f}", "", "a few thousand (< 20,000)", verdict(own < 20000)))
        rows.append(("Wait cost", "   event-loop passes per wait", f"{cg['iterations'] / n:.1f}",
                     "", "no spinning (< 20)", verdict(cg["iterations"] / n < 20)))
    else:
        rows.append(("Wait cost", "callgrind", "not measured", "", "", "MISS"))
    s = R["startup"]
    a, b = s["KVT3_Demo"], s["bare window"]
    cc = s.get("CuteCom")

    def spread(x):
        return f"{x['min']:.0f} / {x['median']:.0f} / {x['max']:.0f}"

    rows.append(("Start-up", "to MapNotify, min / median / max (ms)", spread(a["map"]),
                 f"bare {spread(b['map'])}",
                 f"≤ 1.2× bare ({1.2 * b['map']['median']:.0f})",
                 verdict(a["map"]["median"] <= 1.2 * b["map"]["median"])))
    if cc:
        rows.append(("Start-up", "   beside CuteCom (ms)", f"{a['map']['median']:.0f}",
                     f"CuteCom {spread(cc['map'])}",
                     "< CuteCom", verdict(a["map"]["median"] < cc["map"]["median"])))
    rows.append(("Start-up", "to the window fully drawn, min / median / max (ms)",
                 spread(a["draw"]),
                 f"bare {b['draw']['median']:.0f}"
                 + (f", CuteCom {cc['draw']['median']:.0f}" if cc else ""),
                 f"≤ 1.2× bare ({1.2 * b['draw']['median']:.0f})",
                 verdict(a["draw"]["median"] <= 1.2 * b["draw"]["median"])))
    rows.append(("Start-up", "peak RSS, median (MiB)", f"{a['hwm']['median']:.1f}",
                 f"bare {b['hwm']['median']:.1f}"
                 + (f", CuteCom {cc['hwm']['median']:.1f}" if cc else ""),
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
              "QWidgetPrivate::syncBackingStore()",
              "QEventDispatcherGlib::processEvents(QFlags<QEventLoop::ProcessEventsFlag>)'2")
    for line in cg["annotate"].splitlines() + [""]:
        if not line.strip():
            if block and any(w in block[0] for w in wanted) and "*" in block[0]:
                keep.extend(b[:150] for b in block[:10])
                keep.append("")
            block = []
            continue
        if re.match(r"\s*[\d,]+ \(", line) and ("*" in line or block):
            block.append(line)
    return keep


def report(R, config, nice):
    """results.md; config is the command line, nice the niceness applied."""
    rows = rows_of(R)
    out = ["# KVT3_Demo benchmark results", ""]
    out.append(f"Measured {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')} by `bench/run` in "
               f"{R['elapsed']:.0f} s on {machine()}; load average before "
               f"{R['load_before'][0]:.2f}, after {R['load_after'][0]:.2f}"
               + (f"; everything measured ran at nice {nice}" if nice else "")
               + ".")
    out.append("")
    out.append("Everything is measured from outside the program: at the simulated unit's end of "
               "the pseudo-terminal (its log, CLOCK_MONOTONIC), from "
               "`/proc/PID/task/*/schedstat` and `/proc/PID/status`, and on the X server (Xvfb) "
               "with `map_watch`. CPU is given in milliseconds of CPU per minute, with the share "
               "of one core in brackets. PASS/MISS compares the figure with its goal; rows "
               "without a verdict are detail.")
    out.append("")
    out.append("| Group | Figure | KVT3_Demo | Floor / peer | Goal | |")
    out.append("|---|---|---|---|---|---|")
    for r in rows:
        cells = [str(x).replace("|", "\\|") for x in r]
        if cells[1].startswith("   "):
            cells[1] = cells[1].replace("   ", "· ", 1)
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    out.append("## How each figure is taken")
    out.append("")
    out.append("- Turnaround: the unit logs when its `write()` of a reply has returned (TX) and "
               "when it has read the next command (RX); the figure is RX of PP minus TX of the M "
               "reply and RX of PM minus TX of the PP reply, over every tick of the peak-hold "
               "phase. Two floors from `pty_floor`, two bare processes on a pseudo-terminal with "
               "`poll()`, timed the same way: back to back (a 9-byte reply answered with "
               f"\"PP\\r\", {config.floor_rounds} rounds after 200 warm-up rounds, before "
               "anything else runs), and paced (M, PP and PM with their 9-byte replies every "
               "200 ms, like the program with peak hold, running beside it in the same minute, a "
               "quarter period away from its ticks). The paced floor is the fair one: after "
               "200 ms asleep, caches and idle CPUs wake slowly.")
    out.append("- Cadence: the unit's RX times of \"M\" from copy A over the measuring phase "
               f"({config.cadence_s:.0f} s, undisturbed: peak hold is switched on before "
               "measurement starts, so the polling timer is not restarted in it). Deviation is "
               "|interval − 200 ms|; drift is last tick − first tick − 200 ms × intervals. "
               "Beside it, the same for the paced floor's \"M\" (its child sleeps with "
               "clock_nanosleep to absolute times): what this machine allows a bare process.")
    ph = R.get("phases_ms", {})
    out.append("- CPU: schedstat of all threads of the program, of the bare window (`bare_window`: "
               "the same controls, texts and fonts, no serial port, and a 200 ms precise timer "
               "that sets one or three line edits to fresh 8-character texts) and of each one's "
               "own Xvfb, over the same wall time. (a) both idle after start, over the start-up "
               "series. (c) the program measuring with peak hold beside the bare window updating "
               f"three fields, over the {config.cadence_s:.0f} s of the cadence. (b) then, after "
               "a stop and a start, without peak hold beside the bare window updating one field, "
               f"{config.plain_s:.0f} s. The ticks of each (and of the paced floor) are at a "
               "phase of their own within the 200 ms period ("
               + ", ".join(f"{k} {v:.0f} ms" for k, v in ph.items())
               + "), so that they do not meet. (b) and (c) are taken in slices of 3 and 5 s: each "
               "figure is the median slice and each ratio the median of the slices' ratios, so "
               "that a burst of other work on the machine in one slice does not decide them; "
               "\"machine busy\" is the share of all CPUs in use over the phase, from /proc/stat. "
               "(d) afterwards, with nothing else measuring, a second copy runs connection checks "
               "against a unit started with `--mute`: each waits 50 ms for the answer to \"?\" "
               "and then shows its message box, which the bench dismisses. `cpu_sampler` reads "
               "that copy's schedstat every millisecond; the CPU from the unit's RX of \"?\" to "
               "50 ms later, summed over all checks, is the cost of the waits, and 25–45 ms into "
               "each wait is the part after the busy set has been painted.")
    out.append("- Wait cost: a third copy under `valgrind --tool=callgrind --collect-atstart=no "
               "--toggle-collect=TCommPortDriver::ReadData_inTime*` (only instructions inside "
               "the waits count) runs one connection check against a mute unit to warm up, has "
               "its counters zeroed (`callgrind_control --zero`), runs "
               f"{config.callgrind_checks} more and quits; each check stops after its first "
               "50 ms wait. The call tree splits that cost into what the nested event loop "
               "dispatched (painting the busy set, X events) and the wait's own work (its "
               "set-up, the loop's passes and polls, the deadline timer, the tear-down).")
    out.append("- Start-up: `map_watch` selects SubstructureNotify on the root window, notes the "
               "time, forks and execs the program, and times its first top-level window's "
               "MapNotify and the moment the DAMAGE extension reports the whole window drawn; "
               f"{config.settle_ms} ms later it reads VmHWM from `/proc/PID/status`. "
               f"{config.startup_runs} runs of each program, interleaved, each with a fresh "
               "HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR, on an X server of their own.")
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
