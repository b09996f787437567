"""The report's rows from fixed results.

In bench/: python3 -m unittest discover -s tests -t .
"""

import types
import unittest

from kvt3bench import report
from kvt3bench import statistics as stats


def spread(median):
    return {"n": 5, "min": median - 1, "median": median, "p99": median + 1, "max": median + 2}


def cadence(median=200.0):
    return {"ticks": 300, "span_s": 60.0, "median": median, "p99dev": 0.2, "maxdev": 0.4,
            "drift": 0.1, "drift_ends": 0.3, "intervals": []}


def cpu(app, bare, repeated=True):
    d = {"app": app, "xa": 1.0, "bare": bare, "xb": 1.0,
         "ratio": app / bare if bare else float("nan")}
    if repeated:
        d.update(ratios=[1.0, 1.1, 1.2], spread=0.09, busy=[0.1, 0.2, 0.3],
                 calm=[(20, 30), (21, 30), (22, 30)], total_ratios=[1.0, 1.0, 1.0])
    return d


def pairs(ratios, spread=0.05, repeats=None):
    d = {"ratios": ratios, "median": ratios[len(ratios) // 2], "spread": spread}
    if repeats is not None:
        d.update(repeat_ratios=repeats, repeat_spread=stats.spread(repeats))
    return d


def results():
    return {
        "floor": spread(50), "floor_paced": {"M>PP": [100.0] * 3, "PP>PM": [120.0] * 3, "M": []},
        "turnaround": {"M>PP": [130.0] * 3, "PP>PM": [140.0] * 3}, "cadence": cadence(),
        "cadence_floor": cadence(), "idle": cpu(0.001, 0.002, repeated=False),
        "plain": cpu(10.0, 9.0), "peak": cpu(20.0, 10.0),
        "checks": {"checks": 10, "waits": 10, "whole_rate": 30.0, "steady_rate": 0.5,
                   "x_rate": 2.0, "loop_rate": 40.0},
        "startup": startup_series(),
    }


def startup_series():
    startup = {"map": spread(100), "draw": spread(120), "hwm": spread(40)}
    return {"KVT3_Demo": startup, "bare window": startup,
            "pairs": {"map": pairs([1.0, 1.05, 1.1]), "draw": pairs([1.0, 1.05, 1.1]),
                      "cpu_map": pairs([1.0, 1.02, 1.04]), "cpu_draw": pairs([1.0, 1.01, 1.02])},
            "warmed_files": 150}


def config():
    return types.SimpleNamespace(settle_ms=60, startup_runs=3)


def row(rows, group, figure):
    return next(r for r in rows if r[0] == group and r[1].startswith(figure))


class Rows(unittest.TestCase):
    def test_verdicts(self):
        rows = report.rows_of(results())
        self.assertEqual(row(rows, "Turnaround", "median")[6], "PASS")  # 135 <= 1.5 * 110
        self.assertEqual(row(rows, "Cadence", "median interval")[6], "PASS")
        self.assertEqual(row(rows, "CPU", "(b)")[6], "PASS")  # 1.11 <= 1.3
        self.assertEqual(row(rows, "CPU", "(c)")[6], "MISS")  # 2.0 > 1.3
        self.assertEqual(row(rows, "Start-up", "to MapNotify")[6], "PASS")

    def test_idle_goes_by_the_calm_seconds(self):
        R = results()
        # A burst of the host's in the plain totals; the calm seconds are nil.
        R["idle"] = dict(cpu(0.0, 0.0, repeated=False), calm=[(90, 95)],
                         totals=[5.4, 0.0, 4.1, 0.0, 7.5, 0.0])
        rows = report.rows_of(R)
        self.assertEqual(row(rows, "CPU", "(a)")[6], "PASS")
        totals = row(rows, "CPU",
                     "   the plain totals (calm seconds, fewest of any process: 90 of 95)")
        self.assertEqual(totals[2], "5.40")
        self.assertIn("bare 4.10; CuteCom (idle) 7.50", totals[4])

    def test_startup_goes_by_the_pairs(self):
        R = results()
        # The medians of the runs would pass; the pairs' ratios do not.
        R["startup"]["pairs"]["map"] = pairs([1.1, 1.2, 1.3], spread=0.2,
                                             repeats=[1.0, 1.2, 1.4])
        rows = report.rows_of(R)
        self.assertEqual(row(rows, "Start-up", "to MapNotify")[6], "MISS")
        each = row(rows, "Start-up", "   ratio in each of 3 blocks of two pairs")
        self.assertEqual(each[2], "1.10 / 1.20 / 1.30")
        self.assertIn("detail", each[5])
        repeats = row(rows, "Start-up", "   ratio in each of 3 repeats")
        self.assertEqual(repeats[2], "1.00 / 1.20 / 1.40")
        self.assertEqual(repeats[6], "MISS")  # 17 % from their median: the machine
        self.assertEqual(row(rows, "Start-up", "to the window fully drawn")[6], "PASS")

    def test_startup_repeats_that_agree_pass_beside_wide_blocks(self):
        R = results()
        R["startup"]["pairs"]["map"] = pairs([0.8, 1.0, 1.2, 1.0, 1.0, 1.01], spread=0.2,
                                             repeats=[1.0, 1.0, 1.01])
        rows = report.rows_of(R)
        self.assertEqual(row(rows, "Start-up", "   ratio in each of 3 repeats")[6], "PASS")

    def test_startup_goal_is_a_tenth_over_the_bare_window(self):
        for median, expected in ((1.10, "PASS"), (1.11, "MISS"), (1.14, "MISS")):
            with self.subTest(median):
                R = results()
                R["startup"]["pairs"]["draw"] = pairs([1.0, median, 1.2])
                r = row(report.rows_of(R), "Start-up", "to the window fully drawn")
                self.assertIn("≤ 1.10× bare", r[5])
                self.assertEqual(r[6], expected)

    def test_startup_cpu_beside_the_wall_time(self):
        rows = report.rows_of(results())
        cpu = row(rows, "Start-up", "   CPU used by MapNotify")
        self.assertEqual(cpu[2], "1.00 / 1.02 / 1.04")
        self.assertIn("median 1.02 (wall time 1.05)", cpu[4])
        self.assertEqual(cpu[6], "")  # detail
        self.assertTrue(row(rows, "Start-up", "   CPU used by the window fully drawn"))

    def test_startup_without_cpu_figures(self):
        # An older map_watch gave no CPU: the rows are left out.
        R = results()
        nan = float("nan")
        R["startup"]["pairs"]["cpu_map"] = pairs([nan, nan, nan])
        del R["startup"]["pairs"]["cpu_draw"]
        rows = report.rows_of(R)
        self.assertFalse(any("CPU used by" in r[1] for r in rows))
        self.assertEqual(row(rows, "Start-up", "to MapNotify")[6], "PASS")

    def test_startup_alone(self):
        R = {"tmp": "/tmp/x", "startup": startup_series(), "elapsed": 42.0,
             "load_before": (0.5, 0.5, 0.5), "load_after": (0.6, 0.6, 0.6)}
        rows = report.rows_of(R)
        self.assertTrue(rows)
        self.assertTrue(all(r[0] == "Start-up" for r in rows))
        self.assertEqual(row(rows, "Start-up", "to MapNotify")[6], "PASS")
        text = report.startup_report(R, config(), 0)
        self.assertIn("`--only startup`", text)
        self.assertIn("| Start-up | to MapNotify", text)
        self.assertIn("150 in all", text)
        self.assertNotIn("Turnaround", text)
        self.assertIn("to MapNotify", report.console_table(R))

    def test_recorder_alone(self):
        R = {"tmp": "/tmp/x", "recorder_only": True, "cli": one_unit(140.0, 0.6),
             "cli_units": {"ports": ["COM3", "COM4"], "cpu": 24.0,
                           "units": [unit(140.0, 0.2), unit(170.0, 0.3)],
                           "spans": [0.5, 0.7], "floor": unit(100.0, 0.2)},
             "mqtt": {"missing": "this kvt3ctl has no --mqtt"}, "elapsed": 42.0,
             "load_before": (0.5, 0.5, 0.5), "load_after": (0.6, 0.6, 0.6)}
        rows = report.rows_of(R)
        self.assertEqual({r[0] for r in rows}, {"kvt3ctl", "MQTT"})
        self.assertEqual(row(rows, "kvt3ctl", "one unit: turnaround median")[6], "PASS")
        self.assertEqual(row(rows, "kvt3ctl", "2 units: turnaround median")[6], "MISS")
        text = report.recorder_report(R, types.SimpleNamespace(cli_s=60.0, cli_units=2), 0)
        self.assertIn("`bench/run --only recorder`", text)
        self.assertIn("| kvt3ctl | one unit: turnaround median (µs), n=", text)
        self.assertIn("| kvt3ctl | · one unit: turnaround p99", text)
        self.assertNotIn("Start-up", text)
        self.assertIn("2 units: cadence p99", report.console_table(R))

    def test_nothing_at_all_is_no_ratio(self):
        idle = row(report.rows_of(results()), "CPU", "(a)")
        self.assertIn("both nil", idle[5])
        self.assertEqual(idle[6], "PASS")

    def test_parts_not_measured(self):
        rows = report.rows_of(results())
        waits = row(rows, "Wait cost", "callgrind")
        self.assertEqual(waits[2:], ("not measured", "", "", "", "MISS"))
        self.assertFalse(any(r[1].startswith("   beside CuteCom") for r in rows))
        self.assertFalse(any(r[3] for r in rows))  # no kvt3ctl column

    def test_wait_cost_without_the_send(self):
        R = results()
        R["callgrind"] = {"checks": 2, "total": 100_000, "dispatched": 60_000, "paint": 50_000,
                          "window_events": 10_000, "send": 10_000, "iterations": 16}
        rows = report.rows_of(R)
        self.assertEqual(row(rows, "Wait cost", "callgrind")[2], "50,000")
        self.assertEqual(row(rows, "Wait cost", "   before the wait")[2], "5,000")
        own = row(rows, "Wait cost", "   the wait itself")
        self.assertEqual((own[2], own[6]), ("15,000", "PASS"))  # (100 - 60 - 10) / 2
        self.assertEqual(row(rows, "Wait cost", "   event-loop passes")[6], "PASS")

    def test_kvt3ctl_goals_beside_the_floor_of_their_own_seconds(self):
        # (the unit's turnaround, its cadence p99 deviation, the verdicts)
        data = {"both met": (140.0, 0.6, "PASS", "PASS"),
                "turnaround over 1.5x": (160.0, 0.6, "MISS", "PASS"),
                "cadence over floor + 0.5": (140.0, 0.8, "PASS", "MISS")}
        for name, (ta, dev, ta_verdict, dev_verdict) in data.items():
            with self.subTest(name):
                R = results()
                R["cli"] = one_unit(ta, dev)
                rows = report.rows_of(R)
                self.assertEqual(row(rows, "kvt3ctl", "one unit: turnaround median")[6],
                                 ta_verdict)
                self.assertEqual(row(rows, "kvt3ctl", "one unit: cadence p99")[6], dev_verdict)
                self.assertEqual(row(rows, "kvt3ctl", "one unit: CPU per reading")[3],
                                 "20 (6.00 ms/min)")
                # The window's rows keep to the window.
                self.assertEqual(row(rows, "Turnaround", "median")[3], "")

    def test_several_units_go_by_the_worst(self):
        R = results()
        R["cli_units"] = {"ports": ["COM3", "COM4", "COM5"], "cpu": 24.0,
                          "units": [unit(140.0, 0.2), unit(170.0, 0.3), unit(120.0, 0.9)],
                          "spans": [0.5, 0.7, 0.9], "floor": unit(100.0, 0.2)}
        rows = report.rows_of(R)
        ta = row(rows, "kvt3ctl", "3 units: turnaround median")
        self.assertEqual(ta[3], "170.0 (COM4); all 120.0 to 170.0")
        self.assertEqual(ta[6], "MISS")  # 170 > 150
        dev = row(rows, "kvt3ctl", "3 units: cadence p99")
        self.assertEqual(dev[3], "0.900 (COM5); all 0.200 to 0.900")
        self.assertEqual(dev[6], "MISS")  # 0.9 > 0.7
        self.assertEqual(row(rows, "kvt3ctl", "3 units: CPU per tick")[3],
                         "80, per unit 27 (24.00 ms/min)")

    def test_several_units_not_measured(self):
        R = results()
        R["cli_units"] = {"missing": "COM4 never read with peak hold"}
        r = row(report.rows_of(R), "kvt3ctl", "several units")
        self.assertEqual((r[3], r[6]), ("COM4 never read with peak hold", "MISS"))

    def test_mqtt_beside_the_same_recording_without_it(self):
        R = results()
        R["cli"] = one_unit(140.0, 0.6)
        R["mqtt"] = dict(unit(150.0, 0.9), cpu=9.0, floor=unit(100.0, 0.2), mismatched=0,
                         delivery={"n": 300, "min": 0.5, "median": 1.2, "p99": 3.4, "max": 7.0})
        rows = report.rows_of(R)
        self.assertEqual(row(rows, "MQTT", "unit's reply to the subscriber's")[3],
                         "1.20 / 3.40 / 7.00")
        self.assertEqual(row(rows, "MQTT", "deliveries that did not")[6], "PASS")
        dev = row(rows, "MQTT", "with --mqtt: cadence p99")
        self.assertEqual(dev[6], "MISS")  # 0.9 > 0.2 + 0.5
        self.assertIn("without --mqtt 0.600", dev[4])
        self.assertEqual(row(rows, "MQTT", "with --mqtt: CPU per reading")[3], "30 (9.00 ms/min)")

    def test_mqtt_deliveries_out_of_step_miss(self):
        R = results()
        R["mqtt"] = dict(unit(150.0, 0.2), cpu=9.0, floor=unit(100.0, 0.2), mismatched=2,
                         delivery={"n": 298, "min": 0.5, "median": 1.2, "p99": 3.4, "max": 7.0})
        self.assertEqual(row(report.rows_of(R), "MQTT", "deliveries that did not")[6], "MISS")

    def test_mqtt_not_measured(self):
        R = results()
        R["mqtt"] = {"missing": "this kvt3ctl has no --mqtt"}
        r = row(report.rows_of(R), "MQTT", "kvt3ctl record --mqtt")
        self.assertEqual((r[3], r[6]), ("this kvt3ctl has no --mqtt", "MISS"))


def unit(turnaround, p99dev):
    c = cadence()
    c["p99dev"] = p99dev
    return {"turnaround": {"M>PP": [turnaround] * 3, "PP>PM": [turnaround] * 3}, "cadence": c}


def one_unit(turnaround, p99dev):
    """kvt3ctl with one unit beside a floor of 100 µs and 0.2 ms."""
    return dict(unit(turnaround, p99dev), cpu=6.0, floor=unit(100.0, 0.2))


if __name__ == "__main__":
    unittest.main()
