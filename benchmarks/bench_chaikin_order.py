"""Benchmark Chaikin smoothing and the point-order checks of wayform.Path2D against NumPy.

Run from the repository root with the environment that has wayform installed:

    python benchmarks/bench_chaikin_order.py             # all cases
    python benchmarks/bench_chaikin_order.py --quick     # fewer trials, no 10^6 cases
    python benchmarks/bench_chaikin_order.py --trials 9

Cases (ours vs the NumPy peer, in the same process, alternating over the trials):
  chaikin (n, k)      smoothed_path_chaikin(k) on n points  vs  k NumPy passes of
                      out[1:-1:2] = 0.75*a + 0.25*b; out[2:-1:2] = 0.25*a + 0.75*b
  detect n, s %       detect_corrupted_point_order() (a list)  vs  np.arctan2 of np.diff,
                      the fold, np.flatnonzero (an array)
  repair n, s %       repair_corrupted_point_order() (a new path)  vs  the NumPy detection
                      and np.delete of the points in a loop until nothing is found

With 0 % swapped the NumPy repair finds nothing and returns its input array as it is, while
repair_corrupted_point_order always builds a new path (points, x and y lists): that copy is
most of its time there.

The input is a gently winding seeded path in which s % of the points are swapped with their
successor (0 % and 1 %). Before timing, every case checks that both sides give the same result.
The table shows median milliseconds per call and the ratio ours/numpy (below 1: wayform is
faster). Nothing here asserts on timings.
"""

from __future__ import annotations

import argparse
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from _timing import Timed, compare, format_table  # noqa: E402

import wayform  # noqa: E402

SUS_ANGLE = 2.8
PI = 3.141592653589793
TWO_PI = 6.283185307179586

CHAIKIN_CASES = ((10**5, 3), (10**6, 1))
ORDER_SIZES = (10**5, 10**6)
QUICK_ORDER_SIZES = (10**5,)
SWAPPED_FRACTIONS = (0.0, 0.01)


# --------------------------------------------------------------------------
# Inputs


def winding_path(n: int, swapped: float, seed: int) -> np.ndarray:
    """A noisy sine wave of n points with a fraction of neighbours swapped, shape (n, 2)."""
    rng = np.random.default_rng(seed)
    t = np.linspace(0.0, 200.0, n)
    points = np.stack([t * 50.0, np.sin(t) * 20.0], axis=1)
    # Noise of a tenth of the spacing: the path wobbles but never turns back on its own.
    points += rng.normal(0.0, 0.1 * 10_000.0 / n, size=(n, 2))
    count = int(n * swapped)
    # Pairs apart from each other, so that each swap is one clean reversal.
    starts = rng.choice(np.arange(1, n - 3, 4), size=count, replace=False)
    points[starts], points[starts + 1] = points[starts + 1].copy(), points[starts].copy()
    return np.ascontiguousarray(points)


# --------------------------------------------------------------------------
# NumPy peers


def np_chaikin(points: np.ndarray, num_iterations: int) -> np.ndarray:
    current = points
    for _ in range(num_iterations):
        a, b = current[:-1], current[1:]
        out = np.empty((2 * len(current), 2))
        out[0], out[-1] = points[0], points[-1]
        out[1:-1:2] = 0.75 * a + 0.25 * b
        out[2:-1:2] = 0.25 * a + 0.75 * b
        current = out
    return current


def np_detect(points: np.ndarray, sus_angle: float = SUS_ANGLE) -> np.ndarray:
    steps = np.diff(points, axis=0)
    d = np.abs(np.diff(np.arctan2(steps[:, 1], steps[:, 0])))
    turn = np.where(d > PI, np.abs(TWO_PI - d), d)
    return np.flatnonzero(turn >= sus_angle) + 1


def np_repair(points: np.ndarray, sus_angle: float = SUS_ANGLE) -> np.ndarray:
    indices = np_detect(points, sus_angle)
    while len(indices):
        points = np.delete(points, indices, axis=0)
        indices = np_detect(points, sus_angle)
    return points


# --------------------------------------------------------------------------
# Cases


@dataclass
class Row:
    case: str
    ours_s: float
    peer_s: float
    check: str

    @property
    def ratio(self) -> float:
        return self.ours_s / self.peer_s if self.peer_s > 0 else float("nan")


def same(ours, peer) -> str:
    return "same" if np.array_equal(np.asarray(ours), np.asarray(peer)) else "DIFFERENT"


def measure(case: str, ours, peer, check: str, args) -> Row:
    res = compare(Timed(ours), Timed(peer), trials=args.trials)
    return Row(case, res.ours, res.peer, check)


def chaikin_rows(args) -> list[Row]:
    rows = []
    for n, k in CHAIKIN_CASES:
        if args.quick and n > 10**5:
            continue
        points = winding_path(n, 0.0, args.seed)
        path = wayform.Path2D(points)
        check = same(path.smoothed_path_chaikin(k).points_np, np_chaikin(points, k))
        rows.append(
            measure(
                f"chaikin (n={n}, k={k})",
                lambda _, p=path, k=k: p.smoothed_path_chaikin(k),
                lambda _, a=points, k=k: np_chaikin(a, k),
                check,
                args,
            )
        )
    return rows


def order_rows(args) -> list[Row]:
    rows = []
    for n in QUICK_ORDER_SIZES if args.quick else ORDER_SIZES:
        for swapped in SWAPPED_FRACTIONS:
            points = winding_path(n, swapped, args.seed)
            path = wayform.Path2D(points)
            label = f"n={n}, {swapped:.0%} swapped"
            found = path.detect_corrupted_point_order()
            repaired = path.repair_corrupted_point_order().points_np
            cases = [
                (
                    "detect",
                    wayform.Path2D.detect_corrupted_point_order,
                    np_detect,
                    f"{same(found, np_detect(points))}, {len(found)} found",
                ),
                (
                    "repair",
                    wayform.Path2D.repair_corrupted_point_order,
                    np_repair,
                    f"{same(repaired, np_repair(points))}, {n - len(repaired)} removed",
                ),
            ]
            for kind, ours, peer, check in cases:
                rows.append(
                    measure(
                        f"{kind} {label}",
                        lambda _, f=ours, p=path: f(p),
                        lambda _, f=peer, a=points: f(a),
                        check,
                        args,
                    )
                )
    return rows


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="3 trials, no 10^6 cases")
    parser.add_argument("--trials", type=int, default=None, help="trials per side (default 7)")
    parser.add_argument("--seed", type=int, default=12345, help="input RNG seed")
    args = parser.parse_args(argv)
    if args.trials is None:
        args.trials = 3 if args.quick else 7

    print(f"numpy {np.__version__}; wayform from {wayform.__file__}")
    print(f"seed {args.seed}; {args.trials} trials; sus_angle {SUS_ANGLE}", flush=True)
    start = time.perf_counter()
    rows = chaikin_rows(args) + order_rows(args)
    table = [
        [r.case, f"{r.ours_s * 1e3:.3f}", f"{r.peer_s * 1e3:.3f}", f"{r.ratio:.3f}", r.check]
        for r in rows
    ]
    print()
    print(format_table(table, ["case", "ours (ms)", "numpy (ms)", "ratio ours/numpy", "check"]))
    print(f"\ntimes are medians per call; total run time {time.perf_counter() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
