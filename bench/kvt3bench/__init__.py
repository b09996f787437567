"""The KVT3_Demo benchmark, started by bench/run (python3 -m kvt3bench).

  processes   starting and stopping what the bench runs: X servers, the
              simulated unit, programs driven with xdotool
  statistics  the arithmetic on what was measured, apart from any I/O
  phases      the measurements, in the order they run
  report      bench/results.md and the console table
"""
