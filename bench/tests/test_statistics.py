"""The bench's arithmetic on fixed data.

In bench/: python3 -m unittest discover -s tests -t .
"""

import fnmatch
import math
import unittest

from kvt3bench import statistics as st

MS = 1_000_000  # ns


class Percentiles(unittest.TestCase):
    def test_nearest_rank(self):
        values = list(range(1, 101))
        self.assertEqual(st.pct(values, 99), 99)
        self.assertEqual(st.pct(values, 50), 50)
        self.assertEqual(st.pct(values, 100), 100)
        self.assertEqual(st.pct(values, 0), 1)

    def test_few_values(self):
        self.assertEqual(st.pct([7], 99), 7)
        self.assertEqual(st.pct([1, 2, 3], 99), 3)

    def test_empty_is_nan(self):
        self.assertTrue(math.isnan(st.pct([], 50)))

    def test_summary(self):
        s = st.summarize([5, 1, 3, 2, 4])
        self.assertEqual(s, {"n": 5, "min": 1, "median": 3, "p99": 5, "max": 5})

    def test_summary_of_nothing(self):
        s = st.summarize([])
        self.assertEqual(s["n"], 0)
        self.assertTrue(all(math.isnan(s[k]) for k in ("min", "median", "p99", "max")))


class Turnarounds(unittest.TestCase):
    def test_reply_to_next_command(self):
        events = [
            (1000, "RX", "M"), (5000, "TX", "+0001.00"),
            (7000, "RX", "PP"), (9000, "TX", "+0002.00"),
            (12000, "RX", "PM"), (14000, "TX", "-0001.00"),
        ]
        self.assertEqual(st.turnarounds(events, 0, 20000), {"M>PP": [2.0], "PP>PM": [3.0]})

    def test_outside_the_span_and_other_commands(self):
        events = [
            (1000, "RX", "M"), (2000, "TX", "x"), (4000, "RX", "PP"),  # before the span
            (10000, "RX", "F?"), (11000, "TX", "x"), (12000, "RX", "PP"),  # not after M
            (20000, "RX", "M"), (21000, "RX", "PP"),  # no reply in between
        ]
        self.assertEqual(st.turnarounds(events, 5000, 30000), {"M>PP": [], "PP>PM": []})


class Cadence(unittest.TestCase):
    def test_regular_ticks(self):
        ticks = [i * 200 * MS for i in range(11)]
        c = st.cadence(ticks)
        self.assertEqual(c["ticks"], 11)
        self.assertEqual(c["span_s"], 2.0)
        self.assertEqual(c["median"], 200.0)
        self.assertEqual(c["p99dev"], 0.0)
        self.assertEqual(c["maxdev"], 0.0)
        self.assertEqual(c["drift"], 0.0)

    def test_drift_is_the_schedule_sliding_not_one_late_end(self):
        late_end = [i * 200 * MS for i in range(20)] + [20 * 200 * MS + 3 * MS]
        c = st.cadence(late_end)
        self.assertEqual(c["drift"], 0.0)
        self.assertAlmostEqual(c["drift_ends"], 3.0)
        # 0.25 ms longer a period: 19 periods more between the two ends' medians.
        sliding = [i * (200 * MS + MS // 4) for i in range(30)]
        self.assertAlmostEqual(st.cadence(sliding)["drift"], 0.25 * 25)
        self.assertAlmostEqual(st.cadence(sliding)["drift_ends"], 0.25 * 29)

    def test_one_late_tick(self):
        ticks = [0, 200 * MS, 403 * MS, 600 * MS, 800 * MS]
        c = st.cadence(ticks)
        self.assertEqual(c["intervals"], [200.0, 203.0, 197.0, 200.0])
        self.assertEqual(c["maxdev"], 3.0)
        self.assertEqual(c["drift"], 0.0)
        self.assertEqual(c["median"], 200.0)

    def test_drift(self):
        c = st.cadence([0, 201 * MS, 402 * MS])
        self.assertAlmostEqual(c["drift"], 2.0)
        self.assertEqual(c["median"], 201.0)


class Cpu(unittest.TestCase):
    def test_per_minute(self):
        # 30 ms of CPU in 2 s is 900 ms per minute.
        self.assertEqual(st.cpu_per_minute([0, 100], [30 * MS, 100], 2.0), [900.0, 0.0])

    def test_busy_share(self):
        self.assertEqual(st.busy_share((100, 1000), (150, 1200)), 0.25)
        self.assertEqual(st.busy_share((5, 5), (5, 5)), 0.0)

    def test_repeats(self):
        repeats = [[10.0, 5.0], [100.0, 5.0], [12.0, 6.0]]
        self.assertEqual(st.repeat_medians(repeats, 2), [12.0, 5.0])
        self.assertEqual(st.repeat_ratios(repeats, 0, 1), [2.0, 20.0, 2.0])

    def test_ratio_of_an_idle_repeat_is_nan(self):
        r = st.repeat_ratios([[1.0, 0.0], [3.0, 2.0]], 0, 1)
        self.assertTrue(math.isnan(r[0]))
        self.assertEqual(r[1], 1.5)

    def test_spread(self):
        # Median 1.0; 1.1 is 10 % above it, 0.95 5 % below.
        self.assertAlmostEqual(st.spread([1.0, 1.1, 0.95]), 0.1)
        self.assertEqual(st.spread([2.0, 2.0, 2.0]), 0.0)
        self.assertAlmostEqual(st.spread([1.0, float("nan"), 1.5]), 0.2)
        self.assertTrue(math.isnan(st.spread([float("nan")])))
        self.assertEqual(st.spread([0.0, 0.0]), 0.0)
        self.assertEqual(st.spread([0.0, 0.0, 1.0]), float("inf"))

    def test_per_tick(self):
        # 300 ticks a minute: 600 ms a minute is 2 ms a tick.
        self.assertEqual(st.per_tick_us(600.0), 2000.0)


class Phases(unittest.TestCase):
    def test_opposite_phase(self):
        self.assertEqual(st.free_phases([0], 1), [100 * MS])

    def test_spread_out(self):
        self.assertEqual(st.free_phases([0], 3), [100 * MS, 50 * MS, 150 * MS])

    def test_occupied_taken_mod_period(self):
        self.assertEqual(st.free_phases([10 ** 12 + 20 * MS], 1), [120 * MS])

    def test_next_at_phase(self):
        t = st.next_at_phase(1000 * MS, 50 * MS, margin_ms=30.0)
        self.assertEqual(t, 1050 * MS)
        t = st.next_at_phase(1030 * MS, 50 * MS, margin_ms=30.0)
        self.assertEqual(t, 1250 * MS)
        self.assertEqual(st.next_at_phase(1020 * MS, 50 * MS, margin_ms=30.0), 1050 * MS)


class Samples(unittest.TestCase):
    # A blank line and a row without figures, as a sampler cut off at exit leaves.
    rows = st.parse_samples(["0 0 0\n", "\n", "10 100 1000\n", "20 300 1000\n", "30\n"])

    def test_parse(self):
        self.assertEqual(self.rows, [[0, 0, 0], [10, 100, 1000], [20, 300, 1000]])

    def test_interp(self):
        self.assertEqual(st.interp(self.rows, 1, 5), 50)
        self.assertEqual(st.interp(self.rows, 1, 15), 200)
        self.assertEqual(st.interp(self.rows, 1, 20), 300)
        self.assertEqual(st.interp(self.rows, 1, -5), 0)
        self.assertEqual(st.interp(self.rows, 1, 99), 300)
        self.assertEqual(st.interp(self.rows, 2, 15), 1000)

    def test_check_waits(self):
        # The program uses 1 ms of CPU per 10 ms (6 s a minute), its X
        # server nothing, from 0 to 1 s; two waits inside that.
        rows = [[t * MS, t * MS // 10, 0] for t in range(0, 1001, 10)]
        w = st.check_waits(rows, [100 * MS, 500 * MS, 2000 * MS], 0, 1000 * MS, 2)
        self.assertEqual(w["checks"], 2)
        self.assertEqual(w["waits"], 2)
        self.assertAlmostEqual(w["whole_rate"], 6000.0)
        self.assertAlmostEqual(w["steady_rate"], 6000.0)
        self.assertAlmostEqual(w["x_rate"], 0.0)
        self.assertAlmostEqual(w["per_wait_us"], 5000.0)
        self.assertAlmostEqual(w["loop_rate"], 6000.0)


class WaitStarts(unittest.TestCase):
    def test_from_the_lines_that_end_a_wait(self):
        log = ["  9511.570 TX ?\n",
               "  9511.621 no reply of 3 bytes after 50104 us (0 queued)\n",
               "KVT3_Demo: something else\n",
               "12000.005 no reply of 9 bytes after 100250 us (2 queued)\n"]
        self.assertEqual(st.wait_starts(log),
                         [9511_621_000_000 - 50_104_000, 12000_005_000_000 - 100_250_000])


class CalmMeans(unittest.TestCase):
    def test_each_process_leaves_out_its_own_bursts(self):
        # Process 0 bursts in two seconds, process 1 in another; the X-like
        # process 2 never does.
        seconds = [[300.0, 400.0, 80.0]] * 5 + [[310.0, 390.0, 82.0]]
        seconds += [[1500.0, 410.0, 80.0], [900.0, 400.0, 80.0], [300.0, 1200.0, 80.0]]
        means, counts = st.calm_means(seconds, 3)
        self.assertEqual(counts, [7, 8, 9])
        self.assertAlmostEqual(means[0], 2110.0 / 7)
        self.assertAlmostEqual(means[1], 3200.0 / 8)
        self.assertAlmostEqual(means[2], 722.0 / 9)

    def test_processes_compared_share_their_calm_seconds(self):
        # 0 and 1 are compared; 0 bursts in one second, 1 in another, and
        # 2 keeps all its own.
        seconds = [[300.0, 400.0, 80.0]] * 4 + [[1500.0, 420.0, 80.0], [310.0, 1200.0, 90.0]]
        means, counts = st.calm_means(seconds, 3, together=(0, 1))
        self.assertEqual(counts, [4, 4, 6])
        self.assertEqual(means[:2], [300.0, 400.0])
        self.assertAlmostEqual(means[2], 490.0 / 6)

    def test_bursts_may_outnumber_the_calm_seconds(self):
        seconds = [[300.0], [320.0], [280.0]] + [[1100.0], [900.0], [1500.0], [800.0]] * 2
        means, counts = st.calm_means(seconds, 1)
        self.assertEqual(counts, [3])
        self.assertAlmostEqual(means[0], 300.0)

    def test_a_nearly_idle_process_keeps_its_odd_busy_second(self):
        means, counts = st.calm_means([[0.0]] * 9 + [[30.0]], 1)
        self.assertEqual(counts, [10])
        self.assertAlmostEqual(means[0], 3.0)

    def test_no_seconds_give_no_figure(self):
        means, counts = st.calm_means([], 2)
        self.assertTrue(all(math.isnan(m) for m in means))
        self.assertEqual(counts, [0, 0])


class SeveralUnits(unittest.TestCase):
    def test_unit_figures_from_one_log(self):
        ev = []
        for k in range(4):
            t = k * 200 * MS
            ev += [(t, "RX", "M"), (t + 100_000, "TX", "+1"), (t + 180_000, "RX", "PP"),
                   (t + 300_000, "TX", "+2"), (t + 350_000, "RX", "PM")]
        u = st.unit_figures(ev, 0, 10**12)
        self.assertEqual(u["turnaround"], {"M>PP": [80.0] * 4, "PP>PM": [50.0] * 4})
        self.assertEqual(u["cadence"]["ticks"], 4)
        self.assertAlmostEqual(u["cadence"]["median"], 200.0)
        self.assertIsNone(st.unit_figures(ev, 0, 300 * MS)["cadence"])  # two ticks only

    def test_worst_and_range(self):
        self.assertEqual(st.worst_of([3.0, 7.5, float("nan"), 1.0]), (1, 7.5, 1.0))
        self.assertIsNone(st.worst_of([float("nan")]))
        self.assertIsNone(st.worst_of([]))

    def test_tick_spans_first_to_last_unit(self):
        a = [0, 200 * MS, 400 * MS]
        b = [1 * MS, 203 * MS, 401 * MS]
        c = [2 * MS, 201 * MS, 405 * MS]
        self.assertEqual(st.tick_spans([a, b, c]), [2.0, 3.0, 5.0])

    def test_tick_spans_leave_out_ticks_a_unit_missed(self):
        a = [0, 200 * MS, 400 * MS]
        b = [1 * MS, 402 * MS]  # nothing near 200 ms
        self.assertEqual(st.tick_spans([a, b]), [1.0, 2.0])
        self.assertEqual(st.tick_spans([[]]), [])


class Parsers(unittest.TestCase):
    def test_paced_floor(self):
        pf = st.paced_floor("M 1000\nM>PP 2500\nPP>PM 3000\nM 201000\n")
        self.assertEqual(pf, {"M>PP": [2.5], "PP>PM": [3.0], "M": [1000, 201000]})

    def test_unit_floor_takes_the_unit_log_like_the_program(self):
        ev = [(1000, "RX", "M"), (2000, "TX", "+0001.00"), (4500, "RX", "PP"),
              (5000, "TX", "+0001.00"), (8000, "RX", "PM"), (9000, "TX", "+0001.00"),
              (201000, "RX", "M")]
        pf = st.unit_floor(ev)
        self.assertEqual(pf, {"M>PP": [2.5], "PP>PM": [3.0], "M": [1000, 201000]})

    def test_map_watch(self):
        m = st.map_watch_fields("map_ms=120.5 draw_ms=130 full_ms=-1 hwm_kib=2048\n")
        self.assertEqual(m, {"map_ms": 120.5, "draw_ms": 130.0, "full_ms": -1.0,
                             "hwm_kib": 2048.0})

    def test_startup_summary_falls_back_to_first_draw(self):
        runs = [{"map_ms": 100.0, "draw_ms": 110.0, "full_ms": 120.0, "hwm_kib": 1024.0},
                {"map_ms": 90.0, "draw_ms": 95.0, "full_ms": -1.0, "hwm_kib": 3072.0}]
        s = st.startup_summary(runs)
        self.assertEqual(s["map"]["min"], 90.0)
        self.assertEqual(s["draw"]["min"], 95.0)
        self.assertEqual(s["draw"]["max"], 120.0)
        self.assertEqual(s["hwm"]["median"], 2.0)

    def test_central_spread_leaves_out_the_outer_tenths(self):
        # Twenty ratios around 1.0: the lowest one and the two highest, far
        # off, do not count.
        values = [1.0] * 8 + [0.5, 0.95, 1.05, 1.5, 1.6] + [1.0] * 7
        self.assertAlmostEqual(st.central_spread(values), 0.05)
        self.assertAlmostEqual(st.central_spread(values, share=100), 0.6)
        self.assertTrue(math.isnan(st.central_spread([])))

    def test_startup_pairs_are_taken_run_by_run(self):
        def run(map_ms, full_ms, draw_ms=None):
            return {"map_ms": map_ms, "full_ms": full_ms,
                    "draw_ms": full_ms if draw_ms is None else draw_ms, "hwm_kib": 1.0}
        program = [run(110.0, 120.0), run(90.0, -1.0, 99.0), run(100.0, 100.0)]
        bare = [run(100.0, 100.0), run(100.0, 90.0), run(0.0, 100.0)]
        p = st.startup_pairs(program, bare, per_block=1)
        self.assertAlmostEqual(p["map"]["ratios"][0], 1.1)
        self.assertAlmostEqual(p["map"]["ratios"][1], 0.9)
        self.assertTrue(math.isnan(p["map"]["ratios"][2]))
        self.assertAlmostEqual(p["map"]["median"], 1.0)
        # The first draw stands in where the full one was not seen.
        self.assertEqual(p["draw"]["ratios"], [1.2, 1.1, 1.0])
        self.assertAlmostEqual(p["draw"]["median"], 1.1)
        self.assertAlmostEqual(p["draw"]["spread"], 0.1 / 1.1)

    def test_startup_blocks_hold_each_program_first_and_second(self):
        def run(map_ms):
            return {"map_ms": map_ms, "full_ms": map_ms + 10.0, "draw_ms": map_ms + 5.0,
                    "hwm_kib": 1.0, "cpu_map_ms": -1.0, "cpu_full_ms": -1.0}
        # Whichever goes first takes 10 ms more; the program 5 ms more than
        # the bare window's 100. Pair by pair that reads 1.15 and 0.95 in turn;
        # a block of two, 220 / 210.
        program = [run(115.0), run(105.0), run(115.0), run(105.0), run(105.0)]
        bare = [run(100.0), run(110.0), run(100.0), run(110.0), run(100.0)]
        p = st.startup_pairs(program, bare)
        self.assertEqual(len(p["map"]["ratios"]), 3)
        self.assertAlmostEqual(p["map"]["ratios"][0], 220.0 / 210.0)
        self.assertAlmostEqual(p["map"]["ratios"][1], 220.0 / 210.0)
        self.assertAlmostEqual(p["map"]["ratios"][2], 1.05)  # a last pair on its own
        self.assertAlmostEqual(p["draw"]["ratios"][0], 240.0 / 230.0)
        self.assertTrue(math.isnan(p["cpu_map"]["median"]))
        pairs = st.startup_pairs(program, bare, per_block=1)["map"]["ratios"]
        self.assertAlmostEqual(pairs[0], 1.15)
        self.assertAlmostEqual(pairs[1], 105.0 / 110.0)

    def test_startup_blocks_as_interleaved_repeats(self):
        def run(map_ms):
            return {"map_ms": map_ms, "full_ms": map_ms, "draw_ms": map_ms, "hwm_kib": 1.0}
        # Seven blocks of one pair: block k goes to repeat k mod 3, each
        # repeat's ratio the median of its blocks'; a block without a ratio
        # leaves its repeat's others.
        ratios = [1.0, 1.2, 0.9, 1.1, 1.3, 0.9, 1.05]
        program = [run(100.0 * x) for x in ratios[:5]] + [run(90.0), run(105.0)]
        bare = [run(100.0)] * 5 + [run(0.0), run(100.0)]
        p = st.startup_pairs(program, bare, per_block=1)["map"]
        self.assertEqual(len(p["repeat_ratios"]), 3)
        self.assertAlmostEqual(p["repeat_ratios"][0], 1.05)  # 1.0, 1.1, 1.05
        self.assertAlmostEqual(p["repeat_ratios"][1], 1.25)  # 1.2, 1.3
        self.assertAlmostEqual(p["repeat_ratios"][2], 0.9)  # 0.9 (the other has none)
        self.assertAlmostEqual(p["repeat_spread"], 0.2 / 1.05)
        # A series that wanders from repeat to repeat.
        program = [run(100.0 * x) for x in [1.0, 1.1, 0.9] * 4]
        wandering = st.startup_pairs(program, [run(100.0)] * 12, per_block=1)["map"]
        self.assertAlmostEqual(wandering["repeat_spread"], 0.1)

    def test_startup_pairs_of_cpu(self):
        def run(cpu_map, cpu_full):
            return {"map_ms": 100.0, "full_ms": 110.0, "draw_ms": 105.0, "hwm_kib": 1.0,
                    "cpu_map_ms": cpu_map, "cpu_full_ms": cpu_full}
        program = [run(52.0, 60.0), run(50.0, -1.0), run(48.0, 55.0)]
        bare = [run(50.0, 50.0), run(50.0, 50.0), run(-1.0, 50.0)]
        p = st.startup_pairs(program, bare, per_block=1)
        self.assertAlmostEqual(p["cpu_map"]["ratios"][0], 1.04)
        self.assertAlmostEqual(p["cpu_map"]["ratios"][1], 1.0)
        self.assertTrue(math.isnan(p["cpu_map"]["ratios"][2]))  # not seen for the bare one
        self.assertAlmostEqual(p["cpu_map"]["median"], 1.02)
        self.assertTrue(math.isnan(p["cpu_draw"]["ratios"][1]))  # not seen for the program
        self.assertAlmostEqual(p["cpu_draw"]["median"], 1.15)
        # map_watch without CPU figures: no ratio at all.
        old = [{"map_ms": 100.0, "full_ms": 110.0, "draw_ms": 105.0, "hwm_kib": 1.0}]
        self.assertTrue(math.isnan(st.startup_pairs(old, old)["cpu_map"]["median"]))

    def test_callgrind(self):
        text = "\n".join([
            "1,000,000 (100.0%)  PROGRAM TOTALS",
            "",
            "600,000 (60.0%)  *  ???:Kvt3Line::exchangeNow(Kvt3Line::Request const&) [KVT3_Demo]",
            "",
            "7,000 (0.7%)  >  kvt3_line.cpp:Kvt3Line::startExchange(Kvt3Line::Request const&) (1x)",
            "",
            "7,000 (0.7%)  *  kvt3_line.cpp:Kvt3Line::startExchange(Kvt3Line::Request const&) [x]",
            "96 (0.0%)  *  qarraydata.h:Kvt3Line::startExchange(Kvt3Line::Request const&)",
            "",
            "400,000 (40.0%)  <  ???:QEventDispatcherGlib::processEvents(x)'2 (4x) [libQt6Core]",
            "300,000 (30.0%)  *  ???:g_main_context_dispatch'2 [libglib]",
            "",
            "250,000 (25.0%)  *  ???:QWidgetPrivate::syncBackingStore() [libQt6Widgets]",
            "",
            "50,000 (5.0%)  *  ???:QWindowSystemInterface::sendWindowSystemEvents(f)'2 [libQt6Gui]",
            "",
            "500,000 (50.0%)  *  ???:QEventDispatcherGlib::processEvents(f)'2 [libQt6Core]",
            "90,000 (9.0%)  >  ???:g_main_context_iteration'2 (12x) [libglib]",
        ])
        cg = st.callgrind_costs(text, 3)
        self.assertEqual(cg["checks"], 3)
        self.assertEqual(cg["total"], 1_000_000)
        self.assertEqual(cg["dispatched"], 300_000)
        self.assertEqual(cg["paint"], 250_000)
        self.assertEqual(cg["window_events"], 50_000)
        self.assertEqual(cg["iterations"], 12)
        self.assertEqual(cg["send"], 7_000)
        self.assertIs(cg["annotate"], text)

    def test_wait_function_glob(self):
        # callgrind matches --toggle-collect with * and ? wildcards, as fnmatch does.
        name = "Kvt3Line::exchangeNow(Kvt3Line::Request const&)"
        self.assertTrue(fnmatch.fnmatchcase(name, st.WAIT_FUNCTION))
        self.assertFalse(fnmatch.fnmatchcase(name + " [clone .cold]", st.WAIT_FUNCTION))
        outer = "Kvt3Line::exchangeAll(QList<Kvt3Line::Request> const&)"
        self.assertFalse(fnmatch.fnmatchcase(outer, st.WAIT_FUNCTION))

    def test_callgrind_without_totals(self):
        self.assertIsNone(st.callgrind_costs("", 1)["total"])


if __name__ == "__main__":
    unittest.main()


class Deliveries(unittest.TestCase):
    # A unit's log: a check, then two ticks of M, PP and PM, then one cut short.
    EVENTS = [(1 * MS, "RX", "?"), (2 * MS, "TX", "KVT3,1.02\\r"),
              (10 * MS, "RX", "M"), (11 * MS, "TX", "+0001.23\\r"),
              (12 * MS, "RX", "PP"), (13 * MS, "TX", "+0001.30\\r"),
              (14 * MS, "RX", "PM"), (15 * MS, "TX", "+0001.10\\r"),
              (210 * MS, "RX", "M"), (211 * MS, "TX", "+0001.25\\r"),
              (212 * MS, "RX", "PP"), (213 * MS, "TX", "+0001.30\\r"),
              (214 * MS, "RX", "PM"), (216 * MS, "TX", "+0001.10\\r"),
              (410 * MS, "RX", "M")]

    def test_a_tick_ends_with_its_last_reply(self):
        self.assertEqual(st.tick_replies(self.EVENTS),
                         [("+0001.23\\r", 15 * MS), ("+0001.25\\r", 216 * MS)])
        self.assertEqual(st.tick_replies(self.EVENTS, 100 * MS), [("+0001.25\\r", 216 * MS)])

    def test_latency_from_the_last_reply_on_the_other_clock(self):
        offset = 1_000_000 * MS  # realtime - monotonic
        delivered = [(offset + 17 * MS, '{"value":"+0001.23"}'),
                     (offset + 220 * MS, '{"value":"+0001.25"}')]
        latencies, mismatched = st.deliveries(st.tick_replies(self.EVENTS), delivered, offset)
        self.assertEqual(latencies, [2.0, 4.0])
        self.assertEqual(mismatched, 0)

    def test_out_of_step_deliveries_are_counted(self):
        replies = st.tick_replies(self.EVENTS)
        # The second reading delivered twice (a QoS 1 duplicate), the first lost.
        twice = [(17 * MS, '{"value":"+0001.25"}'), (18 * MS, '{"value":"+0001.25"}')]
        self.assertEqual(st.deliveries(replies, twice, 0)[1], 1)
        # One more than the ticks: counted; the last tick unpublished: not.
        extra = [(17 * MS, '{"value":"+0001.23"}'), (220 * MS, '{"value":"+0001.25"}'),
                 (420 * MS, '{"value":"+0001.25"}')]
        self.assertEqual(st.deliveries(replies, extra, 0)[1], 1)
        self.assertEqual(st.deliveries(replies, extra[:1], 0)[1], 0)
