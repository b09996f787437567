"""Figures from raw measurements: no clocks, no files, no processes.

Everything here takes the numbers it works on as arguments, so that it can be
tested on fixed data.
"""

import bisect
import json
import math
import re
import statistics

PERIOD_MS = 200.0  # the program's polling period
PERIOD_NS = int(PERIOD_MS * 1e6)


def pct(sorted_values, q):
    """Nearest-rank percentile of an already sorted list: the smallest value
    with at least q % of the values at or below it."""
    if not sorted_values:
        return float("nan")
    # q * n / 100 can come out a hair above a whole number, which ceil()
    # would take up a rank.
    rank = math.ceil(q * len(sorted_values) / 100.0 - 1e-9)
    return sorted_values[max(0, min(len(sorted_values) - 1, rank - 1))]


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
    """Unit's last reply byte out -> program's next command in, within a tick.

    events are (ns, 'RX'|'TX', text) from the unit's log; the result is in
    microseconds.
    """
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


def cadence(ticks, period_ms=PERIOD_MS, ends=5):
    """Intervals between ticks (ns) against the period, in milliseconds.

    Drift is the last tick's time minus the first's minus the period times
    the intervals between them. Each end is taken as the median of `ends`
    ticks (each tick's time against the first one's plus whole periods), so
    that one tick the machine happened to wake late at the very end does not
    read as the whole schedule having slid; drift_ends is the same from the
    first and last tick alone."""
    intervals = [(b - a) / 1e6 for a, b in zip(ticks, ticks[1:])]
    dev = sorted(abs(i - period_ms) for i in intervals)
    late = [(t - ticks[0]) / 1e6 - period_ms * i for i, t in enumerate(ticks)]
    k = max(1, min(ends, len(ticks) // 2))
    drift = statistics.median(late[-k:]) - statistics.median(late[:k])
    return {
        "ticks": len(ticks),
        "span_s": (ticks[-1] - ticks[0]) / 1e9,
        "median": statistics.median(intervals),
        "p99dev": pct(dev, 99),
        "maxdev": dev[-1],
        "drift": drift,
        "drift_ends": late[-1],
        "intervals": intervals,
    }


def cpu_per_minute(c0, c1, wall_s):
    """CPU milliseconds per minute of wall time, from cumulative CPU ns."""
    return [((b - a) / 1e6) * 60.0 / wall_s for a, b in zip(c0, c1)]


def busy_share(b0, b1):
    """Share of all CPUs in use between two (busy, total) jiffy readings."""
    return (b1[0] - b0[0]) / max(1, b1[1] - b0[1])


def repeat_medians(repeats, count):
    """Median over the repeats of each of count processes' CPU figures."""
    return [statistics.median(r[i] for r in repeats) for i in range(count)]


def calm_seconds(rates, factor=1.3, allowance=60.0):
    """Which of one process's one-second rates (ms per minute) are calm: at
    most factor times its least seconds (the tenth percentile, so that one
    short second does not set the bar), plus allowance, so that a process
    that is nearly idle keeps its odd busy second. Bursts of the host's work
    only ever add CPU, and may last longer than the calm between them."""
    if not rates:
        return []
    bar = factor * pct(sorted(rates), 10) + allowance
    return [x <= bar for x in rates]


def calm_means(per_second, count, together=()):
    """Each of count processes' mean over its calm one-second rates, and how
    many seconds that was.

    per_second holds one list of rates a second. Bursts reach each process on
    its own, so each is judged by its own seconds; the processes in together,
    which are to be compared, count only the seconds calm for all of them,
    so that they are compared over the same seconds."""
    calm = [calm_seconds([r[i] for r in per_second]) for i in range(count)]
    joint = [all(calm[i][k] for i in together) for k in range(len(per_second))]
    means, counts = [], []
    for i in range(count):
        use = joint if i in together else calm[i]
        rates = [r[i] for r, ok in zip(per_second, use) if ok]
        means.append(statistics.fmean(rates) if rates else float("nan"))
        counts.append(len(rates))
    return means, counts


def mean_rates(per_second, count):
    """Each of count processes' mean over one-second rates (nan without any)."""
    if not per_second:
        return [float("nan")] * count
    return [statistics.fmean(r[i] for r in per_second) for i in range(count)]


def repeat_ratios(repeats, i, j):
    """Process i's CPU over process j's, in each repeat (nan where j used none)."""
    return [r[i] / r[j] if r[j] > 0 else float("nan") for r in repeats]


def spread(values):
    """The largest distance of a value from the median, as a share of the median."""
    v = [x for x in values if not math.isnan(x)]
    if not v:
        return float("nan")
    m = statistics.median(v)
    if m == 0:
        return 0.0 if all(x == 0 for x in v) else float("inf")
    return max(abs(x / m - 1.0) for x in v)


def per_tick_us(ms_per_minute, period_ms=PERIOD_MS):
    """CPU microseconds per tick from CPU milliseconds per minute."""
    return ms_per_minute * 1000.0 / (60_000.0 / period_ms)


def free_phases(occupied_ns, count, period_ns=PERIOD_NS, step_ns=5_000_000):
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


def next_at_phase(now_ns, phase_ns, margin_ms=30.0, period_ns=PERIOD_NS):
    """The first moment at least margin_ms after now_ns whose phase is phase_ns."""
    t = now_ns + int(margin_ms * 1e6)
    return t + (phase_ns - t) % period_ns


def parse_samples(lines):
    """cpu_sampler's rows: time ns, then cumulative CPU ns of each process."""
    rows = []
    for line in lines:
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


def wait_starts(log_lines):
    """When each wait that got no reply began (ns, CLOCK_MONOTONIC), from the
    program's serial log written with QT_MESSAGE_PATTERN="%{time boot}
    %{message}": the line at the end of such a wait gives that moment to the
    millisecond and how long the wait took."""
    starts = []
    for line in log_lines:
        m = re.match(r"\s*(\d+)\.(\d{3}) no reply of \d+ bytes after (\d+) us", line)
        if m:
            end_ms = int(m.group(1)) * 1000 + int(m.group(2))
            starts.append(end_ms * 1_000_000 - int(m.group(3)) * 1000)
    return starts


def check_waits(rows, starts, t0, t1, checks):
    """CPU of the checking copy during its 50 ms waits, from 1 kHz samples.

    rows are cpu_sampler's (column 1 the program, 2 its X server), starts
    when each wait began, t0 and t1 the span of the check loop.
    """
    probes = [t for t in starts if t0 <= t <= t1]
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


def paced_floor(text):
    """pty_floor --paced output: turnarounds in microseconds, ticks in ns."""
    pf = {"M>PP": [], "PP>PM": [], "M": []}
    for line in text.splitlines():
        k, v = line.split()
        pf[k].append(int(v) / 1e3 if k != "M" else int(v))
    return pf


def ticks(events, t_from=0, t_to=float("inf")):
    """When the unit's log has each "M" arrive within [t_from, t_to] (ns)."""
    return [t for t, kind, text in events
            if kind == "RX" and text == "M" and t_from <= t <= t_to]


def unit_floor(events, t_from=0, t_to=float("inf")):
    """The paced floor against a simulated unit, from that unit's log: its
    turnarounds (microseconds) and the ns of each "M", as paced_floor gives
    them for the pty pair."""
    ta = turnarounds(events, t_from, t_to)
    return {"M>PP": ta["M>PP"], "PP>PM": ta["PP>PM"], "M": ticks(events, t_from, t_to)}


def unit_figures(events, t_from=0, t_to=float("inf")):
    """One unit's turnarounds (microseconds) and cadence (milliseconds, None
    with fewer than three ticks) over a span, from that unit's log."""
    ta = turnarounds(events, t_from, t_to)
    tk = ticks(events, t_from, t_to)
    return {"turnaround": ta, "cadence": cadence(tk) if len(tk) > 2 else None}


def worst_of(values):
    """(index of the largest value, the largest, the smallest), ignoring nan;
    None when there is no number at all."""
    v = [(x, i) for i, x in enumerate(values) if not math.isnan(x)]
    if not v:
        return None
    hi, lo = max(v), min(v)
    return hi[1], hi[0], lo[0]


def tick_spans(ticks_by_unit, period_ns=PERIOD_NS):
    """For each tick in which every unit got its "M", the time from the first
    unit's to the last unit's (milliseconds): how far apart one schedule's
    exchanges with several units go out. The ticks are those of the first
    unit; each other unit's "M" belongs to the tick it is within half a
    period of."""
    if not ticks_by_unit or not ticks_by_unit[0]:
        return []
    half = period_ns // 2
    others = [sorted(t) for t in ticks_by_unit[1:]]
    spans = []
    for t in ticks_by_unit[0]:
        near = [t]
        for ts in others:
            i = bisect.bisect_left(ts, t - half)
            if i < len(ts) and ts[i] < t + half:
                near.append(ts[i])
            else:
                break
        if len(near) == len(ticks_by_unit):
            spans.append((max(near) - min(near)) / 1e6)
    return spans


def map_watch_fields(text):
    """map_watch's key=value output as numbers."""
    return {k: float(v) for k, v in (kv.split("=") for kv in text.split())}


def drawn_ms(run):
    """When the window was fully drawn, or first drawn when map_watch could
    not tell the whole of it."""
    return run["full_ms"] if run["full_ms"] >= 0 else run["draw_ms"]


def startup_summary(runs):
    """Start-up figures of one program from its map_watch runs."""
    return {
        "map": summarize([r["map_ms"] for r in runs]),
        "draw": summarize([drawn_ms(r) for r in runs]),
        "hwm": summarize([r["hwm_kib"] / 1024.0 for r in runs]),
    }


def central_spread(values, share=80):
    """The largest distance from the median of the central share % of the
    values (for 80: the 10th and the 90th percentile), as a share of the
    median: one run the machine disturbed does not make a series of twenty
    unsteady, a series that wanders does."""
    v = sorted(x for x in values if not math.isnan(x))
    if not v:
        return float("nan")
    m = statistics.median(v)
    tail = (100 - share) / 2.0
    return spread([pct(v, tail) if tail > 0 else v[0], pct(v, 100 - tail), m])


def cpu_ms(run, key):
    """The CPU the program had used by a moment map_watch saw, or NaN where it
    did not see that moment (or an older map_watch gave no CPU)."""
    v = run.get(key, -1.0)
    return v if v >= 0 else float("nan")


def pair_count(runs):
    """Pairs come in blocks of two (startup_pairs): runs rounded up to an
    even number."""
    return runs + runs % 2


def startup_pairs(program_runs, bare_runs, per_block=2, repeats=3):
    """The program's start-up over the bare window's, block by block: a block
    is per_block pairs in a row, its ratio the program's time summed over the
    block over the bare window's. The runs of a pair follow each other, so
    that whatever the machine does meanwhile reaches both; the pairs of a
    block alternate which goes first, and a program started right after the
    other one finds caches the other has warmed, so that only a block's ratio
    holds each program once first and once second. The same for the CPU each
    had used by then: a wall-time ratio well above the CPU ratio is time spent
    waiting for a busy machine, not work the program does. A block with a
    moment not seen in one of its runs has no ratio (NaN).

    As the CPU figures are, the blocks are also taken as repeats interleaved
    (block k belongs to repeat k mod repeats), each repeat's ratio the median
    of its blocks': whether the figure holds from one repeat to the next says
    whether the machine held still while it was taken. The blocks' own spread
    is the machine's from one second to the next, in the CPU each program
    used as much as in the wall time, and is detail."""
    def ratios(key):
        out = []
        pairs = list(zip(program_runs, bare_runs))
        for i in range(0, len(pairs), per_block):
            x = sum(key(a) for a, _ in pairs[i:i + per_block])
            y = [key(b) for _, b in pairs[i:i + per_block]]
            seen = all(v > 0 for v in y) and not math.isnan(x)
            out.append(x / sum(y) if seen else float("nan"))
        return out
    out = {}
    for name, key in (("map", lambda r: r["map_ms"]), ("draw", drawn_ms),
                      ("cpu_map", lambda r: cpu_ms(r, "cpu_map_ms")),
                      ("cpu_draw", lambda r: cpu_ms(r, "cpu_full_ms"))):
        r = ratios(key)
        valid = [x for x in r if not math.isnan(x)]
        by_repeat = [[x for x in r[k::repeats] if not math.isnan(x)] for k in range(repeats)]
        repeat_ratios = [statistics.median(v) if v else float("nan") for v in by_repeat]
        out[name] = {"ratios": r,
                     "median": statistics.median(valid) if valid else float("nan"),
                     "spread": central_spread(r),
                     "repeat_ratios": repeat_ratios,
                     "repeat_spread": spread(repeat_ratios)}
    return out


# The function callgrind collects inside (--toggle-collect): one exchange on
# the line, its command sent and its reply waited for in a nested event loop.
# The closing parenthesis keeps the compiler's "[clone .cold]" part out, which
# would toggle collection off again.
WAIT_FUNCTION = "Kvt3Line::exchangeNow(*)"


def callgrind_costs(annotate, checks):
    """Instructions inside the waits, split by what the nested loop ran.

    annotate is callgrind_annotate --tree=calling --inclusive=yes output.
    Collection is on only inside WAIT_FUNCTION, so the program total is the
    cost of the waits. The nested event loop shows up
    with callgrind's recursion mark ('2); what g_main_context_dispatch'2
    dispatched (event handlers: painting, window-system events, timers) is
    split from the loop's own work (set-up, prepare, check, poll, tear-down);
    sending the command and starting the timed read (Kvt3Line::startExchange)
    is split off as well, since it is no part of the wait.
    """
    out = {"checks": checks, "total": None, "dispatched": 0, "paint": 0, "window_events": 0,
           "send": 0, "iterations": 0, "annotate": annotate}
    cost = r"\s*([\d,]+)(?: \([^)]*\))?\s+"
    current = None
    for line in annotate.splitlines():
        m = re.match(cost + r"PROGRAM TOTALS", line)
        if m:
            out["total"] = int(m.group(1).replace(",", ""))
            continue
        m = re.match(cost + r"\*\s+(.*)$", line)
        if m:
            current = m.group(2)
            v = int(m.group(1).replace(",", ""))
            if (":g_main_context_dispatch'2 " in current
                    or current.endswith(":g_main_context_dispatch'2")):
                out["dispatched"] = max(out["dispatched"], v)
            if ":Kvt3Line::startExchange(" in current:
                out["send"] = max(out["send"], v)
            if ":QWidgetPrivate::syncBackingStore()" in current:
                out["paint"] += v
            if ":QWindowSystemInterface::sendWindowSystemEvents(" in current and "'2" in current:
                out["window_events"] = max(out["window_events"], v)
            continue
        m = re.match(cost + r">\s+(.*)\((\d+)x\)", line)
        if m and current:
            callee = m.group(2)
            if (":g_main_context_iteration'2" in callee
                    and ":QEventDispatcherGlib::processEvents" in current):
                out["iterations"] += int(m.group(3))
    return out


def tick_replies(events, t_from=0):
    """For each tick from t_from on (an "M" the unit received), the value the
    unit sent back for it and when the tick's last reply left the unit (ns):
    the moment the reading was complete."""
    out = []
    in_tick = False
    for t, kind, text in events:
        if t < t_from:
            continue
        if kind == "RX":
            in_tick = text in ("M", "PP", "PM") and (text == "M" or in_tick)
            if text == "M":
                out.append([None, None])
        elif kind == "TX" and in_tick and out:
            if out[-1][0] is None:
                out[-1][0] = text
            out[-1][1] = t
    return [(value, t) for value, t in out if t is not None]


def deliveries(replies, delivered, offset_ns):
    """Pairs the readings a subscriber was delivered (unix ns, JSON payload),
    in order, with the ticks whose replies they carry (tick_replies()).
    offset_ns: CLOCK_REALTIME - CLOCK_MONOTONIC. Returns the latencies (ms)
    from the tick's last reply to the delivery, and how many deliveries did
    not carry their tick's value (a duplicate, a loss or a misalignment); the
    tick the recorder was stopped in may go unpublished."""
    latencies, mismatched = [], 0
    for (reply, t_reply), (t_unix, payload) in zip(replies, delivered):
        try:
            value = json.loads(payload).get("value", "")
        except (ValueError, AttributeError):
            value = None
        if not value or value not in reply:
            mismatched += 1
            continue
        latencies.append((t_unix - offset_ns - t_reply) / 1e6)
    missing = len(replies) - len(delivered)
    mismatched += -missing if missing < 0 else max(0, missing - 1)
    return latencies, mismatched
