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
  index_from_point vs STRtree     against shapely.STRtree.nearest(point) over
                                  the path's segments (tree built once)
  path_length_from_point vs STRtree + locate  against the nearest segment
                                  from the tree, then line_locate_point on it
                                  plus the cumulative length before it
  index_from_point vs numba scan  against a numba loop of the same formula
                                  over every segment (the plain scan), when
                                  numba is installed
  far queries vs numba scan       queries far outside the path and in the
                                  outer wedges of a polygonal path's convex
                                  corners: the searches that prune least
  first query vs STRtree build    a fresh Path2D's first index_from_point,
                                  which builds its segment index, against
                                  building the STRtree plus one nearest()
                                  (a few trials only: the tree takes seconds)

The memory of the segment index is printed per segment: the growth of the
heap over a path's first query (glibc's count), and the size its layout
implies.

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
import ctypes
import itertools
import platform
import statistics
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import shapely
import shapely.ops

try:
    import numba
except ImportError:  # an optional peer: pip install ".[bench]"
    numba = None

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


def numba_scan_index(ax, ay, bx, by, qx, qy, eps):
    """The plain scan: snaps, then every segment in order, strictly nearer wins (-1: none)."""
    n = ax.size
    if abs(qx - ax[0]) <= eps and abs(qy - ay[0]) <= eps:
        return 0
    if abs(qx - bx[n - 1]) <= eps and abs(qy - by[n - 1]) <= eps:
        return n
    best, best_distance = -1, np.inf
    for k in range(n):
        dx = bx[k] - ax[k]
        dy = by[k] - ay[k]
        l2 = dx * dx + dy * dy
        dot = (qx - ax[k]) * dx + (qy - ay[k]) * dy
        if abs(dot) < l2:
            u = dot / l2
            if u >= 0.0 and u < 1.0:
                ex = ax[k] + dx * u - qx
                ey = ay[k] + dy * u - qy
                distance = np.sqrt(ex * ex + ey * ey)
                if distance < best_distance:
                    best, best_distance = k, distance
    return best


if numba is not None:
    numba_scan_index = numba.njit(cache=True, fastmath=False)(numba_scan_index)


class NumbaScan:
    """The scan compiled by numba, on the per-segment arrays of NumpyProjection."""

    def __init__(self, points: np.ndarray):
        self.ax = np.ascontiguousarray(points[:-1, 0])
        self.ay = np.ascontiguousarray(points[:-1, 1])
        self.bx = np.ascontiguousarray(points[1:, 0])
        self.by = np.ascontiguousarray(points[1:, 1])

    def index(self, q, eps: float = 0.01):
        k = numba_scan_index(self.ax, self.ay, self.bx, self.by, float(q[0]), float(q[1]), eps)
        return None if k < 0 else int(k)


def segment_tree(points: np.ndarray):
    """shapely's STRtree over the path's segments, as two-point line strings."""
    segments = shapely.linestrings(np.stack([points[:-1], points[1:]], axis=1))
    tree = shapely.STRtree(segments)
    tree.query(shapely.Point(0.0, 0.0))  # STRtree builds lazily, on its first query
    return tree, segments


class TreeLocate:
    """Nearest segment from the STRtree, then the arc length along it."""

    def __init__(self, points: np.ndarray, tree, segments):
        self.tree, self.segments = tree, segments
        self.s = np.concatenate(([0.0], np.cumsum(np.hypot(*np.diff(points, axis=0).T))))

    def index(self, point):
        return int(self.tree.nearest(point))

    def length(self, point):
        k = int(self.tree.nearest(point))
        return float(self.s[k]) + shapely.line_locate_point(self.segments[k], point)


@dataclass
class Inputs:
    n: int
    points: np.ndarray
    path: wayform.Path2D
    line: shapely.LineString
    queries: list  # [x, y] lists
    shapely_queries: list  # shapely.Point
    numpy: NumpyProjection
    tree_locate: TreeLocate
    tree_build_s: float  # one STRtree build, seconds
    numba: NumbaScan | None

    @classmethod
    def make(cls, n: int, seed: int) -> Inputs:
        rng = np.random.default_rng(seed)
        points = random_walk(n, rng)
        near = points[rng.integers(0, n, QUERIES)] + rng.normal(scale=2.0, size=(QUERIES, 2))
        line = shapely.LineString(points)
        shapely.prepare(line)
        t0 = time.perf_counter()
        tree, segments = segment_tree(points)
        tree_build_s = time.perf_counter() - t0
        return cls(
            n,
            points,
            wayform.Path2D(points),
            line,
            near.tolist(),
            [shapely.Point(q) for q in near],
            NumpyProjection(points),
            TreeLocate(points, tree, segments),
            tree_build_s,
            None if numba is None else NumbaScan(points),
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
    tree = [inputs.tree_locate.index(q) for q in inputs.shapely_queries]
    same_tree = sum(a == b for a, b in zip(ours, tree, strict=True))
    text = (
        f"n={inputs.n}: index equal to both NumPy versions for {same}/{len(ours)} queries, "
        f"path length for {same_length}; "
        f"path length equal to shapely's for {close}/{len(ours)} "
        f"({sum(x is None for x in ours)} outside the path for wayform); "
        f"STRtree's nearest segment (clamped feet) is ours for {same_tree}/{len(ours)}"
    )
    if inputs.numba is not None:
        scan = [inputs.numba.index(q) for q in inputs.queries]
        text += f"; numba scan equal for {sum(a == b for a, b in zip(ours, scan, strict=True))}"
    return text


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
    return query_case_rows(inputs, cases, "shapely", trials, min_time)


def query_case_rows(
    inputs: Inputs, cases: list, shapely_marker: str, trials: int, min_time: float
) -> list[Row]:
    """Times each (label, ours, peer, target) case over the cycled queries; peers whose label
    holds `shapely_marker` take the queries as shapely points."""
    rows = []
    for label, ours, peer, target in cases:
        next_q = cycling(inputs.queries)
        next_peer = cycling(inputs.shapely_queries if shapely_marker in label else inputs.queries)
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


def tree_rows(inputs: Inputs, trials: int, min_time: float) -> list[Row]:
    """Against the STRtree over the segments, and against the scan compiled by numba."""
    path, tree = inputs.path, inputs.tree_locate
    big = inputs.n >= 10**5
    cases = [
        (
            "index_from_point vs STRtree",
            lambda next_q: path.index_from_point(next_q()),
            lambda next_p: tree.index(next_p()),
            1 / 0.3 if big else None,
        ),
        (
            "path_length_from_point vs STRtree + locate",
            lambda next_q: path.path_length_from_point(next_q()),
            lambda next_p: tree.length(next_p()),
            1 / 0.3 if big else None,
        ),
    ]
    if inputs.numba is not None:
        scan = inputs.numba
        cases.append(
            (
                "index_from_point vs numba scan",
                lambda next_q: path.index_from_point(next_q()),
                lambda next_q: scan.index(next_q()),
                None,
            )
        )
    return query_case_rows(inputs, cases, "STRtree", trials, min_time)


def staircase(n: int) -> np.ndarray:
    """Up one, right one: half the corners are convex and have an outer wedge."""
    i = np.arange(n // 2, dtype=float)
    points = np.empty((2 * len(i), 2))
    points[0::2] = np.column_stack([i, i + 1.0])
    points[1::2] = np.column_stack([i + 1.0, i + 1.0])
    return points


def worst_case_rows(inputs: Inputs, trials: int, min_time: float) -> list[Row]:
    """The searches that prune least, against the compiled scan (1.2x at most is wanted)."""
    if numba is None:
        return []
    rng = np.random.default_rng(inputs.n)
    center = inputs.points.mean(axis=0)
    extent = float(np.ptp(inputs.points, axis=0).max())
    angles = rng.uniform(0.0, 2.0 * np.pi, QUERIES)
    far = center + 10.0 * extent * np.column_stack([np.cos(angles), np.sin(angles)])
    stairs = staircase(inputs.n)
    corners = rng.integers(0, len(stairs) // 2, QUERIES).astype(float)
    wedges = np.column_stack([corners - 0.25, corners + 1.25])
    cases = [
        ("far queries vs numba scan", inputs.path, inputs.numba, far),
        ("wedge queries vs numba scan", wayform.Path2D(stairs), NumbaScan(stairs), wedges),
    ]
    rows = []
    for label, path, scan, queries in cases:
        queries = queries.tolist()
        assert [path.index_from_point(q) for q in queries] == [scan.index(q) for q in queries]
        next_ours, next_peer = cycling(queries), cycling(queries)
        result = compare(
            Timed(lambda _, p=path, q=next_ours: p.index_from_point(q())),
            Timed(lambda _, s=scan, q=next_peer: s.index(q())),
            trials=trials,
            min_time=min_time,
        )
        rows.append(Row(label, inputs.n, result.ours, result.peer, 1 / 1.2))
    return rows


def first_query_row(inputs: Inputs, trials: int) -> Row:
    """A fresh path's first query (building its index) against an STRtree build plus one query.
    The tree takes seconds at 10^6, so a few alternating trials replace the calibrated ones."""
    points, q, p = inputs.points, inputs.queries[0], inputs.shapely_queries[0]
    ours, peer = [], []
    for _ in range(trials):
        path = wayform.Path2D(points)
        t0 = time.perf_counter()
        path.index_from_point(q)
        ours.append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        tree, _ = segment_tree(points)
        tree.nearest(p)
        peer.append(time.perf_counter() - t0)
    return Row(
        "first query vs STRtree build + query",
        inputs.n,
        statistics.median(ours),
        statistics.median(peer),
        20.0 if inputs.n >= 10**6 else None,
    )


class MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in (
            "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()
        )
    ]


def heap_bytes() -> int:
    """Bytes allocated through the C library's malloc, mapped blocks included (glibc)."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def index_memory(inputs: Inputs) -> str:
    """The heap's growth over a fresh path's first query, and the size the layout implies:
    one 32-byte box per 16 segments, plus one per 8 boxes of each level below."""
    path = wayform.Path2D(inputs.points)
    before = heap_bytes()
    path.index_from_point(inputs.queries[0])
    grown = heap_bytes() - before
    segments = inputs.n - 1
    boxes, count = 0, -(-segments // 16)
    while True:
        boxes += count
        if count == 1:
            break
        count = -(-count // 8)
    return (
        f"n={inputs.n}: segment index {32 * boxes / segments:.2f} bytes per segment by layout, "
        f"the heap grew by {grown / segments:.2f} bytes per segment on the first query; "
        f"STRtree build {inputs.tree_build_s:.3f} s"
    )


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
    print(f"numba {'not installed: its rows are left out' if numba is None else numba.__version__}")
    print(f"sizes {args.sizes}; {QUERIES} queries; seed {args.seed}; {args.trials} trials")
    rows: list[Row] = []
    for n in args.sizes:
        inputs = Inputs.make(n, args.seed)
        print(check(inputs), flush=True)
        if platform.libc_ver()[0] == "glibc":
            print(index_memory(inputs), flush=True)
        rows += locate_rows(inputs, args.trials, args.min_time)
        rows += tree_rows(inputs, args.trials, args.min_time)
        rows += worst_case_rows(inputs, args.trials, args.min_time)
        if n >= 10**5:
            rows += sub_path_rows(inputs, args.trials, args.min_time)
            rows.append(first_query_row(inputs, trials=3))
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
