"""Benchmark wayform's circle fits against Python + NumPy and the circle-fit package.

Run from the repository root with the environment that has wayform and the ``bench``
extra installed:

    python benchmarks/bench_circles.py             # all cases
    python benchmarks/bench_circles.py --trials 9  # more trials per side

Cases, each timed against its peer in the same process (both warmed up, then run
alternately; the table shows medians per call):

  profile     Path2D.compute_circle_fit_curvature(0.15) on seeded noisy arcs of
              10^3, 10^4 and 10^5 points  vs  the same recursive bisection with
              one join per cut, written in Python with a NumPy Taubin fit
              (np.linalg.svd)
  single fit  Path2D.find_circle_segments(0, n, inf), one fit of all points, at
              n = 10, 10^3, 10^5  vs  circle_fit.taubinSVD on the (n, 2) array

SciPy's LAPACK is loaded by a first call before any timing. Before timing, the
results of both sides are compared and the outcome printed. Nothing here asserts
on timings; the numbers are for reading.
"""

from __future__ import annotations

import argparse
import math
import sys
import time
from pathlib import Path

import numpy as np
from circle_fit import taubinSVD

sys.path.insert(0, str(Path(__file__).resolve().parent))

from _timing import Row, Timed, compare, format_table  # noqa: E402
from bench_path2d import fmt_sig  # noqa: E402

import wayform  # noqa: E402

PROFILE_SIZES = (10**3, 10**4, 10**5)
SINGLE_FIT_SIZES = (10, 10**3, 10**5)
MAX_RMSE = 0.15

# case -> {n: largest ratio ours/peer aimed for}
TARGETS = {
    "profile": {10**4: 0.15, 10**5: 0.15},
    "single fit": {10: 0.05, 10**5: 0.5},
}


def noisy_arcs(n: int, seed: int) -> np.ndarray:
    """Tangentially joined arcs of random radius (5 to 100) and turn direction, with noise."""
    rng = np.random.default_rng(seed)
    step = 0.5
    turns = np.empty(n)
    filled = 0
    while filled < n:
        length = int(rng.integers(20, 200))
        turns[filled : filled + length] = rng.choice([-1.0, 1.0]) / rng.uniform(5.0, 100.0)
        filled += length
    heading = np.cumsum(turns * step)
    walk = np.cumsum(step * np.column_stack((np.cos(heading), np.sin(heading))), axis=0)
    walk += rng.normal(0.0, 0.05, size=walk.shape)
    return np.ascontiguousarray(walk)


# --------------------------------------------------------------------------
# The Python + NumPy peer of the decomposition


def np_taubin_fit(x: np.ndarray, y: np.ndarray) -> tuple[float, float]:
    """Radius and rmse of Taubin's fit, through np.linalg.svd."""
    x_mean, y_mean = x.mean(), y.mean()
    u = x - x_mean
    v = y - y_mean
    z = u * u + v * v
    z_mean = z.mean()
    s = 2.0 * math.sqrt(z_mean)
    a0, a1, a2 = np.linalg.svd(np.column_stack(((z - z_mean) / s, u, v)), full_matrices=False)[2][2]
    a = a0 / s
    d = -z_mean * a
    cx = x_mean - 0.5 * a1 / a
    cy = y_mean - 0.5 * a2 / a
    radius = math.sqrt(-4.0 * a * d + a1 * a1 + a2 * a2) * 0.5 / abs(a)
    residual = np.hypot(x - cx, y - cy) - radius
    return radius, math.sqrt(float(residual @ residual) / len(x))


def np_circle_segments(x, y, start, end, max_rmse):
    if end - start < 3:
        return [(start, end, 0.0)]
    radius, rmse = np_taubin_fit(x[start:end], y[start:end])
    if max_rmse >= rmse:
        return [(start, end, 1.0 / radius)]
    mid = start + (end - start) // 2
    left = np_circle_segments(x, y, start, mid, max_rmse)
    right = np_circle_segments(x, y, mid, end, max_rmse)
    g, h = left[-1][0], right[0][1]
    radius, rmse = np_taubin_fit(x[g:h], y[g:h])
    if max_rmse >= rmse:
        left[-1] = (g, h, 1.0 / radius)
        del right[0]
    left.extend(right)
    return left


def np_curvature_profile(x: np.ndarray, y: np.ndarray, max_rmse: float) -> np.ndarray:
    segments = np_circle_segments(x, y, 0, len(x), max_rmse)
    return np.repeat([c for _, _, c in segments], [end - start for start, end, _ in segments])


# --------------------------------------------------------------------------
# Cases


def target_of(row: Row) -> float | None:
    return TARGETS.get(row.case, {}).get(row.n)


def bench_profile(n: int, seed: int, trials: int, min_time: float) -> Row:
    points = noisy_arcs(n, seed)
    x, y = points[:, 0].copy(), points[:, 1].copy()
    path = wayform.Path2D(points)
    ours = np.array(path.compute_circle_fit_curvature(MAX_RMSE))
    peer = np_curvature_profile(x, y, MAX_RMSE)
    ok = ours.shape == peer.shape and np.allclose(ours, peer, rtol=1e-9, atol=0.0)
    print(f"check profile n={n}: {'ok' if ok else 'MISMATCH'}", flush=True)
    result = compare(
        Timed(lambda _: path.compute_circle_fit_curvature(MAX_RMSE)),
        Timed(lambda _: np_curvature_profile(x, y, MAX_RMSE)),
        trials=trials,
        min_time=min_time,
    )
    return Row("profile", n, result.ours, result.peer)


def bench_single_fit(n: int, seed: int, trials: int, min_time: float) -> Row:
    points = noisy_arcs(n, seed)
    path = wayform.Path2D(points)
    [(_, _, curvature)] = path.find_circle_segments(0, n, math.inf)
    _, _, radius, _ = taubinSVD(points)
    ok = math.isclose(curvature, 1.0 / radius, rel_tol=1e-9)
    print(f"check single fit n={n}: {'ok' if ok else 'MISMATCH'}", flush=True)
    result = compare(
        Timed(lambda _: path.find_circle_segments(0, n, math.inf)),
        Timed(lambda _: taubinSVD(points)),
        trials=trials,
        min_time=min_time,
    )
    return Row("single fit", n, result.ours, result.peer)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trials", type=int, default=7, help="trials per side (default 7)")
    parser.add_argument(
        "--min-time", type=float, default=0.02, help="minimum seconds per trial (default 0.02)"
    )
    parser.add_argument("--seed", type=int, default=12345, help="input RNG seed")
    args = parser.parse_args(argv)
    if args.trials < 1:
        parser.error("--trials must be >= 1")

    print(f"numpy {np.__version__}; wayform from {wayform.__file__}")
    print(f"seed {args.seed}; {args.trials} trials; min {args.min_time * 1e3:g} ms per trial")
    wayform.Path2D(points=[[0, 0], [1, 0], [0, 1]]).find_circle_segments(0, 3)  # loads SciPy

    start = time.perf_counter()
    rows = [bench_profile(n, args.seed, args.trials, args.min_time) for n in PROFILE_SIZES]
    rows += [bench_single_fit(n, args.seed, args.trials, args.min_time) for n in SINGLE_FIT_SIZES]

    table = []
    for r in rows:
        target = target_of(r)
        verdict = "-" if target is None else ("met" if r.ratio <= target else "NOT met")
        table.append(
            [
                r.case,
                str(r.n),
                fmt_sig(r.ours_s * 1e3, 4),
                fmt_sig(r.peer_s * 1e3, 4),
                fmt_sig(r.ratio, 3),
                "-" if target is None else f"<= {target:g}",
                verdict,
            ]
        )
    headers = ["case", "n", "ours (ms)", "peer (ms)", "ratio ours/peer", "target", "verdict"]
    print()
    print(format_table(table, headers))
    print()
    print("peers: profile = Python recursion with NumPy Taubin fits; single fit = taubinSVD")
    print(f"times are medians per call; total run time {time.perf_counter() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
