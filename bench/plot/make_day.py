#!/usr/bin/env python3
"""Writes a day of recording as kvt3ctl record --peak writes it: a row every
200 ms (432,000 rows, about 25 MB of CSV), a slow drift, noise, steps where a
load is applied, now and then a gap line and a reading that is not a number."""

import argparse
import datetime
import math
import random
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output")
    parser.add_argument("--rows", type=int, default=432_000)
    parser.add_argument("--period-ms", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    zone = datetime.timezone(datetime.timedelta(hours=1))
    start = datetime.datetime(2026, 12, 16, 0, 0, 0, tzinfo=zone)
    high = low = None
    with open(args.output, "w", encoding="utf-8", newline="") as out:
        out.write("time,value,max,min\n")
        for i in range(args.rows):
            t = start + datetime.timedelta(milliseconds=i * args.period_ms)
            stamp = t.isoformat(timespec="milliseconds")
            if i % 50_000 == 49_999:
                out.write(f"{stamp},,,\n")
                continue
            hours = i * args.period_ms / 3_600_000
            value = 12.0 + 3.0 * math.sin(hours / 24 * 2 * math.pi)
            value += 5.0 if (i // 20_000) % 3 == 1 else 0.0
            value += rng.gauss(0, 0.05)
            value = max(-9999.99, min(9999.99, round(value, 2)))
            high = value if high is None else max(high, value)
            low = value if low is None else min(low, value)
            if i % 70_001 == 70_000:
                out.write(f"{stamp},+0012ﾃｽﾄ,{high:+08.2f},{low:+08.2f}\n")
                continue
            out.write(f"{stamp},{value:+08.2f},{high:+08.2f},{low:+08.2f}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
