"""The pictures linked from results.md, drawn with Debian's python3-matplotlib.

Without matplotlib the bench still measures and writes its table; the
pictures are then left out and a line says so.
"""

import os

from .processes import log
from .statistics import summarize

TURNAROUND_PNG = "results-turnaround.png"
CPU_PNG = "results-cpu.png"


def _ecdf(ax, values, label, **style):
    v = sorted(values)
    if not v:
        return
    n = len(v)
    ax.step(v, [(i + 1) / n for i in range(n)], where="post", label=f"{label} (n={n})", **style)


def turnaround_figure(R, plt):
    """Turnaround and tick interval, each beside its floor's, as distributions."""
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(11, 4.2))
    ta, fp = R["turnaround"], R["floor_paced"]
    prog = ta["M>PP"] + ta["PP>PM"]
    floor = fp["M>PP"] + fp["PP>PM"]
    _ecdf(ax1, prog, "KVT3_Demo", color="tab:blue")
    _ecdf(ax1, floor, "paced floor", color="tab:gray", linestyle="--")
    cli = R.get("cli")
    if cli:
        _ecdf(ax1, cli["turnaround"]["M>PP"] + cli["turnaround"]["PP>PM"], "kvt3ctl",
              color="tab:orange")
    if prog and floor:
        lim = 1.5 * summarize(floor)["median"]
        ax1.axvline(lim, color="tab:red", linewidth=0.8, label=f"goal: median ≤ {lim:.0f} µs")
    ax1.set_xscale("log")
    ax1.set_xlabel("reply out → next command in (µs, log scale)")
    ax1.set_ylabel("share of turnarounds at or below")
    ax1.set_title("Turnaround")
    ax1.legend(fontsize=8, loc="lower right")
    ax1.grid(True, which="both", alpha=0.3)

    def deviations(c):
        return [i - 200.0 for i in c["intervals"]] if c else []

    _ecdf(ax2, deviations(R["cadence"]), "KVT3_Demo", color="tab:blue")
    _ecdf(ax2, deviations(R.get("cadence_floor")), "paced floor", color="tab:gray",
          linestyle="--")
    if cli and cli.get("cadence"):
        _ecdf(ax2, deviations(cli["cadence"]), "kvt3ctl", color="tab:orange")
    ax2.set_xlabel("tick interval − 200 ms (ms)")
    ax2.set_title("Tick interval")
    ax2.legend(fontsize=8, loc="lower right")
    ax2.grid(True, alpha=0.3)
    fig.tight_layout()
    return fig


def cpu_figure(R, plt):
    """CPU per minute of the program, the bare window and the peer, with each
    repeat as a dot."""
    phases = [("(a) idle", R["idle"]), ("(b) measuring", R["plain"]),
              ("(c) peak hold", R["peak"])]
    who = [("KVT3_Demo", "app", "app_repeats", "tab:blue"),
           ("bare window", "bare", "bare_repeats", "tab:gray"),
           ("CuteCom (idle)", "peer", None, "tab:green")]
    fig, ax = plt.subplots(figsize=(8, 4.2))
    width = 0.25
    for k, (name, key, reps, colour) in enumerate(who):
        xs, ys = [], []
        for j, (_, m) in enumerate(phases):
            if key in m:
                xs.append(j + (k - 1) * width)
                ys.append(m[key])
                if reps and reps in m:
                    ax.plot([j + (k - 1) * width] * len(m[reps]), m[reps], "k.", markersize=4)
        if xs:
            ax.bar(xs, ys, width, label=name, color=colour)
    cli = R.get("cli")
    if cli:
        ax.bar([2 + 2 * width], [cli["cpu"]], width, label="kvt3ctl", color="tab:orange")
    for j, (_, m) in enumerate(phases):
        if "ratio" in m and m["bare"] > 0:
            ax.annotate(f"{m['ratio']:.2f}×", (j - width, m["app"]), textcoords="offset points",
                        xytext=(0, 7), ha="center", fontsize=8)
    ax.set_xticks(range(len(phases)))
    ax.set_xticklabels([p for p, _ in phases])
    ax.set_ylabel("CPU (ms per minute)")
    ax.set_title("CPU per minute (dots: the three repeats; label: ratio to the bare window)")
    ax.legend(fontsize=8)
    ax.grid(True, axis="y", alpha=0.3)
    fig.tight_layout()
    return fig


def draw(R, folder):
    """Writes the pictures into folder; returns (file name, caption) of each."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("no matplotlib (python3-matplotlib): no pictures")
        return []
    out = []
    pictures = ((TURNAROUND_PNG, "Turnaround and tick interval beside the floor",
                 turnaround_figure),
                (CPU_PNG, "CPU per minute: program, bare window, peer", cpu_figure))
    for name, caption, make in pictures:
        # A picture that cannot be drawn costs the picture, not the run.
        try:
            fig = make(R, plt)
            try:
                fig.savefig(os.path.join(folder, name), dpi=100)
            finally:
                plt.close(fig)
        except (OSError, ValueError, KeyError, TypeError) as e:
            log(f"no picture {name}: {e}")
            continue
        out.append((name, caption))
    return out
