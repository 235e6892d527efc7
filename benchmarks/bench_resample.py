"""Benchmark Path2D.resampled_path against the NumPy and SciPy code a user would write.

Run from the repository root with the environment that has wayform installed (SciPy is needed
for the cubic peer; it is in the ``bench`` extra):

    python benchmarks/bench_resample.py            # sizes 10^5, 10^6
    python benchmarks/bench_resample.py --quick    # fewer trials, size 10^5
    python benchmarks/bench_resample.py --sizes 1e4,1e5 --trials 9

Each case resamples a path of n points to n points evenly spaced in arc length
(``ResamplingMethod.ByNumberPoints(n)``), starting from the points:

  linear  ours: Path2D.resampled_path(..., InterpolationMethod.Linear) on a path
                built untimed right before the call, so that the cumulative
                path length is computed inside the timed call as on the peer's side
          peer: s = concatenate([0], cumsum(hypot(diff x, diff y))), positions by
                np.linspace, then np.interp for x and for y
  cubic   ours: the same with InterpolationMethod.Cubic
          peer: s as above, Catmull-Rom tangents (central differences of x and y over s,
                one-sided at the ends), one scipy.interpolate.CubicHermiteSpline over the
                stacked x and y, evaluated at the positions

Both sides run alternately in the same process (see _timing.compare); the table shows
median milliseconds per call and the ratio ours/peer (below 1 means wayform is faster),
next to the target ratio. Before timing, each case compares the two results: the linear
points agree to rounding, the cubic ones differ by design (wayform's curve has extra end
keys), so only their distance is printed. Nothing here asserts on timings.
"""

from __future__ import annotations

import argparse
import math
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from _timing import Row, Timed, compare, format_table  # noqa: E402

import wayform  # noqa: E402
from wayform import InterpolationMethod, ResamplingMethod  # noqa: E402

DEFAULT_SIZES = (10**5, 10**6)
QUICK_SIZES = (10**5,)
TARGETS = {"linear": 0.5, "cubic": 0.1}


def random_walk(n: int, seed: int) -> np.ndarray:
    """Noisy planar random walk of ``n`` points as a C-contiguous (n, 2) array."""
    rng = np.random.default_rng(seed)
    walk = np.cumsum(rng.normal(0.0, 1.0, size=(n, 2)), axis=0)
    walk += rng.normal(0.0, 0.05, size=(n, 2))
    return np.ascontiguousarray(walk, dtype=np.float64)


def arc_length(x: np.ndarray, y: np.ndarray) -> np.ndarray:
    return np.concatenate(([0.0], np.cumsum(np.hypot(np.diff(x), np.diff(y)))))


def numpy_linear(x: np.ndarray, y: np.ndarray, count: int) -> tuple[np.ndarray, np.ndarray]:
    s = arc_length(x, y)
    positions = np.linspace(0.0, s[-1], count)
    return np.interp(positions, s, x), np.interp(positions, s, y)


def catmull_rom_tangents(s: np.ndarray, values: np.ndarray) -> np.ndarray:
    """Slopes of (n, k) values over s: central inside, one-sided at the ends."""
    d = np.empty_like(values)
    d[1:-1] = (values[2:] - values[:-2]) / (s[2:] - s[:-2])[:, None]
    d[0] = (values[1] - values[0]) / (s[1] - s[0])
    d[-1] = (values[-1] - values[-2]) / (s[-1] - s[-2])
    return d


def scipy_cubic(points: np.ndarray, count: int) -> np.ndarray:
    from scipy.interpolate import CubicHermiteSpline

    x, y = points[:, 0], points[:, 1]
    s = arc_length(x, y)
    spline = CubicHermiteSpline(s, points, catmull_rom_tangents(s, points), axis=0)
    return spline(np.linspace(0.0, s[-1], count))


def run_size(n: int, seed: int, trials: int, min_time: float) -> list[Row]:
    points = random_walk(n, seed)
    x, y = points[:, 0].copy(), points[:, 1].copy()
    method = ResamplingMethod.ByNumberPoints(n)

    def fresh_path():
        return wayform.Path2D(points)

    def ours(interpolation):
        return Timed(lambda path: path.resampled_path(method, interpolation), prepare=fresh_path)

    cases = (
        ("linear", ours(InterpolationMethod.Linear), Timed(lambda _: numpy_linear(x, y, n))),
        ("cubic", ours(InterpolationMethod.Cubic), Timed(lambda _: scipy_cubic(points, n))),
    )
    check = {
        "linear": (InterpolationMethod.Linear, lambda: np.column_stack(numpy_linear(x, y, n))),
        "cubic": (InterpolationMethod.Cubic, lambda: scipy_cubic(points, n)),
    }
    rows = []
    for case, ours_side, peer_side in cases:
        interpolation, peer_result = check[case]
        ours_points = fresh_path().resampled_path(method, interpolation).points_np
        gap = float(np.max(np.abs(ours_points - peer_result())))
        print(f"check n={n} {case}: max |ours - peer| = {gap:.2e}", flush=True)
        res = compare(ours_side, peer_side, trials=trials, min_time=min_time)
        rows.append(Row(case, n, res.ours, res.peer))
    return rows


def parse_sizes(text: str) -> list[int]:
    sizes = [int(float(part)) for part in text.split(",") if part.strip()]
    if not sizes or min(sizes) < 2:
        raise argparse.ArgumentTypeError("sizes must be >= 2")
    return sizes


def fmt_sig(value: float, digits: int) -> str:
    """Fixed-point text with about ``digits`` significant digits (no exponent)."""
    if not math.isfinite(value) or value == 0:
        return str(value)
    decimals = digits - 1 - math.floor(math.log10(abs(value)))
    return f"{value:.{min(max(decimals, 0), 8)}f}"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Benchmark Path2D.resampled_path.")
    parser.add_argument("--sizes", type=parse_sizes, default=None, help="e.g. 1e5,1e6")
    parser.add_argument("--quick", action="store_true", help="fewer trials, size 10^5 only")
    parser.add_argument("--trials", type=int, default=None, help="trials per side (default 7)")
    parser.add_argument("--min-time", type=float, default=0.02, help="seconds per trial")
    parser.add_argument("--seed", type=int, default=12345, help="input RNG seed")
    args = parser.parse_args(argv)

    sizes = args.sizes or list(QUICK_SIZES if args.quick else DEFAULT_SIZES)
    trials = args.trials if args.trials is not None else (3 if args.quick else 7)
    if trials < 1:
        parser.error("--trials must be >= 1")

    import scipy

    print(f"numpy {np.__version__}, scipy {scipy.__version__}, wayform from {wayform.__file__}")
    print(f"sizes {', '.join(map(str, sizes))}; seed {args.seed}; {trials} trials", flush=True)
    start = time.perf_counter()
    rows: list[Row] = []
    for n in sizes:
        rows.extend(run_size(n, args.seed, trials, args.min_time))

    table = [
        [
            r.case,
            str(r.n),
            fmt_sig(r.ours_s * 1e3, 4),
            fmt_sig(r.peer_s * 1e3, 4),
            fmt_sig(r.ratio, 3),
            f"<= {TARGETS[r.case]}",
            "yes" if r.ratio <= TARGETS[r.case] else "no",
        ]
        for r in rows
    ]
    headers = ["case", "n", "ours (ms)", "peer (ms)", "ratio", "target", "met"]
    print()
    print(format_table(table, headers))
    print(f"\ntimes are medians per call; total run time {time.perf_counter() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
