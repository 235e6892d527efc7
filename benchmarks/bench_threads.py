"""Benchmark two threads against one: does a second thread over other paths use a second core?

Run from the repository root with the environment that has wayform installed:

    python benchmarks/bench_threads.py              # the cases below, 7 trials
    python benchmarks/bench_threads.py --trials 3   # quicker
    python benchmarks/bench_threads.py --overhead /path/to/other/python

Each case makes two lists of paths (a seeded noisy sine wave per path) and times, in one process:

  one thread   the main thread works through list A, then list B
  two threads  two threads start together, each works through its own list; the time is from
               the start until both are done

and prints the median seconds of each and the throughput ratio one/two (2.0 is perfect use of
two cores; the target is at least 1.7). The two are timed alternately, trial by trial, so that a
change in the machine's load hits both alike. Cases:

  elastic band  smoothed_path_elastic_band(0.1) on paths of 10^4 points
  resampling    resampled_path(ByNumberPoints(n)) on paths of n = 10^5 points

With --overhead PYTHON, it also times the single-thread calls at 10^3 points here and in PYTHON
(say, a virtual environment with the previous version of wayform installed), alternating
between the two interpreters as child processes, and prints the ratio of the medians. Nothing
here asserts on timings.
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
import threading
import time

import numpy as np

from wayform import Path2D, ResamplingMethod


def make_paths(count, n, seed):
    rng = np.random.default_rng(seed)
    paths = []
    for _ in range(count):
        t = np.linspace(0.0, n / 100.0, n)
        paths.append(Path2D(x=t, y=np.sin(t) + rng.normal(scale=0.02, size=n)))
    return paths


RESAMPLED = ResamplingMethod.ByNumberPoints(100_000)

CASES = {
    # name: (points per path, paths per list, call)
    "elastic band": (10_000, 4, lambda p: p.smoothed_path_elastic_band(0.1)),
    "resampling": (100_000, 20, lambda p: p.resampled_path(RESAMPLED)),
}


def one_thread(call, lists):
    start = time.perf_counter()
    for paths in lists:
        for p in paths:
            call(p)
    return time.perf_counter() - start


def two_threads(call, lists):
    barrier = threading.Barrier(len(lists) + 1)

    def work(paths):
        barrier.wait()
        for p in paths:
            call(p)

    threads = [threading.Thread(target=work, args=(paths,)) for paths in lists]
    for thread in threads:
        thread.start()
    barrier.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    return time.perf_counter() - start


def compare_threads(name, trials):
    n, count, call = CASES[name]
    lists = [make_paths(count, n, seed) for seed in (1, 2)]
    one_thread(call, lists)  # warm-up: caches of the paths, SciPy, page mappings
    ones, twos = [], []
    for trial in range(trials):
        sides = [(one_thread, ones), (two_threads, twos)]
        for run, samples in sides if trial % 2 == 0 else reversed(sides):
            samples.append(run(call, lists))
    one, two = statistics.median(ones), statistics.median(twos)
    return one, two, one / two


OVERHEAD_CHILD = """
import json, statistics, sys, time
import numpy as np
from wayform import Path2D, ResamplingMethod
n, number = 1000, int(sys.argv[1])
t = np.linspace(0.0, 10.0, n)
p = Path2D(x=t, y=np.sin(t) + np.random.default_rng(3).normal(scale=0.02, size=n))
calls = {
    "elastic band": lambda: p.smoothed_path_elastic_band(0.1),
    "resampling": lambda: p.resampled_path(ResamplingMethod.ByNumberPoints(n)),
}
result = {}
for name, call in calls.items():
    call()
    samples = []
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(number):
            call()
        samples.append((time.perf_counter() - start) / number)
    result[name] = min(samples)
print(json.dumps(result))
"""


def single_thread_seconds(python, number):
    out = subprocess.run(
        [python, "-c", OVERHEAD_CHILD, str(number)], capture_output=True, text=True, check=True
    ).stdout
    return json.loads(out)


def compare_overhead(other_python, trials):
    ours, theirs = [], []
    for trial in range(trials):
        sides = [(sys.executable, ours), (other_python, theirs)]
        for python, samples in sides if trial % 2 == 0 else reversed(sides):
            samples.append(single_thread_seconds(python, 200))
    rows = {}
    for name in ours[0]:
        here = statistics.median(s[name] for s in ours)
        there = statistics.median(s[name] for s in theirs)
        rows[name] = (here, there, here / there)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trials", type=int, default=7)
    parser.add_argument("--overhead", metavar="PYTHON", help="interpreter with another build")
    args = parser.parse_args()

    print(f"{'case':<14}{'one thread s':>14}{'two threads s':>15}{'throughput x':>14}{'target':>8}")
    for name in CASES:
        one, two, ratio = compare_threads(name, args.trials)
        print(f"{name:<14}{one:>14.3f}{two:>15.3f}{ratio:>14.2f}{'>= 1.7':>8}")

    if args.overhead:
        print()
        header = f"{'this us':>10}{'other us':>10}{'this/other':>12}{'target':>8}"
        print(f"{'at 10^3 points':<14}{header}")
        for name, (here, there, ratio) in compare_overhead(args.overhead, args.trials).items():
            print(f"{name:<14}{here * 1e6:>10.1f}{there * 1e6:>10.1f}{ratio:>12.3f}{'<= 1.02':>8}")


if __name__ == "__main__":
    main()
