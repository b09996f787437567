"""bench/results.md and the console table, from the results of phases.run()."""

import dataclasses
import datetime
import math
import os
import platform
import re
import types
from dataclasses import dataclass
from typing import Optional

from .statistics import WAIT_FUNCTION, pair_count, per_tick_us, summarize, worst_of

NAN = float("nan")

# The program's start-up at most this many times the bare window's, for both
# moments (MapNotify and the window fully drawn), as the median of the pairs.
STARTUP_GOAL = 1.10
# How far the central 80 % of the pairs' ratios may lie from their median
# for the series to count as steady.
STARTUP_STEADY = 0.10


def verdict(ok):
    return "PASS" if ok else "MISS"


# --- the results, typed -------------------------------------------------------
# phases.run() gives plain dicts; these take from them what the rows show.


def _pick(cls, d, **defaults):
    """cls from those of d's keys that are its fields (defaults for missing
    ones)."""
    return cls(**{f.name: d.get(f.name, defaults.get(f.name))
                  for f in dataclasses.fields(cls)})


@dataclass
class Spread:
    """summarize(): count, minimum, median, 99th percentile, maximum."""
    n: int
    min: float
    median: float
    p99: float
    max: float

    @classmethod
    def of(cls, values):
        return cls(**summarize(values))


@dataclass
class Turnarounds:
    """Microseconds from one reply's last byte to the next command."""
    m_pp: list
    pp_pm: list

    @classmethod
    def from_dict(cls, d):
        return cls(d["M>PP"], d["PP>PM"])

    def all(self):
        return Spread.of(self.m_pp + self.pp_pm)

    def each(self):
        """(name, spread) of each of the two turnarounds of a tick."""
        return [("M>PP", Spread.of(self.m_pp)), ("PP>PM", Spread.of(self.pp_pm))]


@dataclass
class Cadence:
    """statistics.cadence(), in milliseconds."""
    ticks: int = 0
    span_s: float = NAN
    median: float = NAN
    p99dev: float = NAN
    maxdev: float = NAN
    drift: float = NAN
    drift_ends: float = NAN

    @classmethod
    def from_dict(cls, d):
        return _pick(cls, d, **dataclasses.asdict(cls())) if d else None


@dataclass
class Cpu:
    """One CPU phase in ms per minute: the program, the bare window, their X
    servers and the idle peer; the repeats' figures where it was repeated."""
    app: float
    xa: float
    bare: float
    xb: float
    ratio: float
    peer: Optional[float] = None
    xpeer: Optional[float] = None
    ratios: Optional[list] = None
    spread: Optional[float] = None
    busy: Optional[list] = None
    calm: Optional[list] = None
    total_ratios: Optional[list] = None
    totals: Optional[list] = None

    @classmethod
    def from_dict(cls, d):
        return _pick(cls, d)


@dataclass
class Checks:
    """statistics.check_waits()."""
    waits: int
    whole_rate: float
    steady_rate: float
    x_rate: float
    loop_rate: float

    @classmethod
    def from_dict(cls, d):
        return _pick(cls, d)


@dataclass
class Callgrind:
    """statistics.callgrind_costs(): instructions inside the waits."""
    checks: int
    total: Optional[int]
    dispatched: int
    paint: int
    window_events: int
    iterations: int
    send: int = 0

    @classmethod
    def from_dict(cls, d):
        return _pick(cls, d) if d else None


@dataclass
class Startup:
    """statistics.startup_summary() of one program, in ms and MiB."""
    map: Spread
    draw: Spread
    hwm: Spread

    @classmethod
    def from_dict(cls, d):
        return cls(*(Spread(**d[k]) for k in ("map", "draw", "hwm"))) if d else None


@dataclass
class Pairs:
    """statistics.startup_pairs() for one figure: each block's ratio, program
    over bare window, their median and spread."""
    ratios: list
    median: float
    spread: float
    repeat_ratios: Optional[list] = None
    repeat_spread: Optional[float] = None

    @classmethod
    def from_dict(cls, d):
        return _pick(cls, d)


@dataclass
class StartupResults:
    """phases.startup(): the three programs' figures and the pairs' ratios."""
    demo: Startup
    bare: Startup
    cutecom: Optional[Startup]
    map_pairs: Pairs
    draw_pairs: Pairs
    cpu_map_pairs: Optional[Pairs]
    cpu_draw_pairs: Optional[Pairs]
    warmed_files: int

    @classmethod
    def from_dict(cls, s):
        p = s["pairs"]

        def optional(name):
            return Pairs.from_dict(p[name]) if p.get(name) else None
        return cls(demo=Startup.from_dict(s["KVT3_Demo"]),
                   bare=Startup.from_dict(s["bare window"]),
                   cutecom=Startup.from_dict(s.get("CuteCom")),
                   map_pairs=Pairs.from_dict(p["map"]),
                   draw_pairs=Pairs.from_dict(p["draw"]),
                   cpu_map_pairs=optional("cpu_map"),
                   cpu_draw_pairs=optional("cpu_draw"),
                   warmed_files=s.get("warmed_files", 0))


@dataclass
class UnitFigures:
    """statistics.unit_figures(): one unit's turnarounds and cadence."""
    turnaround: Turnarounds
    cadence: Optional[Cadence]

    @classmethod
    def from_dict(cls, d):
        return cls(Turnarounds.from_dict(d["turnaround"]), Cadence.from_dict(d.get("cadence")))


@dataclass
class Cli:
    """kvt3ctl record --peak of one unit: its figures, the paced floor's over
    the same span, and kvt3ctl's CPU per minute."""
    unit: UnitFigures
    floor: UnitFigures
    cpu: float

    @classmethod
    def from_dict(cls, d):
        if not d:
            return None
        return cls(UnitFigures.from_dict(d), UnitFigures.from_dict(d["floor"]), d["cpu"])


@dataclass
class CliUnits:
    """One kvt3ctl recording several units at once: each unit's figures, the
    paced floor's over the same span, CPU per minute, and how far apart each
    tick's commands to the units went out (ms); or why it was not measured."""
    ports: list
    units: list
    floor: Optional[UnitFigures]
    cpu: float
    spans: list
    missing: Optional[str] = None

    @classmethod
    def from_dict(cls, d):
        if not d:
            return None
        if d.get("missing"):
            return cls([], [], None, NAN, [], d["missing"])
        return cls(d["ports"], [UnitFigures.from_dict(u) for u in d["units"]],
                   UnitFigures.from_dict(d["floor"]), d["cpu"], d["spans"])


@dataclass
class Mqtt:
    """kvt3ctl record --peak --mqtt of one unit: its figures, the paced
    floor's over the same span, CPU per minute, the time from the unit's last
    reply of a tick to the subscriber's delivery (ms) and the deliveries that
    did not carry their tick's value; or why it was not measured."""
    unit: Optional[UnitFigures]
    floor: Optional[UnitFigures]
    cpu: float
    delivery: Optional[dict]
    mismatched: int = 0
    missing: Optional[str] = None

    @classmethod
    def from_dict(cls, d):
        if not d:
            return None
        if d.get("missing"):
            return cls(None, None, NAN, None, 0, d["missing"])
        return cls(UnitFigures.from_dict(d), UnitFigures.from_dict(d["floor"]), d["cpu"],
                   d["delivery"], d["mismatched"])


@dataclass
class Results:
    """What the rows are made of."""
    floor: Spread
    floor_paced: Turnarounds
    floor_pair: Optional[Turnarounds]
    turnaround: Turnarounds
    cadence: Cadence
    cadence_floor: Optional[Cadence]
    cadence_pair: Optional[Cadence]
    cadence_plain: Optional[Cadence]
    idle: Cpu
    plain: Cpu
    peak: Cpu
    cli: Optional[Cli]
    cli_units: Optional[CliUnits]
    mqtt: Optional[Mqtt]
    checks: Checks
    callgrind: Optional[Callgrind]
    startup: StartupResults

    @classmethod
    def from_dict(cls, R):
        return cls(
            floor=Spread(**R["floor"]),
            floor_paced=Turnarounds.from_dict(R["floor_paced"]),
            floor_pair=Turnarounds.from_dict(R["floor_pair"]) if R.get("floor_pair") else None,
            turnaround=Turnarounds.from_dict(R["turnaround"]),
            cadence=Cadence.from_dict(R["cadence"]),
            cadence_floor=Cadence.from_dict(R.get("cadence_floor")),
            cadence_pair=Cadence.from_dict(R.get("cadence_pair")),
            cadence_plain=Cadence.from_dict(R.get("cadence_plain")),
            idle=Cpu.from_dict(R["idle"]),
            plain=Cpu.from_dict(R["plain"]),
            peak=Cpu.from_dict(R["peak"]),
            cli=Cli.from_dict(R.get("cli")),
            cli_units=CliUnits.from_dict(R.get("cli_units")),
            mqtt=Mqtt.from_dict(R.get("mqtt")),
            checks=Checks.from_dict(R["checks"]),
            callgrind=Callgrind.from_dict(R.get("callgrind")),
            startup=StartupResults.from_dict(R["startup"]))


# --- the rows -----------------------------------------------------------------


@dataclass
class Row:
    group: str
    figure: str
    program: str
    beside: str = ""
    goal: str = "(detail)"
    verdict: str = ""
    ctl: str = ""

    def cells(self):
        """In the order of the table's columns."""
        return (self.group, self.figure, self.program, self.ctl, self.beside, self.goal,
                self.verdict)


def turnaround_rows(r):
    fp = r.floor_paced.all()
    ta = r.turnaround.all()
    f = r.floor
    lim = 1.5 * fp.median
    p99lim = fp.p99 + 500.0
    rows = [
        Row("Turnaround", f"median (µs), n={ta.n}", f"{ta.median:.1f}",
            f"paced floor {fp.median:.1f}; back to back {f.median:.1f}",
            f"≤ 1.5× paced floor ({lim:.1f}) and < 1000",
            verdict(ta.median <= lim and ta.median < 1000)),
        Row("Turnaround", "   ratio to the paced / back-to-back floor",
            f"{ta.median / fp.median:.2f} / {ta.median / f.median:.2f}", "", "≤ 1.5", ""),
        Row("Turnaround", "p99 (µs)", f"{ta.p99:.1f}",
            f"paced floor {fp.p99:.1f}; back to back {f.p99:.1f}",
            f"≤ paced floor + 500 ({p99lim:.1f})", verdict(ta.p99 <= p99lim)),
    ]
    if r.floor_pair:
        pa = r.floor_pair.all()
        rows.append(Row("Turnaround", "   the pty pair (no unit, no purge): median / p99 (µs)",
                        f"{pa.median:.1f} / {pa.p99:.1f}", "",
                        f"(detail; program {ta.median / pa.median:.2f}× its median)"))
    floors = dict(r.floor_paced.each())
    for k, s in r.turnaround.each():
        fs = floors[k]
        rows.append(Row("Turnaround", f"   {k} median / p99 / max (µs)",
                        f"{s.median:.1f} / {s.p99:.1f} / {s.max:.1f}",
                        f"paced floor {fs.median:.1f} / {fs.p99:.1f} / {fs.max:.1f}"))
    return rows


def cadence_rows(r):
    c = r.cadence
    cf = r.cadence_floor or Cadence()
    devlim = cf.p99dev + 0.5
    rows = [
        Row("Cadence", f"median interval (ms), {c.ticks} ticks over {c.span_s:.1f} s",
            f"{c.median:.3f}", f"paced floor {cf.median:.3f}", "200.0 ± 0.5",
            verdict(abs(c.median - 200) <= 0.5)),
        Row("Cadence", "p99 deviation (ms)", f"{c.p99dev:.3f}", f"paced floor {cf.p99dev:.3f}",
            f"≤ paced floor + 0.5 ({devlim:.3f})", verdict(c.p99dev <= devlim)),
        Row("Cadence", "worst deviation (ms)", f"{c.maxdev:.3f}", f"paced floor {cf.maxdev:.3f}",
            "(reported)"),
        Row("Cadence", "drift (ms)", f"{c.drift:+.3f}", f"paced floor {cf.drift:+.3f}",
            "|drift| ≤ 2", verdict(abs(c.drift) <= 2)),
        Row("Cadence", "   drift from the first and the last tick alone (ms)",
            f"{c.drift_ends:+.3f}", f"paced floor {cf.drift_ends:+.3f}", "(detail)"),
    ]
    if r.cadence_pair:
        p = r.cadence_pair
        rows.append(Row("Cadence", "   the pty pair: median / p99 dev / drift (ms)",
                        f"{p.median:.3f} / {p.p99dev:.3f} / {p.drift:+.3f}"))
    if r.cadence_plain:
        p = r.cadence_plain
        rows.append(Row("Cadence",
                        f"without peak hold: median / p99 dev / drift (ms), {p.ticks} ticks",
                        f"{p.median:.3f} / {p.p99dev:.3f} / {p.drift:+.3f}"))
    return rows


def cpu_phase_rows(label, m, factor):
    def peer(value):
        return f"; CuteCom (idle) {value:.2f}" if value is not None else ""

    prog, bare = m.app, m.bare
    # Below 0.01 ms of CPU per minute both are nothing at all; no ratio.
    if bare < 0.01 and prog < 0.01:
        ratio_text, ok = "both nil", True
    else:
        ratio_text, ok = (f"{m.ratio:.2f}" if bare > 0 else "∞"), m.ratio <= factor
    rows = [Row("CPU", label, f"{prog:.2f} ({prog / 600:.3f} %)",
                f"bare {bare:.2f} ({bare / 600:.3f} %){peer(m.peer)}",
                f"≤ {factor}× bare (ratio {ratio_text})", verdict(ok))]
    if m.ratios is not None:
        calm_text = ("; calm seconds, fewest of any process: "
                     + " / ".join(f"{a} of {b}" for a, b in m.calm)
                     if m.calm else "")
        rows.append(Row("CPU", f"   ratio in each of {len(m.ratios)} repeats (machine "
                        + " / ".join(f"{100 * b:.0f}" for b in m.busy) + f" % busy{calm_text})",
                        " / ".join(f"{x:.2f}" for x in m.ratios),
                        "", "within ±10 % of their median "
                        f"(spread ±{100 * m.spread:.1f} %)", verdict(m.spread <= 0.10)))
        if m.total_ratios is not None:
            rows.append(Row("CPU", "   the same from each repeat's plain totals",
                            " / ".join(f"{x:.2f}" for x in m.total_ratios), "",
                            "(detail: bursts of the host's work included)"))
    if m.ratios is None and m.totals is not None:
        calm, seconds = m.calm[0]
        rows.append(Row("CPU", f"   the plain totals (calm seconds, fewest of any process: "
                        f"{calm} of {seconds})", f"{m.totals[0]:.2f}",
                        f"bare {m.totals[2]:.2f}{peer(m.totals[4] if len(m.totals) > 4 else None)}",
                        "(detail: bursts of the host's work included)"))
    rows.append(Row("CPU", "   X server beside it, ms/min", f"{m.xa:.2f}",
                    f"bare's X {m.xb:.2f}{peer(m.xpeer)}", "(reported)"))
    return rows


def cpu_rows(r):
    i, p, q = r.idle, r.peak, r.plain
    rows = (cpu_phase_rows("(a) idle, ms/min (% core)", i, 1.2)
            + cpu_phase_rows("(b) measuring, no peak hold; bare: 1 field", q, 1.3)
            + cpu_phase_rows("(c) measuring, peak hold; bare: 3 fields", p, 1.3))
    rows.append(Row("CPU", "   (c) per reading (M, PP, PM), µs", f"{per_tick_us(p.app):.0f}",
                    f"bare per tick {per_tick_us(p.bare):.0f}", "(reported)"))
    ch = r.checks
    idle_max = max(i.app, i.bare)
    rows += [
        Row("CPU",
            f"(d) inside the 50 ms waits of {ch.waits} checks (mute unit), painting the "
            "busy set included, ms/min",
            f"{ch.whole_rate:.1f}", f"idle {i.app:.1f}",
            "(reported: painting the busy set is the window's work, not the wait's)"),
        Row("CPU", "   the same, 25 to 45 ms into each wait (the busy set painted)",
            f"{ch.steady_rate:.2f}", f"idle {i.app:.2f}", "≤ idle window",
            verdict(ch.steady_rate <= idle_max)),
        Row("CPU", "   X server during the waits, ms/min", f"{ch.x_rate:.1f}", "",
            "(reported)", ""),
        Row("CPU", "   whole check loop incl. message boxes, ms/min",
            f"{ch.loop_rate:.1f}", "", "(reported)", ""),
    ]
    return rows


def kvt3ctl_goal_rows(name, unit, floor):
    """The turnaround and cadence goals of one unit recorded by kvt3ctl,
    against the paced floor over the same span."""
    ta, fa = unit.turnaround.all(), floor.turnaround.all()
    c, fc = unit.cadence or Cadence(), floor.cadence or Cadence()
    lim, devlim = 1.5 * fa.median, fc.p99dev + 0.5
    return [
        Row("kvt3ctl", f"{name}: turnaround median (µs), n={ta.n}", "",
            f"paced floor {fa.median:.1f}", f"≤ 1.5× paced floor ({lim:.1f})",
            verdict(ta.median <= lim), f"{ta.median:.1f} ({ta.median / fa.median:.2f}×)"),
        Row("kvt3ctl", f"{name}: cadence p99 deviation (ms), {c.ticks} ticks", "",
            f"paced floor {fc.p99dev:.3f}", f"≤ paced floor + 0.5 ({devlim:.3f})",
            verdict(c.p99dev <= devlim), f"{c.p99dev:.3f}"),
    ]


def kvt3ctl_rows(r):
    """kvt3ctl's goals, one unit and several at once, each beside the paced
    floor taken over the same seconds; CPU per reading."""
    rows = []
    cl = r.cli
    if cl:
        c, fc = cl.unit.cadence or Cadence(), cl.floor.cadence or Cadence()
        rows += kvt3ctl_goal_rows("one unit", cl.unit, cl.floor)
        rows += [
            Row("kvt3ctl", "   one unit: turnaround p99 / max (µs)", "",
                f"paced floor {cl.floor.turnaround.all().p99:.1f} / "
                f"{cl.floor.turnaround.all().max:.1f}", "(detail)", "",
                f"{cl.unit.turnaround.all().p99:.1f} / {cl.unit.turnaround.all().max:.1f}"),
            Row("kvt3ctl", "   one unit: median interval / worst deviation / drift (ms)", "",
                f"paced floor {fc.median:.3f} / {fc.maxdev:.3f} / {fc.drift:+.3f}", "(detail)",
                "", f"{c.median:.3f} / {c.maxdev:.3f} / {c.drift:+.3f}"),
            Row("kvt3ctl", "one unit: CPU per reading (M, PP, PM), µs", "",
                "", "(reported)", "",
                f"{per_tick_us(cl.cpu):.0f} ({cl.cpu:.2f} ms/min)"),
        ]
    cu = r.cli_units
    if cu and cu.missing:
        rows.append(Row("kvt3ctl", "several units at once", "", "", "(not measured)", "MISS",
                        cu.missing))
    elif cu:
        n = len(cu.units)
        fa, fc = cu.floor.turnaround.all(), cu.floor.cadence or Cadence()
        medians = [u.turnaround.all().median for u in cu.units]
        devs = [(u.cadence or Cadence()).p99dev for u in cu.units]
        worst_ta, worst_dev = worst_of(medians), worst_of(devs)
        lim, devlim = 1.5 * fa.median, fc.p99dev + 0.5

        def worst(w, fmt):
            if not w:
                return "none"
            i, hi, lo = w
            return f"{fmt.format(hi)} ({cu.ports[i]}); all {fmt.format(lo)} to {fmt.format(hi)}"

        spans = summarize(cu.spans)
        rows += [
            Row("kvt3ctl", f"{n} units: turnaround median (µs), worst unit", "",
                f"paced floor {fa.median:.1f}", f"each ≤ 1.5× paced floor ({lim:.1f})",
                verdict(worst_ta is not None and worst_ta[1] <= lim),
                worst(worst_ta, "{:.1f}")),
            Row("kvt3ctl", f"{n} units: cadence p99 deviation (ms), worst unit", "",
                f"paced floor {fc.p99dev:.3f}", f"each ≤ paced floor + 0.5 ({devlim:.3f})",
                verdict(worst_dev is not None and worst_dev[1] <= devlim),
                worst(worst_dev, "{:.3f}")),
            Row("kvt3ctl", f"   {n} units: first to last unit's M in a tick, median / p99 (ms), "
                f"{spans['n']} ticks", "", "", "(detail: one tick's exchanges at once, or one "
                "after the other)", "", f"{spans['median']:.3f} / {spans['p99']:.3f}"),
            Row("kvt3ctl", f"{n} units: CPU per tick (M, PP, PM of each unit), µs", "", "",
                "(reported)", "",
                f"{per_tick_us(cu.cpu):.0f}, per unit {per_tick_us(cu.cpu) / max(1, n):.0f} "
                f"({cu.cpu:.2f} ms/min)"),
        ]
    return rows


def mqtt_rows(r):
    """kvt3ctl with --mqtt: reply to delivery, and cadence and CPU beside the
    same recording without it."""
    mq = r.mqtt
    if not mq:
        return []
    if mq.missing:
        return [Row("MQTT", "kvt3ctl record --mqtt", "", "", "(not measured)", "MISS",
                    mq.missing)]
    d = mq.delivery
    c, fc = mq.unit.cadence or Cadence(), mq.floor.cadence or Cadence()
    devlim = fc.p99dev + 0.5
    rows = [
        Row("MQTT", f"unit's reply to the subscriber's delivery, median / p99 / max (ms), "
            f"{d['n']} readings", "", "", "(reported)", "",
            f"{d['median']:.2f} / {d['p99']:.2f} / {d['max']:.2f}"),
        Row("MQTT", "deliveries that did not carry their reading, in order", "", "",
            "none", verdict(mq.mismatched == 0 and d["n"] > 0), f"{mq.mismatched}"),
        Row("MQTT", f"with --mqtt: cadence p99 deviation (ms), {c.ticks} ticks", "",
            f"paced floor {fc.p99dev:.3f}" + (
                f"; without --mqtt {r.cli.unit.cadence.p99dev:.3f}"
                if r.cli and r.cli.unit.cadence else ""),
            f"≤ paced floor + 0.5 ({devlim:.3f})", verdict(c.p99dev <= devlim),
            f"{c.p99dev:.3f}"),
    ]
    without = f"without --mqtt {per_tick_us(r.cli.cpu):.0f}" if r.cli else ""
    rows.append(Row("MQTT", "with --mqtt: CPU per reading (M, PP, PM, one publish), µs", "",
                    without, "(reported)", "",
                    f"{per_tick_us(mq.cpu):.0f} ({mq.cpu:.2f} ms/min)"))
    return rows


def wait_cost_rows(r):
    cg = r.callgrind
    if not cg or cg.total is None:
        return [Row("Wait cost", "callgrind", "not measured", "", "", "MISS")]
    n = max(1, cg.checks)
    own = (cg.total - cg.dispatched - cg.send) / n
    return [
        Row("Wait cost", f"callgrind Ir of an exchange, per 50 ms wait ({cg.checks} checks)",
            f"{cg.total / n:,.0f}", "", "(reported)", ""),
        Row("Wait cost", "   before the wait: the purge, the command written, the read started",
            f"{cg.send / n:,.0f}", "", "(reported)", ""),
        Row("Wait cost", "   handlers the wait dispatched: painting the busy set",
            f"{cg.paint / n:,.0f}", "", "(reported)", ""),
        Row("Wait cost", "   handlers the wait dispatched: X events (pointer, focus)",
            f"{cg.window_events / n:,.0f}", "", "(reported)", ""),
        Row("Wait cost", "   the wait itself: set-up, loop passes, poll, timer, tear-down",
            f"{own:,.0f}", "", "a few thousand (< 20,000)", verdict(own < 20000)),
        Row("Wait cost", "   event-loop passes per wait", f"{cg.iterations / n:.1f}",
            "", "no spinning (< 20)", verdict(cg.iterations / n < 20)),
    ]


def startup_rows(r):
    """r: StartupResults."""
    a, b, cc = r.demo, r.bare, r.cutecom

    def spread(x):
        return f"{x.min:.0f} / {x.median:.0f} / {x.max:.0f}"

    def goal_row(figure, ours, bare, pairs, beside_extra=""):
        return Row("Start-up", figure, spread(ours), f"bare {spread(bare)}{beside_extra}",
                   f"≤ {STARTUP_GOAL:.2f}× bare, the median of the blocks' ratios "
                   f"({pairs.median:.2f})", verdict(pairs.median <= STARTUP_GOAL))

    def pair_rows(pairs):
        rows = []
        if pairs.repeat_ratios is not None:
            n = len(pairs.repeat_ratios)
            rows.append(Row("Start-up", f"   ratio in each of {n} repeats (block k in repeat "
                            f"k mod {n}, each the median of its blocks)",
                            " / ".join(f"{x:.2f}" for x in pairs.repeat_ratios), "",
                            f"within ±{100 * STARTUP_STEADY:.0f} % of their median "
                            f"(spread ±{100 * pairs.repeat_spread:.1f} %)",
                            verdict(pairs.repeat_spread <= STARTUP_STEADY)))
        rows.append(Row("Start-up", f"   ratio in each of {len(pairs.ratios)} blocks of two "
                        "pairs, in the order taken",
                        " / ".join(f"{x:.2f}" for x in pairs.ratios), "",
                        f"(detail: the central 80 % within ±{100 * pairs.spread:.1f} % of their "
                        "median)"))
        return rows

    def cpu_row(moment, cpu, wall):
        if not cpu or all(math.isnan(x) for x in cpu.ratios):
            return []
        return [Row("Start-up", f"   CPU used by {moment}, ratio in each block",
                    " / ".join(f"{x:.2f}" for x in cpu.ratios),
                    f"median {cpu.median:.2f} (wall time {wall.median:.2f}), "
                    f"spread ±{100 * cpu.spread:.1f} %",
                    "(detail: wall time far above CPU is waiting for the machine, not work)")]

    rows = [goal_row("to MapNotify, min / median / max (ms)", a.map, b.map, r.map_pairs),
            *pair_rows(r.map_pairs)] + cpu_row("MapNotify", r.cpu_map_pairs, r.map_pairs)
    if cc:
        rows.append(Row("Start-up", "   beside CuteCom (ms)", f"{a.map.median:.0f}",
                        f"CuteCom {spread(cc.map)}",
                        "< CuteCom", verdict(a.map.median < cc.map.median)))
    rows += [
        goal_row("to the window fully drawn, min / median / max (ms)", a.draw, b.draw,
                 r.draw_pairs, f", CuteCom {cc.draw.median:.0f}" if cc else ""),
        *pair_rows(r.draw_pairs),
    ] + cpu_row("the window fully drawn", r.cpu_draw_pairs, r.draw_pairs) + [
        Row("Start-up", "peak RSS, median (MiB)", f"{a.hwm.median:.1f}",
            f"bare {b.hwm.median:.1f}" + (f", CuteCom {cc.hwm.median:.1f}" if cc else ""),
            f"≤ 1.1× bare ({1.1 * b.hwm.median:.1f})",
            verdict(a.hwm.median <= 1.1 * b.hwm.median)),
    ]
    return rows


def rows_of(R):
    """(group, figure, program, kvt3ctl, beside, goal, verdict) of each row."""
    if startup_only(R):
        return [row.cells() for row in startup_rows(StartupResults.from_dict(R["startup"]))]
    if recorder_only(R):
        return [row.cells() for row in recorder_rows(R)]
    r = Results.from_dict(R)
    rows = (turnaround_rows(r) + cadence_rows(r) + cpu_rows(r) + kvt3ctl_rows(r) + mqtt_rows(r)
            + wait_cost_rows(r) + startup_rows(r.startup))
    return [row.cells() for row in rows]


def recorder_only(R):
    """Whether R holds kvt3ctl's phases alone (bench/run --only recorder)."""
    return bool(R.get("recorder_only"))


def recorder_rows(R):
    """kvt3ctl's rows of a run of its phases alone."""
    r = types.SimpleNamespace(cli=Cli.from_dict(R.get("cli")),
                              cli_units=CliUnits.from_dict(R.get("cli_units")),
                              mqtt=Mqtt.from_dict(R.get("mqtt")))
    return kvt3ctl_rows(r) + mqtt_rows(r)


def startup_only(R):
    """Whether R holds the start-up series alone (bench/run --only startup)."""
    return "startup" in R and "floor" not in R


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
    wanted = (WAIT_FUNCTION.rstrip("*)"), "g_main_context_dispatch'2",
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


def startup_method(R, config):
    """How the start-up series is taken, for the report."""
    series = ("once the copy under callgrind is up (it takes seconds of a whole core to "
              "start)" if not startup_only(R) else
              "with nothing else of the bench running (`--only startup`)")
    return ("- Start-up: `map_watch` selects SubstructureNotify on the root window, notes the "
            "time, forks and execs the program, and times its first top-level window's "
            "MapNotify and the moment the DAMAGE extension reports the whole window drawn; at "
            "each of the two it also reads the CPU the program's threads have used so far "
            "(`/proc/PID/task/*/schedstat`), and "
            f"{config.settle_ms} ms later VmHWM from `/proc/PID/status`. "
            "One untimed run of each program comes first; it lists the files each one "
            f"maps ({R['startup'].get('warmed_files', 0)} in all), and before every pair "
            "the pages of them no longer in the page cache (`mincore()`) are read again "
            f"({R['startup'].get('rewarmed_pages', 0)} pages in this series), so that both "
            "start on a page cache warmed alike and a library the machine has meanwhile "
            "dropped counts against neither, without sweeping the CPU's caches before one "
            f"of them only. Then {pair_count(config.startup_runs)} pairs: the program and "
            "the bare window one right after the other, the one first and the other first "
            "in turn, then CuteCom once for every four pairs; each run with a fresh HOME, "
            "XDG_CONFIG_HOME and XDG_RUNTIME_DIR (on tmpfs, as a desktop session's is) and "
            "the session bus address a session has there (nothing listens, so that neither "
            "forks to autolaunch a bus), on an X server of their own, and only once the "
            "server has destroyed the window of the run before, "
            f"{series}. A program started right after the other one finds warm caches "
            "(measured: whichever goes second is the faster by 5 to 10 %), so ratios are "
            "taken over blocks of two pairs, A B then B A, in which each program is once "
            "first and once second: a block's ratio is the program's times summed over the "
            "bare window's. The goal "
            f"(≤ {STARTUP_GOAL:.2f}×) is on the blocks' median. As the CPU ratios are, the "
            "blocks are also taken as three repeats interleaved (block k in repeat k mod 3), "
            "each repeat's ratio the median of its blocks', and whether the three agree "
            f"within ±{100 * STARTUP_STEADY:.0f} % of their median says whether the machine "
            "held still: repeats that agree on a high median are the program, repeats far "
            "apart are the machine. Each block's ratio is given too, with the spread of the "
            "central 80 % (10th to 90th percentile): it follows the host's speed from one "
            "second to the next, in the CPU each program used as much as in the wall time. "
            "The same ratios of the CPU used by each moment are detail: where the wall "
            "time's ratio is well above the CPU's, the difference was spent waiting for a "
            "busy machine, not working.")


def measured_line(R, how, nice):
    """When, how long and on what a run was measured, and the load around it."""
    return (f"Measured {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')} by `{how}` in "
            f"{R['elapsed']:.0f} s on {machine()}; load average before "
            f"{R['load_before'][0]:.2f}, after {R['load_after'][0]:.2f}"
            + (f"; everything measured ran at nice {nice}" if nice else "") + ".")


def startup_report(R, config, nice):
    """results of bench/run --only startup: the start-up rows and their method."""
    out = ["# KVT3_Demo start-up", ""]
    out.append(measured_line(R, "bench/run --only startup", nice))
    out.append("")
    out.append("| Group | Figure | KVT3_Demo | Beside | Goal | |")
    out.append("|---|---|---|---|---|---|")
    for r in rows_of(R):
        cells = [str(x).replace("|", "\\|") for x in r[:3] + r[4:]]
        if cells[1].startswith("   "):
            cells[1] = cells[1].replace("   ", "· ", 1)
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    out.append(startup_method(R, config))
    return "\n".join(out) + "\n"


def recorder_report(R, config, nice):
    """results of bench/run --only recorder: kvt3ctl's rows."""
    out = ["# kvt3ctl record", ""]
    out.append(measured_line(R, "bench/run --only recorder", nice))
    out.append("")
    out.append(f"kvt3ctl's phases alone, with nothing of the window running: `kvt3ctl record "
               f"--peak` of one simulated unit for {config.cli_s:.0f} s, then of "
               f"{config.cli_units} at once, then of one with `--mqtt`, each beside the paced "
               "floor's client over the same seconds, taken as in a whole run (bench/README.md).")
    out.append("")
    out.append("| Group | Figure | kvt3ctl | Floor | Goal | |")
    out.append("|---|---|---|---|---|---|")
    for r in rows_of(R):
        group, figure, _, ctl, beside, goal, result = (str(x).replace("|", "\\|") for x in r)
        if figure.startswith("   "):
            figure = figure.replace("   ", "· ", 1)
        out.append("| " + " | ".join((group, figure, ctl, beside, goal, result)) + " |")
    return "\n".join(out) + "\n"


def report(R, config, nice, pictures=()):
    """results.md; config is the command line, nice the niceness applied,
    pictures the (file name, caption) of each picture drawn beside it."""
    rows = rows_of(R)
    out = ["# KVT3_Demo benchmark results", ""]
    out.append(measured_line(R, "bench/run", nice))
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
               "series, read once a second and taken over the calm seconds as below (the "
               "plain totals are detail). (c) the program measuring with peak hold beside the "
               f"bare window updating three fields, over the {config.cadence_s:.0f} s of the "
               "cadence. (b) then, after "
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
               f"folder) against the same simulated unit for {config.cli_s:.0f} s; then one "
               f"kvt3ctl recording {config.cli_units} simulated units at once (`record --peak "
               f"--port COM3 … --port COM{2 + config.cli_units}`), each unit a process of its "
               f"own with its own log, for {config.cli_s:.0f} s. Each is started half a period "
               "away from "
               "the paced floor's ticks, whose client runs on beside both, so that every goal "
               "of kvt3ctl compares it with the paced floor over the very same seconds. Each "
               "unit's turnaround and cadence are taken from its log as the window's are; for "
               "several units the goal holds for each of them, and the worst unit is given with "
               "the range of all. The first-to-last figure is, for each tick, the time from the "
               "first unit's \"M\" to the last unit's: near nothing when the exchanges of a "
               "tick run at once, several exchanges' time when they run one after the other. "
               "CPU per reading is kvt3ctl's schedstat over the same seconds, over the 5 ticks "
               "a second.")
    out.append("- MQTT: then `kvt3ctl record --peak --mqtt mqtt://127.0.0.1:PORT/kvt3bench` "
               f"against the same unit for {config.cli_s:.0f} s, started as above, publishing "
               "to a Mosquitto broker of the bench's own on loopback (anonymous, no "
               "persistence), with `mosquitto_sub -q 1 -F '%U %p'` subscribed to every "
               "reading before kvt3ctl starts. The n-th reading delivered belongs to the n-th "
               "tick in the unit's log, and its value must be that tick's reply; the delay is "
               "from the moment the unit sent the tick's last reply (its log, CLOCK_MONOTONIC) "
               "to the moment the subscriber was delivered the reading (its CLOCK_REALTIME "
               "stamp, less the offset between the two clocks read at the start). Cadence and "
               "CPU are taken as for kvt3ctl without --mqtt, and set beside those.")
    out.append("- Wait cost: a third copy under `valgrind --tool=callgrind --collect-atstart=no "
               f"--toggle-collect={WAIT_FUNCTION}` (only instructions of the exchanges "
               "count: the command sent and the wait for its reply in a nested event loop) "
               "runs one connection check against a mute unit to warm up, has "
               "its counters zeroed (`callgrind_control --zero`), runs "
               f"{config.callgrind_checks} more and quits; each check stops after its first "
               "50 ms wait. The call tree splits that cost into sending the command "
               "(`Kvt3Line::startExchange`: the purge, the write, the timed read started), "
               "what the nested event loop dispatched (painting the busy set, X events) and "
               "the wait's own work (its set-up, the loop's passes and polls, the deadline "
               "timer, the tear-down).")
    out.append(startup_method(R, config))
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
