"""Benchmark locating points on a path and cutting sub-paths against shapely and NumPy.

Run from the repository root with the environment that has wayform and the
``bench`` extra (shapely 2.x) installed:

    python benchmarks/bench_locate.py            # sizes 10^3 and 10^5
    python benchmarks/bench_locate.py --trials 9 --sizes 1e3,1e4,1e5

Cases, per path size n (a seeded random walk):
  index_from_point vs shapely     Path2D.index_from_point(q) against
                                  shapely.line_locate_point(line, point) on the
                                  same LineString (built and prepared once)
  path_length_from_point vs shapely  the same with path_length_from_point
  index_from_point vs numpy masked  against an exact NumPy version of the
                                  same projection (u = dot / L², feet and
                                  distances of all segments, candidate mask,
                                  argmin), with the segment arrays precomputed
                                  once
  index_from_point vs numpy gathered  the same, computing feet and distances
                                  of the candidates only
  path_length_from_point vs numpy the gathered version plus the arc length
                                  from precomputed cumulative lengths
  sub_path vs shapely substring   Path2D.sub_path(start, end) against
                                  shapely.ops.substring(line, s, e), the two
                                  arc lengths s, e precomputed (so shapely's
                                  side does not locate its points)

Each timed call answers the next query of a fixed list of points near the path,
so every call does the work of one query.  Both sides are warmed up, then run
alternately over several trials; the table shows median microseconds per call
and the ratio ours/peer (below 1 means wayform is faster) and its inverse, the
throughput factor.  shapely clamps feet to segment ends where wayform does not,
so answers differ for some queries; the agreement with the exact NumPy version
is checked and printed before timing.  Nothing here asserts on timings.
"""

from __future__ import annotations

import argparse
import itertools
import platform
import sys
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import shapely
import shapely.ops

sys.path.insert(0, str(Path(__file__).resolve().parent))

from _timing import Row as TimingRow  # noqa: E402
from _timing import Timed, compare, format_table  # noqa: E402

import wayform  # noqa: E402

DEFAULT_SIZES = (10**3, 10**5)
QUERIES = 64


def random_walk(n: int, rng: np.random.Generator) -> np.ndarray:
    return np.cumsum(rng.normal(size=(n, 2)), axis=0)


class NumpyProjection:
    """The exact projection in NumPy, with the per-segment arrays computed once."""

    def __init__(self, points: np.ndarray):
        self.first, self.last = points[0], points[-1]
        self.ax = np.ascontiguousarray(points[:-1, 0])
        self.ay = np.ascontiguousarray(points[:-1, 1])
        self.dx = np.diff(points[:, 0])
        self.dy = np.diff(points[:, 1])
        self.l2 = self.dx * self.dx + self.dy * self.dy
        self.s = np.concatenate(([0.0], np.cumsum(np.sqrt(self.l2))))

    def snapped(self, qx: float, qy: float, eps: float):
        if abs(qx - self.first[0]) <= eps and abs(qy - self.first[1]) <= eps:
            return 0
        if abs(qx - self.last[0]) <= eps and abs(qy - self.last[1]) <= eps:
            return len(self.ax)
        return None

    def index(self, q, eps: float = 0.01):
        """Feet and distances of the candidates only (gathered by index)."""
        qx, qy = q
        k = self.snapped(qx, qy, eps)
        if k is not None:
            return k
        with np.errstate(all="ignore"):
            u = ((qx - self.ax) * self.dx + (qy - self.ay) * self.dy) / self.l2
        candidates = np.flatnonzero((u >= 0.0) & (u < 1.0))
        if candidates.size == 0:
            return None
        uc = u[candidates]
        ex = self.ax[candidates] + self.dx[candidates] * uc - qx
        ey = self.ay[candidates] + self.dy[candidates] * uc - qy
        return int(candidates[np.argmin(np.sqrt(ex * ex + ey * ey))])

    def index_masked(self, q, eps: float = 0.01):
        """Feet and distances of every segment, non-candidates masked to infinity."""
        qx, qy = q
        k = self.snapped(qx, qy, eps)
        if k is not None:
            return k
        with np.errstate(all="ignore"):
            u = ((qx - self.ax) * self.dx + (qy - self.ay) * self.dy) / self.l2
            ex = self.ax + self.dx * u - qx
            ey = self.ay + self.dy * u - qy
            distance = np.sqrt(ex * ex + ey * ey)
        candidate = (u >= 0.0) & (u < 1.0)
        if not candidate.any():
            return None
        return int(np.argmin(np.where(candidate, distance, np.inf)))

    def length(self, q, eps: float = 0.01):
        k = self.index(q, eps)
        if k is None or k == len(self.ax):
            return None if k is None else float(self.s[-1])
        dot = (q[0] - self.ax[k]) * self.dx[k] + (q[1] - self.ay[k]) * self.dy[k]
        return float(self.s[k] + np.sqrt(self.l2[k]) * (dot / self.l2[k]))


@dataclass
class Inputs:
    n: int
    points: np.ndarray
    path: wayform.Path2D
    line: shapely.LineString
    queries: list  # [x, y] lists
    shapely_queries: list  # shapely.Point
    numpy: NumpyProjection

    @classmethod
    def make(cls, n: int, seed: int) -> Inputs:
        rng = np.random.default_rng(seed)
        points = random_walk(n, rng)
        near = points[rng.integers(0, n, QUERIES)] + rng.normal(scale=2.0, size=(QUERIES, 2))
        line = shapely.LineString(points)
        shapely.prepare(line)
        return cls(
            n,
            points,
            wayform.Path2D(points),
            line,
            near.tolist(),
            [shapely.Point(q) for q in near],
            NumpyProjection(points),
        )


def cycling(items: list):
    """A function that answers the next item of `items` on every call."""
    return itertools.cycle(items).__next__


def check(inputs: Inputs) -> str:
    ours = [inputs.path.index_from_point(q) for q in inputs.queries]
    numpy = [inputs.numpy.index(q) for q in inputs.queries]
    lengths = [inputs.path.path_length_from_point(q) for q in inputs.queries]
    theirs = [shapely.line_locate_point(inputs.line, q) for q in inputs.shapely_queries]
    close = sum(
        1
        for a, b in zip(lengths, theirs, strict=True)
        if a is not None and abs(a - b) <= 1e-9 * max(1.0, abs(b))
    )
    masked = [inputs.numpy.index_masked(q) for q in inputs.queries]
    same = sum(a == b == c for a, b, c in zip(ours, numpy, masked, strict=True))
    numpy_lengths = [inputs.numpy.length(q) for q in inputs.queries]
    same_length = sum(a == b for a, b in zip(lengths, numpy_lengths, strict=True))
    return (
        f"n={inputs.n}: index equal to both NumPy versions for {same}/{len(ours)} queries, "
        f"path length for {same_length}; "
        f"path length equal to shapely's for {close}/{len(ours)} "
        f"({sum(x is None for x in ours)} outside the path for wayform)"
    )


# The common timing fields, then this benchmark's own.
@dataclass
class Row(TimingRow):
    target: float | None  # wanted throughput factor peer/ours, if any


def locate_rows(inputs: Inputs, trials: int, min_time: float) -> list[Row]:
    path, line, numpy = inputs.path, inputs.line, inputs.numpy
    big = inputs.n >= 10**5
    cases = [
        (
            "index_from_point vs shapely",
            lambda next_q: path.index_from_point(next_q()),
            lambda next_p: shapely.line_locate_point(line, next_p()),
            10.0 if big else None,
        ),
        (
            "path_length_from_point vs shapely",
            lambda next_q: path.path_length_from_point(next_q()),
            lambda next_p: shapely.line_locate_point(line, next_p()),
            10.0 if big else None,
        ),
        (
            "index_from_point vs numpy masked",
            lambda next_q: path.index_from_point(next_q()),
            lambda next_q: numpy.index_masked(next_q()),
            5.0 if big else None,
        ),
        (
            "index_from_point vs numpy gathered",
            lambda next_q: path.index_from_point(next_q()),
            lambda next_q: numpy.index(next_q()),
            5.0 if big else None,
        ),
        (
            "path_length_from_point vs numpy",
            lambda next_q: path.path_length_from_point(next_q()),
            lambda next_q: numpy.length(next_q()),
            5.0 if big else None,
        ),
    ]
    rows = []
    for label, ours, peer, target in cases:
        next_q = cycling(inputs.queries)
        next_peer = cycling(inputs.shapely_queries if "shapely" in label else inputs.queries)
        result = compare(
            Timed(lambda _, f=ours, q=next_q: f(q)),
            Timed(lambda _, f=peer, q=next_peer: f(q)),
            trials=trials,
            min_time=min_time,
        )
        rows.append(Row(label, inputs.n, result.ours, result.peer, target))
    return rows


def sub_path_rows(inputs: Inputs, trials: int, min_time: float) -> list[Row]:
    """Sub-paths between pairs of queries that both lie on the path, start before end."""
    path, line = inputs.path, inputs.line
    pairs = []
    for a, b in itertools.pairwise(inputs.queries):
        la, lb = path.path_length_from_point(a), path.path_length_from_point(b)
        if la is not None and lb is not None and la != lb:
            (sa, a), (sb, b) = sorted([(la, a), (lb, b)])
            pairs.append(((a, b), (sa, sb)))
    if not pairs:
        return []
    next_ours = cycling([p for p, _ in pairs])
    next_peer = cycling([d for _, d in pairs])
    result = compare(
        Timed(lambda _: path.sub_path(*next_ours())),
        Timed(lambda _: shapely.ops.substring(line, *next_peer())),
        trials=trials,
        min_time=min_time,
    )
    return [Row("sub_path vs shapely substring", inputs.n, result.ours, result.peer, None)]


def parse_sizes(text: str) -> list[int]:
    return [int(float(part)) for part in text.split(",") if part.strip()]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=parse_sizes, default=list(DEFAULT_SIZES))
    parser.add_argument("--trials", type=int, default=7, help="trials per side (default 7)")
    parser.add_argument("--min-time", type=float, default=0.02, help="seconds per trial")
    parser.add_argument("--seed", type=int, default=12345, help="input RNG seed")
    args = parser.parse_args(argv)

    print(f"python {platform.python_version()} ({platform.machine()})")
    print(f"numpy {np.__version__}, shapely {shapely.__version__} (GEOS {shapely.geos_version})")
    print(f"sizes {args.sizes}; {QUERIES} queries; seed {args.seed}; {args.trials} trials")
    rows: list[Row] = []
    for n in args.sizes:
        inputs = Inputs.make(n, args.seed)
        print(check(inputs), flush=True)
        rows += locate_rows(inputs, args.trials, args.min_time)
        if n >= 10**5:
            rows += sub_path_rows(inputs, args.trials, args.min_time)
    print()
    table = []
    for r in rows:
        factor = r.peer_s / r.ours_s
        met = "" if r.target is None else ("met" if factor >= r.target else "NOT met")
        target = "" if r.target is None else f">= {r.target:g}x {met}"
        table.append(
            [
                r.case,
                str(r.n),
                f"{r.ours_s * 1e6:.2f}",
                f"{r.peer_s * 1e6:.2f}",
                f"{r.ours_s / r.peer_s:.4f}",
                f"{factor:.1f}x",
                target,
            ]
        )
    headers = ["case", "n", "ours (us)", "peer (us)", "ours/peer", "peer/ours", "target"]
    print(format_table(table, headers))
    print("\ntimes are medians per call over the trials")
    return 0


if __name__ == "__main__":
    sys.exit(main())
