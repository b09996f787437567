"""bench/results.md and the console table, from the results of phases.run()."""

import datetime
import os
import platform
import re

from .statistics import per_tick_us, summarize

NAN = float("nan")


def verdict(ok):
    return "PASS" if ok else "MISS"


def rows_of(R):
    """(group, figure, program, kvt3ctl, beside, goal, verdict)"""
    rows = []

    def row(group, figure, program, beside="", goal="(detail)", ok="", ctl=""):
        rows.append((group, figure, program, ctl, beside, goal, ok))

    f = R["floor"]
    fp = R["floor_paced"]
    fpa = summarize(fp["M>PP"] + fp["PP>PM"])
    ta = R["turnaround"]
    allta = summarize(ta["M>PP"] + ta["PP>PM"])
    cli = R.get("cli") or {}
    cta = summarize(cli["turnaround"]["M>PP"] + cli["turnaround"]["PP>PM"]) if cli else None

    def ctl(fmt, *keys):
        return fmt.format(*(cta[k] for k in keys)) if cta and cta["n"] else ""

    lim = 1.5 * fpa["median"]
    row("Turnaround", f"median (µs), n={allta['n']}", f"{allta['median']:.1f}",
        f"paced floor {fpa['median']:.1f}; back to back {f['median']:.1f}",
        f"≤ 1.5× paced floor ({lim:.1f}) and < 1000",
        verdict(allta["median"] <= lim and allta["median"] < 1000), ctl("{:.1f}", "median"))
    row("Turnaround", "   ratio to the paced / back-to-back floor",
        f"{allta['median'] / fpa['median']:.2f} / {allta['median'] / f['median']:.2f}", "",
        "≤ 1.5", "",
        f"{cta['median'] / fpa['median']:.2f} / {cta['median'] / f['median']:.2f}"
        if cta and cta["n"] else "")
    p99lim = fpa["p99"] + 500.0
    row("Turnaround", "p99 (µs)", f"{allta['p99']:.1f}",
        f"paced floor {fpa['p99']:.1f}; back to back {f['p99']:.1f}",
        f"≤ paced floor + 500 ({p99lim:.1f})", verdict(allta["p99"] <= p99lim),
        ctl("{:.1f}", "p99"))
    pair = R.get("floor_pair")
    if pair:
        pa = summarize(pair["M>PP"] + pair["PP>PM"])
        row("Turnaround", "   the pty pair (no unit, no purge): median / p99 (µs)",
            f"{pa['median']:.1f} / {pa['p99']:.1f}", "",
            f"(detail; program {allta['median'] / pa['median']:.2f}× its median)")
    for k in ("M>PP", "PP>PM"):
        s = summarize(ta[k])
        fs = summarize(fp[k])
        cs = summarize(cli["turnaround"][k]) if cli else None
        row("Turnaround", f"   {k} median / p99 / max (µs)",
            f"{s['median']:.1f} / {s['p99']:.1f} / {s['max']:.1f}",
            f"paced floor {fs['median']:.1f} / {fs['p99']:.1f} / {fs['max']:.1f}",
            ctl=(f"{cs['median']:.1f} / {cs['p99']:.1f} / {cs['max']:.1f}"
                 if cs and cs["n"] else ""))
    c = R["cadence"]
    cf = R.get("cadence_floor") or {"median": NAN, "p99dev": NAN, "maxdev": NAN, "drift": NAN}
    cc = cli.get("cadence")

    def cctl(fmt, key):
        return fmt.format(cc[key]) if cc else ""

    row("Cadence", f"median interval (ms), {c['ticks']} ticks over {c['span_s']:.1f} s",
        f"{c['median']:.3f}", f"paced floor {cf['median']:.3f}", "200.0 ± 0.5",
        verdict(abs(c["median"] - 200) <= 0.5), cctl("{:.3f}", "median"))
    devlim = cf["p99dev"] + 0.5
    row("Cadence", "p99 deviation (ms)", f"{c['p99dev']:.3f}", f"paced floor {cf['p99dev']:.3f}",
        f"≤ paced floor + 0.5 ({devlim:.3f})", verdict(c["p99dev"] <= devlim),
        cctl("{:.3f}", "p99dev"))
    row("Cadence", "worst deviation (ms)", f"{c['maxdev']:.3f}", f"paced floor {cf['maxdev']:.3f}",
        "(reported)", ctl=cctl("{:.3f}", "maxdev"))
    row("Cadence", "drift (ms)", f"{c['drift']:+.3f}", f"paced floor {cf['drift']:+.3f}",
        "|drift| ≤ 2", verdict(abs(c["drift"]) <= 2), cctl("{:+.3f}", "drift"))
    row("Cadence", "   drift from the first and the last tick alone (ms)",
        f"{c['drift_ends']:+.3f}", f"paced floor {cf.get('drift_ends', NAN):+.3f}",
        "(detail)", ctl=cctl("{:+.3f}", "drift_ends"))
    cpair = R.get("cadence_pair")
    if cpair:
        row("Cadence", "   the pty pair: median / p99 dev / drift (ms)",
            f"{cpair['median']:.3f} / {cpair['p99dev']:.3f} / {cpair['drift']:+.3f}")
    cp = R.get("cadence_plain")
    if cp:
        row("Cadence", f"without peak hold: median / p99 dev / drift (ms), {cp['ticks']} ticks",
            f"{cp['median']:.3f} / {cp['p99dev']:.3f} / {cp['drift']:+.3f}")

    def peer(m, key="peer"):
        return f"; CuteCom (idle) {m[key]:.2f}" if key in m else ""

    def cpu_row(label, m, factor):
        prog, bare = m["app"], m["bare"]
        # Below 0.01 ms of CPU per minute both are nothing at all; no ratio.
        if bare < 0.01 and prog < 0.01:
            ratio_text, ok = "both nil", True
        else:
            ratio_text, ok = (f"{m['ratio']:.2f}" if bare > 0 else "∞"), m["ratio"] <= factor
        row("CPU", label, f"{prog:.2f} ({prog / 600:.3f} %)",
            f"bare {bare:.2f} ({bare / 600:.3f} %){peer(m)}",
            f"≤ {factor}× bare (ratio {ratio_text})", verdict(ok))
        if "ratios" in m:
            sp = m["spread"]
            calm = m.get("calm")
            calm_text = ("; calm seconds, fewest of any process: "
                         + " / ".join(f"{a} of {b}" for a, b in calm)
                         if calm else "")
            row("CPU", f"   ratio in each of {len(m['ratios'])} repeats (machine "
                + " / ".join(f"{100 * b:.0f}" for b in m["busy"]) + f" % busy{calm_text})",
                " / ".join(f"{r:.2f}" for r in m["ratios"]),
                "", "within ±10 % of their median "
                f"(spread ±{100 * sp:.1f} %)", verdict(sp <= 0.10))
            if "total_ratios" in m:
                row("CPU", "   the same from each repeat's plain totals",
                    " / ".join(f"{r:.2f}" for r in m["total_ratios"]), "",
                    "(detail: bursts of the host's work included)")
        row("CPU", "   X server beside it, ms/min", f"{m['xa']:.2f}",
            f"bare's X {m['xb']:.2f}{peer(m, 'xpeer')}", "(reported)")

    i, p, q = R["idle"], R["peak"], R["plain"]
    cpu_row("(a) idle, ms/min (% core)", i, 1.2)
    cpu_row("(b) measuring, no peak hold; bare: 1 field", q, 1.3)
    cpu_row("(c) measuring, peak hold; bare: 3 fields", p, 1.3)
    if cli:
        row("CPU", "   (c) per reading (M, PP, PM), µs", f"{per_tick_us(p['app']):.0f}",
            f"bare per tick {per_tick_us(p['bare']):.0f}", "(reported)",
            ctl=f"{per_tick_us(cli['cpu']):.0f} ({cli['cpu']:.2f} ms/min)")
    ch = R["checks"]
    idle_max = max(i["app"], i["bare"])
    row("CPU",
        f"(d) inside the 50 ms waits of {ch['waits']} checks (mute unit), painting the "
        "busy set included, ms/min",
        f"{ch['whole_rate']:.1f}", f"idle {i['app']:.1f}",
        "(reported: painting the busy set is the window's work, not the wait's)")
    row("CPU", "   the same, 25 to 45 ms into each wait (the busy set painted)",
        f"{ch['steady_rate']:.2f}", f"idle {i['app']:.2f}", "≤ idle window",
        verdict(ch["steady_rate"] <= idle_max))
    row("CPU", "   X server during the waits, ms/min", f"{ch['x_rate']:.1f}", "",
        "(reported)", "")
    row("CPU", "   whole check loop incl. message boxes, ms/min",
        f"{ch['loop_rate']:.1f}", "", "(reported)", "")
    cg = R.get("callgrind")
    if cg and cg["total"] is not None:
        n = max(1, cg["checks"])
        own = (cg["total"] - cg["dispatched"]) / n
        row("Wait cost",
            f"callgrind Ir inside the waits, per 50 ms wait ({cg['checks']} checks)",
            f"{cg['total'] / n:,.0f}", "", "(reported)", "")
        row("Wait cost", "   handlers the wait dispatched: painting the busy set",
            f"{cg['paint'] / n:,.0f}", "", "(reported)", "")
        row("Wait cost", "   handlers the wait dispatched: X events (pointer, focus)",
            f"{cg['window_events'] / n:,.0f}", "", "(reported)", "")
        row("Wait cost", "   the wait itself: set-up, loop passes, poll, timer, tear-down",
            f"{own:,.0f}", "", "a few thousand (< 20,000)", verdict(own < 20000))
        row("Wait cost", "   event-loop passes per wait", f"{cg['iterations'] / n:.1f}",
            "", "no spinning (< 20)", verdict(cg["iterations"] / n < 20))
    else:
        row("Wait cost", "callgrind", "not measured", "", "", "MISS")
    s = R["startup"]
    a, b = s["KVT3_Demo"], s["bare window"]
    cc = s.get("CuteCom")

    def spread(x):
        return f"{x['min']:.0f} / {x['median']:.0f} / {x['max']:.0f}"

    row("Start-up", "to MapNotify, min / median / max (ms)", spread(a["map"]),
        f"bare {spread(b['map'])}",
        f"≤ 1.15× bare ({1.15 * b['map']['median']:.0f})",
        verdict(a["map"]["median"] <= 1.15 * b["map"]["median"]))
    if cc:
        row("Start-up", "   beside CuteCom (ms)", f"{a['map']['median']:.0f}",
            f"CuteCom {spread(cc['map'])}",
            "< CuteCom", verdict(a["map"]["median"] < cc["map"]["median"]))
    row("Start-up", "to the window fully drawn, min / median / max (ms)",
        spread(a["draw"]),
        f"bare {b['draw']['median']:.0f}"
        + (f", CuteCom {cc['draw']['median']:.0f}" if cc else ""),
        f"≤ 1.15× bare ({1.15 * b['draw']['median']:.0f})",
        verdict(a["draw"]["median"] <= 1.15 * b["draw"]["median"]))
    row("Start-up", "peak RSS, median (MiB)", f"{a['hwm']['median']:.1f}",
        f"bare {b['hwm']['median']:.1f}"
        + (f", CuteCom {cc['hwm']['median']:.1f}" if cc else ""),
        f"≤ 1.1× bare ({1.1 * b['hwm']['median']:.1f})",
        verdict(a["hwm"]["median"] <= 1.1 * b["hwm"]["median"]))
    return rows


def console_table(R):
    rows = rows_of(R)
    if not any(r[3] for r in rows):
        rows = [r[:3] + r[4:] for r in rows]
    w = [max(len(str(r[i])) for r in rows) for i in range(len(rows[0]))]
    lines = []
    for r in rows:
        lines.append("  ".join(str(r[i]).ljust(w[i]) for i in range(len(r))).rstrip())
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


def report(R, config, nice, pictures=()):
    """results.md; config is the command line, nice the niceness applied,
    pictures the (file name, caption) of each picture drawn beside it."""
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
    out.append("| Group | Figure | KVT3_Demo | kvt3ctl | Floor / peer | Goal | |")
    out.append("|---|---|---|---|---|---|---|")
    for r in rows:
        cells = [str(x).replace("|", "\\|") for x in r]
        if cells[1].startswith("   "):
            cells[1] = cells[1].replace("   ", "· ", 1)
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    for name, caption in pictures:
        out.append(f"![{caption}]({name})")
        out.append("")
    out.append("## How each figure is taken")
    out.append("")
    out.append("- Turnaround: the unit logs when its `write()` of a reply has returned (TX) and "
               "when it has read the next command (RX); the figure is RX of PP minus TX of the M "
               "reply and RX of PM minus TX of the PP reply, over every tick of the peak-hold "
               "phase. It holds the unit's own part (its wake-up, its event loop, its read) as "
               "well as the program's. The paced floor keeps the unit and replaces the program: "
               "a bare client (`pty_floor --paced-device`, `poll()` and `read()`/`write()`, no "
               "purge) sends M, PP and PM every 200 ms, each after the whole reply to the one "
               "before, to a simulated unit of its own, beside the program in the same minute at "
               "a phase of its own, timed by that unit's log in the same way. After 200 ms "
               "asleep, caches and idle CPUs wake slowly, so only a paced floor is fair. Two "
               "further floors from `pty_floor` have no unit at all, two bare processes on a "
               "pseudo-terminal: back to back (a 9-byte reply answered with "
               f"\"PP\\r\", {config.floor_rounds} rounds after 200 warm-up rounds, before "
               "anything else runs), and the paced pty pair (detail rows).")
    out.append("- Cadence: the unit's RX times of \"M\" from copy A over the measuring phase "
               f"({config.cadence_s:.0f} s, undisturbed: peak hold is switched on before "
               "measurement starts, so the polling timer is not restarted in it). Deviation is "
               "|interval − 200 ms|; drift is last tick − first tick − 200 ms × intervals, each "
               "end taken as the median of five ticks (each tick against the first one plus "
               "whole periods), so that one tick woken late at the very end does not read as "
               "the schedule sliding; the figure from the two single ticks is given as detail. "
               "Beside it, the same for the paced floor's \"M\" at its unit (the client sleeps "
               "with clock_nanosleep to absolute times): what this machine allows a bare "
               "process and the same unit.")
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
               + "), so that they do not meet. (b) and (c) are each taken as three repeats, "
               "interleaved second by second (second k of the phase belongs to repeat k mod 3), "
               "each one a side-by-side of the program and the bare window over the same "
               "seconds, so that a drift in what the host charges reaches all three alike. CPU "
               "is read once a second, at a phase of the period no one ticks at (so that every "
               "second holds five ticks of each), and each process counts only its own calm "
               "seconds: on this virtual machine the host's work is now and then charged, for "
               "seconds on end, to the tasks that run meanwhile (the program, the bare window, "
               "their X servers and a bare C client alike, each on its own), several times "
               "their own CPU, while a sampling profiler sees the same code at the same rate. "
               "A second is calm for a process when it used at most 1.3 times its least "
               "seconds in that repeat (the tenth percentile) plus 1 ms; the program and the "
               "bare window are compared over the seconds calm for both. The phase goes on "
               "until every repeat has a third of its length in calm seconds of every process "
               "(at most three times its length in all). The plain totals of each "
               "repeat are given as detail. Each figure is the mean over a repeat's calm "
               "seconds, each phase's figure the median repeat, "
               "each ratio the median of the repeats' ratios, and all three ratios are "
               "given with their largest distance from the median (the spread). Nothing else the "
               "bench starts is busy meanwhile: the copy under callgrind is up and idle before "
               "(b) and (c) begin; \"machine busy\" is the share of all CPUs in use in each "
               "repeat, from /proc/stat. The peer, CuteCom, sits idle on an X server of its own "
               "all along (it cannot poll a unit). "
               "(d) afterwards, with nothing else measuring, a second copy runs connection checks "
               "against a unit started with `--mute`: each waits 50 ms for the answer to \"?\" "
               "and then shows its message box, which the bench dismisses. `cpu_sampler` reads "
               "that copy's schedstat every millisecond; the CPU over each wait, summed over all "
               "checks, is the cost of the waits, and 25–45 ms into each wait is the part after "
               "the busy set has been painted. Each wait is timed from the program's own side: "
               "that copy logs its serial traffic with monotonic times (`kvt3.serial`, "
               "`%{time boot}`), and the line that ends a wait gives when it ended and how "
               "long it took (the unit may read \"?\" milliseconds after it was sent when the "
               "machine is busy).")
    out.append("- kvt3ctl: after the window has stopped (the unit is free again), `kvt3ctl "
               "record --peak` (M, PP and PM every 200 ms, into a CSV file in the temporary "
               f"folder) against the same simulated unit for {config.cli_s:.0f} s; its "
               "turnaround and period are taken from the unit's log as the window's are, beside "
               "the same paced floor, and its CPU per reading from schedstat over that time.")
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
               "HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR, on an X server of their own, once "
               "the copy under callgrind is up (it takes seconds of a whole core to start).")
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
