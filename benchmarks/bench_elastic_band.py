"""Benchmark Path2D.smoothed_path_elastic_band against Clarabel on the full problem.

Run from the repository root with the environment that has wayform and the
``bench`` extra installed:

    python benchmarks/bench_elastic_band.py              # sizes 10^3, 10^4, 10^5
    python benchmarks/bench_elastic_band.py --quick      # fewer trials
    python benchmarks/bench_elastic_band.py --sizes 1e3,1e4 --trials 9

Input: a seeded noisy path with points about one unit apart (a gentle sine with
Gaussian noise of 0.3 per coordinate), max_deviation 0.3 (about 0.3 x the point
spacing), both bound variants.

Ours: one call of smoothed_path_elastic_band on a freshly built path (built
untimed, so the orientation it needs is computed inside the timed call); this
includes the exact polishing of the answer.

Peer: Clarabel solving the quadratic program in its full form (all 2N
coordinates, the offsets t under OrthogonalBounds, the ends fixed by equality
rows, the bounds as inequality rows) with the solver settings of the method:
tolerances 1e-4 for the duality gap (absolute and relative), feasibility and
iterative refinement, at most 1000 iterations, no output. Assembling the sparse
matrices with SciPy is timed separately ("build") and excluded; the peer time
is the solver's construction (its setup) plus its solve, as each call needs a
fresh solver. The "solve only" ratio compares against the solve alone.

Accuracy: our answer is checked against the optimality conditions (KKT, with
NumPy) and the largest violation is printed relative to the gradient scale;
Clarabel's distance to our points and its objective excess are printed next to
it. Iterations: Clarabel's come from its result; ours from a small helper
(elastic_band_counts.cpp) that this script compiles with the core sources when
a C++ compiler is available (the Python method returns only the path).
Nothing here asserts on timings; the numbers are for reading.
"""

from __future__ import annotations

import argparse
import math
import os
import platform
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import clarabel
import numpy as np
import scipy.sparse as sparse

sys.path.insert(0, str(Path(__file__).resolve().parent))

from _timing import Row as TimingRow  # noqa: E402
from _timing import Timed, compare, format_table  # noqa: E402

import wayform  # noqa: E402

DEFAULT_SIZES = (10**3, 10**4, 10**5)
METHODS = (
    ("square", wayform.ElasticBandMethod.SquareBounds, 0),
    ("orthogonal", wayform.ElasticBandMethod.OrthogonalBounds, 1),
)
ROOT = Path(__file__).resolve().parent.parent
CORE_SOURCES = (
    "src/path2d/elastic_band.cpp",
    "src/path2d/path2d.cpp",
    "src/util/box_qp.cpp",
    "src/util/polisher.cpp",
    "src/util/banded.cpp",
    "src/util/memory.cpp",
    "src/util/differences.cpp",
)


def noisy_path(n: int, seed: int) -> np.ndarray:
    """A gentle sine sampled about one unit apart, with noise of 0.3 per coordinate."""
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    base = np.column_stack([t, 50.0 * np.sin(t / 200.0)])
    return np.ascontiguousarray(base + rng.normal(0.0, 0.3, size=(n, 2)))


# --------------------------------------------------------------------------
# The full problem for Clarabel


def full_problem(points: np.ndarray, d: float, square: bool):
    """P, q, A, b and the cones of the problem over (x, y[, t]), rows in the stated order."""
    n = len(points)
    x, y = points[:, 0], points[:, 1]
    inner = np.arange(1, n - 1)
    m = n - 2
    n_offsets = 0 if square else m
    columns = 2 * n + n_offsets
    second = sparse.diags([1.0, -2.0, 1.0], [0, 1, 2], shape=(m, n))
    block = 2.0 * (second.T @ second)
    hessian = sparse.block_diag([block, block, sparse.csc_matrix((n_offsets, n_offsets))])
    ends_rows = np.arange(4)
    ends_cols = np.array([0, n, n - 1, 2 * n - 1])
    ends_b = np.array([x[0], y[0], x[-1], y[-1]])
    rows, cols, vals, b = [ends_rows], [ends_cols], [np.ones(4)], [ends_b]
    if square:
        n_eq = 4
        k = n_eq + 4 * np.arange(m)
        for offset, col, sign, rhs in (
            (0, inner, 1.0, x[1:-1] + d),
            (1, inner, -1.0, d - x[1:-1]),
            (2, n + inner, 1.0, y[1:-1] + d),
            (3, n + inner, -1.0, d - y[1:-1]),
        ):
            rows.append(k + offset)
            cols.append(col)
            vals.append(np.full(m, sign))
            b.append(rhs)
        order = np.argsort(np.concatenate([np.arange(4)] + [k + o for o in range(4)]))
    else:
        theta = np.asarray(wayform.Path2D(points).orientation_np)[1:-1]
        t_cols = 2 * n + np.arange(m)
        kx = 4 + 2 * np.arange(m)
        rows += [kx, kx, kx + 1, kx + 1]
        cols += [inner, t_cols, n + inner, t_cols]
        vals += [np.ones(m), -d * np.sin(theta), np.ones(m), d * np.cos(theta)]
        n_eq = 4 + 2 * m
        kt = n_eq + 2 * np.arange(m)
        rows += [kt, kt + 1]
        cols += [t_cols, t_cols]
        vals += [np.ones(m), -np.ones(m)]
        b_rows = np.concatenate([np.arange(4), kx, kx + 1, kt, kt + 1])
        b += [x[1:-1], y[1:-1], np.ones(m), np.ones(m)]
        order = np.argsort(b_rows)
    n_rows = n_eq + (4 * m if square else 2 * m)
    constraints = sparse.csc_matrix(
        (np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
        shape=(n_rows, columns),
    )
    rhs = np.concatenate(b)[order]
    cones = [clarabel.ZeroConeT(n_eq), clarabel.NonnegativeConeT(n_rows - n_eq)]
    return sparse.triu(hessian).tocsc(), np.zeros(columns), constraints, rhs, cones


def settings():
    s = clarabel.DefaultSettings()
    s.verbose = False
    s.max_iter = 1000
    s.tol_gap_abs = s.tol_gap_rel = s.tol_feas = 1e-4
    s.iterative_refinement_reltol = s.iterative_refinement_abstol = 1e-4
    return s


def clarabel_solve(problem):
    return clarabel.DefaultSolver(*problem, settings()).solve()


# --------------------------------------------------------------------------
# Accuracy


def objective(points: np.ndarray) -> float:
    dd = points[2:] - 2.0 * points[1:-1] + points[:-2]
    return float((dd**2).sum())


def kkt_violation(points: np.ndarray, result: np.ndarray, d: float, square: bool) -> float:
    """Largest violation of the optimality conditions, relative to the gradient scale."""
    dd = result[2:] - 2.0 * result[1:-1] + result[:-2]
    gradient = np.zeros_like(result)
    gradient[:-2] += 2.0 * dd
    gradient[1:-1] -= 4.0 * dd
    gradient[2:] += 2.0 * dd
    gradient = gradient[1:-1]
    delta = result[1:-1] - points[1:-1]
    scale = max(1.0, float(np.abs(gradient).max()))
    if square:
        offset, slope = delta, gradient
    else:
        theta = np.asarray(wayform.Path2D(points).orientation_np)[1:-1]
        normal = np.column_stack([np.sin(theta), -np.cos(theta)])
        offset = (delta * normal).sum(axis=1)
        slope = (gradient * normal).sum(axis=1)
        across = delta[:, 0] * normal[:, 1] - delta[:, 1] * normal[:, 0]
        if np.abs(across).max() > 1e-9:
            return math.inf
    if np.abs(offset).max() > d + 1e-9:
        return math.inf
    on_bound = np.abs(offset) >= d - 1e-9
    free = np.abs(slope[~on_bound]).max(initial=0.0)
    outward = np.maximum(np.sign(offset[on_bound]) * slope[on_bound], 0.0).max(initial=0.0)
    return max(free, outward) / scale


# --------------------------------------------------------------------------
# Our iteration counts, from the compiled helper


def build_counter(directory: str) -> Path | None:
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        return None
    binary = Path(directory) / "elastic_band_counts"
    command = [
        compiler,
        "-O2",
        "-std=c++20",
        "-ffp-contract=off",
        f"-I{ROOT / 'src'}",
        str(ROOT / "benchmarks" / "elastic_band_counts.cpp"),
        *(str(ROOT / s) for s in CORE_SOURCES),
        "-o",
        str(binary),
    ]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        print(f"could not build the counter:\n{done.stderr}", file=sys.stderr)
        return None
    return binary


def our_counts(counter: Path | None, points: np.ndarray, d: float, method: int) -> str:
    if counter is None:
        return "n/a"
    data = struct.pack("<Qdq", len(points), d, method) + points.astype("<f8").tobytes()
    out = subprocess.run([str(counter)], input=data, capture_output=True, check=True)
    solved, iterations, polish, solves = out.stdout.split()
    if solved != b"1":
        return "not solved"
    return f"{int(iterations)} (+{int(solves)} polish, stage {int(polish)})"


# --------------------------------------------------------------------------
# Driver


# The common timing fields, then this benchmark's own.
@dataclass
class Row(TimingRow):
    solve_s: float
    build_s: float
    ours_iterations: str
    peer_iterations: int
    ours_kkt: float
    peer_distance: float
    peer_excess: float


def bench_case(n, label, method, code, points, d, counter, trials) -> Row:
    square = code == 0
    problem = full_problem(points, d, square)
    builds = []
    for _ in range(3):
        t0 = time.perf_counter()
        full_problem(points, d, square)
        builds.append(time.perf_counter() - t0)
    result = clarabel_solve(problem)
    ours_path = wayform.Path2D(points).smoothed_path_elastic_band(d, method)
    ours = np.asarray(ours_path.points_np)
    z = np.asarray(result.x)
    peer = np.column_stack([z[:n], z[n : 2 * n]])
    solve_only = []
    for _ in range(max(1, trials // 2)):
        solver = clarabel.DefaultSolver(*problem, settings())
        t0 = time.perf_counter()
        solver.solve()
        solve_only.append(time.perf_counter() - t0)
    timing = compare(
        Timed(
            lambda path: path.smoothed_path_elastic_band(d, method),
            prepare=lambda: wayform.Path2D(points),
        ),
        Timed(lambda _: clarabel_solve(problem)),
        trials=trials,
        min_time=1e-3,
    )
    return Row(
        case=label,
        n=n,
        ours_s=timing.ours,
        peer_s=timing.peer,
        solve_s=statistics.median(solve_only),
        build_s=statistics.median(builds),
        ours_iterations=our_counts(counter, points, d, code),
        peer_iterations=result.iterations,
        ours_kkt=kkt_violation(points, ours, d, square),
        peer_distance=float(np.abs(peer - ours).max()),
        peer_excess=objective(peer) - objective(ours),
    )


def parse_sizes(text: str) -> list[int]:
    sizes = [int(float(part)) for part in text.split(",") if part.strip()]
    if not sizes or min(sizes) < 3:
        raise argparse.ArgumentTypeError("sizes must be at least 3")
    return sizes


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=parse_sizes, default=list(DEFAULT_SIZES))
    parser.add_argument("--quick", action="store_true", help="3 trials instead of 7")
    parser.add_argument("--trials", type=int, default=None)
    parser.add_argument("--seed", type=int, default=12345)
    parser.add_argument("--deviation", type=float, default=0.3, help="max_deviation")
    args = parser.parse_args(argv)
    trials = args.trials or (3 if args.quick else 7)

    print(f"python {platform.python_version()} ({platform.machine()}), {os.cpu_count()} CPU(s)")
    print(f"numpy {np.__version__}, clarabel {clarabel.__version__}")
    print(f"sizes {args.sizes}; seed {args.seed}; {trials} trials; d = {args.deviation}")
    rows = []
    with tempfile.TemporaryDirectory() as directory:
        counter = build_counter(directory)
        for n in args.sizes:
            points = noisy_path(n, args.seed)
            for label, method, code in METHODS:
                print(f"  running {label} n={n} ...", file=sys.stderr, flush=True)
                rows.append(
                    bench_case(n, label, method, code, points, args.deviation, counter, trials)
                )

    print()
    print(
        format_table(
            [
                [
                    r.case,
                    str(r.n),
                    f"{r.ours_s * 1e3:.2f}",
                    f"{r.peer_s * 1e3:.1f}",
                    f"{r.ours_s / r.peer_s:.4f}",
                    f"{r.ours_s / r.solve_s:.4f}",
                    f"{r.build_s * 1e3:.1f}",
                ]
                for r in rows
            ],
            ["case", "n", "ours (ms)", "clarabel (ms)", "ratio", "ratio solve only", "build (ms)"],
        )
    )
    print()
    print(
        format_table(
            [
                [
                    r.case,
                    str(r.n),
                    r.ours_iterations,
                    str(r.peer_iterations),
                    f"{r.ours_kkt:.1e}",
                    f"{r.peer_distance:.2e}",
                    f"{r.peer_excess:.2e}",
                ]
                for r in rows
            ],
            [
                "case",
                "n",
                "our iterations",
                "clarabel iterations",
                "our KKT violation",
                "clarabel max |dp|",
                "clarabel F excess",
            ],
        )
    )
    print()
    print(
        "ratio = ours / (clarabel setup + solve); below 1 means wayform is faster. "
        "Our points are the optimum when the KKT violation is at rounding level; "
        "clarabel max |dp| is then its distance to the optimum."
    )
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
