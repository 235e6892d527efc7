"""Benchmark Path2D.smoothed_path_elastic_band against piqp and Clarabel.

Run from the repository root with the environment that has wayform and the
``bench`` extra installed (piqp is optional: without it its columns are empty):

    python benchmarks/bench_elastic_band.py                 # 10^3..10^5, every family and d
    python benchmarks/bench_elastic_band.py --sizes 1e6 --families walk --peers piqp --trials 1
    python benchmarks/bench_elastic_band.py --quick         # one trial

Inputs (benchmarks/_elastic_band_inputs.py, seeded): noisy random walks, GPS-like
tracks of straights, arcs and clothoids resampled to 1 m, straight lines with
noise, and walks with runs of repeated points. max_deviation d is each factor of
--factors (default 0.01, 0.1, 0.3, 1, 3, 10) times the input's mean spacing; both
bound variants.

Ours: one call of smoothed_path_elastic_band on a freshly built path (built
untimed, so the orientation it needs is computed inside the timed call); this
includes the exact polishing of the answer. Peak memory: the highest resident
set size during the first call in a fresh process on a path built before it
(the kernel's high-water mark, reset just before the call), minus the resident
size before it and minus the result's points, per input point. Timings run
with the allocator's default settings, as in a user's process; only the peak's
process fixes glibc's mmap threshold (see peak_environment).

Peers, each given a fresh solver per call (setup plus solve timed; assembling
the matrices with SciPy is not):
- piqp on the reduced box form (the strongest peer we know): displacements only,
  the pentadiagonal Hessian 2·AᵀA, the linear term 2·Aᵀr and the bounds as
  variable bounds; the two coordinate problems of SquareBounds stacked in one
  problem. Once at piqp's default tolerances and once at 1e-9 (absolute and
  relative, feasibility and gap); its distance to our points is printed.
- Clarabel on the full problem (all 2N coordinates, the offsets t under
  OrthogonalBounds, the ends fixed by equality rows, the bounds as inequality
  rows) at tolerances 1e-4, at most 1000 iterations; only up to --clarabel-max-n.

Accuracy: our answer is checked against the optimality conditions (KKT, with
NumPy); the largest violation is printed relative to the gradient scale.
Iterations: ours (summed over the two coordinate problems of SquareBounds; for paths
solved window by window, those of the longest window's run, and the polishing solves of the
whole) from a small helper (elastic_band_counts.cpp) that this script
links with the core library when a C++ compiler and the static library of a
build of this checkout (build/*/libwayform_core.a) are available (the Python
method returns only the path). Nothing here asserts on timings; the numbers are
for reading.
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

try:
    import piqp
except ImportError:  # an optional peer
    piqp = None

sys.path.insert(0, str(Path(__file__).resolve().parent))

from _elastic_band_inputs import FAMILIES, make_input  # noqa: E402
from _timing import Timed, compare, format_table  # noqa: E402

import wayform  # noqa: E402

DEFAULT_SIZES = (10**3, 10**4, 10**5)
DEFAULT_FACTORS = (0.01, 0.1, 0.3, 1.0, 3.0, 10.0)
METHODS = (
    ("square", wayform.ElasticBandMethod.SquareBounds, 0),
    ("orthogonal", wayform.ElasticBandMethod.OrthogonalBounds, 1),
)
ROOT = Path(__file__).resolve().parent.parent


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


def core_library() -> Path | None:
    """The core's static library from the last build of this checkout, if there is one."""
    built = sorted(ROOT.glob("build/*/libwayform_core.a"), key=lambda p: p.stat().st_mtime)
    return built[-1] if built else None


def build_counter(directory: str) -> Path | None:
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    library = core_library()
    if compiler is None or library is None:
        return None
    binary = Path(directory) / "elastic_band_counts"
    command = [
        compiler,
        "-O2",
        "-std=c++20",
        "-ffp-contract=off",
        f"-I{ROOT / 'src'}",
        str(ROOT / "benchmarks" / "elastic_band_counts.cpp"),
        str(library),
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
# The reduced box form for piqp


def second_difference_matrix(m: int) -> sparse.csc_matrix:
    """T: row k holds the second difference of interior points k - 1, k, k + 1 (ends fixed)."""
    return sparse.diags([1.0, -2.0, 1.0], [-1, 0, 1], shape=(m, m), format="csc")


def normals(points: np.ndarray) -> np.ndarray:
    theta = np.asarray(wayform.Path2D(points).orientation_np)[1:-1]
    return np.column_stack([np.sin(theta), -np.cos(theta)])


def reduced_problem(points: np.ndarray, d: float, square: bool):
    """P, c, lower and upper bounds over the interior displacements (w_x, w_y, or w along the
    normals), so that ½·wᵀPw + cᵀw + F(0) is the objective."""
    m = len(points) - 2
    r = points[2:] - 2.0 * points[1:-1] + points[:-2]
    t = second_difference_matrix(m)
    if square:
        blocks = [t, t]
        offsets = [r[:, 0], r[:, 1]]
        hessian = sparse.block_diag([2.0 * (t.T @ t)] * 2, format="csc")
        linear = np.concatenate([2.0 * (t.T @ r[:, 0]), 2.0 * (t.T @ r[:, 1])])
    else:
        normal = normals(points)
        blocks = [t @ sparse.diags(normal[:, 0]), t @ sparse.diags(normal[:, 1])]
        offsets = [r[:, 0], r[:, 1]]
        hessian = sum(2.0 * (b.T @ b) for b in blocks).tocsc()
        linear = sum(2.0 * (b.T @ o) for b, o in zip(blocks, offsets, strict=True))
    bound = np.full(hessian.shape[0], abs(d))
    return hessian, np.asarray(linear), -bound, bound


def piqp_solve(problem, tolerance: float | None):
    hessian, linear, lower, upper = problem
    solver = piqp.SparseSolver()
    solver.settings.verbose = False
    if tolerance is not None:
        solver.settings.eps_abs = solver.settings.eps_rel = tolerance
        solver.settings.eps_duality_gap_abs = solver.settings.eps_duality_gap_rel = tolerance
    solver.setup(hessian, linear, x_l=lower, x_u=upper)
    solver.solve()
    return solver.result


def points_from_displacements(points: np.ndarray, w: np.ndarray, square: bool) -> np.ndarray:
    out = points.copy()
    m = len(points) - 2
    if square:
        out[1:-1, 0] += w[:m]
        out[1:-1, 1] += w[m:]
    else:
        out[1:-1] += w[:, None] * normals(points)
    return out


# --------------------------------------------------------------------------
# Peak memory


def resident_bytes(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"{field} not in /proc/self/status")


def peak_bytes_per_point(call, n: int) -> float:
    """Peak resident memory of call() above what was resident before it and above its result's
    points, per point; NaN where the high-water mark cannot be reset (not Linux)."""
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")  # resets the high-water mark to the current resident size
    except OSError:
        return math.nan
    before = resident_bytes("VmRSS")
    result = call()
    peak = resident_bytes("VmHWM")
    del result
    return (peak - before - 16 * n) / n


def peak_environment() -> dict[str, str]:
    """The environment of the process that measures a peak. A fixed mmap threshold keeps every
    large list in its own mapping, returned on release: glibc otherwise raises it after each
    release and serves later lists from memory already resident, which would hide them from the
    peak. Only there: the timings run with glibc's default, as a user's process does; with the
    fixed threshold every call mapped and faulted in each list above it afresh (at 10^4 points
    x and y side by side, about 100 page faults and 1.5 ms of system time in a call of 14 ms)."""
    return {"MALLOC_MMAP_THRESHOLD_": str(1 << 17), **os.environ}


def first_call_peak_bytes_per_point(points: np.ndarray, d: float, code: int) -> float:
    """peak_bytes_per_point of the first call in a fresh process. The module keeps a few large
    freed blocks for later calls, so in a process that has made calls before part of a call's
    memory is already resident and the figure reads low (below zero on short paths)."""
    with tempfile.TemporaryDirectory() as directory:
        file = os.path.join(directory, "points.npy")
        np.save(file, points)
        child = (
            "import sys\n"
            "import numpy as np\n"
            f"sys.path.insert(0, {str(Path(__file__).resolve().parent)!r})\n"
            "from bench_elastic_band import METHODS, peak_bytes_per_point, wayform\n"
            f"points = np.load({file!r})\n"
            f"method = METHODS[{code}][1]\n"
            "path = wayform.Path2D(points)\n"
            f"call = lambda: path.smoothed_path_elastic_band({d!r}, method)\n"
            "print(peak_bytes_per_point(call, len(points)))\n"
        )
        run = subprocess.run(
            [sys.executable, "-c", child],
            capture_output=True,
            text=True,
            check=True,
            env=peak_environment(),
        )
    return float(run.stdout)


# --------------------------------------------------------------------------
# Driver


def median_time(func, trials: int) -> float:
    samples = []
    for _ in range(trials):
        t0 = time.perf_counter()
        func()
        samples.append(time.perf_counter() - t0)
    return statistics.median(samples)


@dataclass
class Row:
    family: str
    factor: float
    case: str
    n: int
    ours_s: float
    peak_bytes: float
    iterations: str
    kkt: float
    piqp_s: float = math.nan
    piqp_distance: float = math.nan
    piqp_tight_s: float = math.nan
    piqp_tight_distance: float = math.nan
    clarabel_s: float = math.nan


def bench_case(family, factor, n, label, method, code, points, d, counter, args) -> Row:
    square = code == 0
    call = lambda: wayform.Path2D(points).smoothed_path_elastic_band(d, method)  # noqa: E731
    peak = first_call_peak_bytes_per_point(points, d, code)
    ours = np.asarray(call().points_np)
    row = Row(
        family,
        factor,
        label,
        n,
        math.nan,
        peak,
        our_counts(counter, points, d, code),
        kkt_violation(points, ours, d, square),
    )
    ours_side = Timed(
        lambda path: path.smoothed_path_elastic_band(d, method),
        prepare=lambda: wayform.Path2D(points),
    )
    peers = n <= args.peer_max_n
    if piqp is not None and "piqp" in args.peers and peers:
        problem = reduced_problem(points, d, square)
        timing = compare(
            ours_side, Timed(lambda _: piqp_solve(problem, None)), trials=args.trials, min_time=1e-3
        )
        row.ours_s, row.piqp_s = timing.ours, timing.peer
        for tolerance, distance in ((None, "piqp_distance"), (1e-9, "piqp_tight_distance")):
            w = np.asarray(piqp_solve(problem, tolerance).x)
            theirs = points_from_displacements(points, w, square)
            setattr(row, distance, float(np.abs(theirs - ours).max()))
        row.piqp_tight_s = median_time(lambda: piqp_solve(problem, 1e-9), args.trials)
    else:
        row.ours_s = median_time(
            lambda: wayform.Path2D(points).smoothed_path_elastic_band(d, method), args.trials
        )
    if "clarabel" in args.peers and peers and n <= args.clarabel_max_n:
        full = full_problem(points, d, square)
        row.clarabel_s = median_time(lambda: clarabel_solve(full), max(1, args.trials // 2))
    return row


def parse_sizes(text: str) -> list[int]:
    sizes = [int(float(part)) for part in text.split(",") if part.strip()]
    if not sizes or min(sizes) < 3:
        raise argparse.ArgumentTypeError("sizes must be at least 3")
    return sizes


def parse_list(text: str) -> list[str]:
    return [part.strip() for part in text.split(",") if part.strip()]


def parse_factors(text: str) -> list[float]:
    return [float(part) for part in parse_list(text)]


def ratio(ours: float, peer: float) -> str:
    return f"{ours / peer:.3f}" if math.isfinite(peer) and peer > 0 else "-"


GROWTH_BASE_N = 10**4


def growth(row: Row, rows: list[Row]) -> str:
    """Our time per point over that of the same case at 10^4 points, where the sweep has it: the
    issue's measure of linear cost (at most 1.5 up to 10^6)."""
    for base in rows:
        if (base.n, base.family, base.factor, base.case) == (
            GROWTH_BASE_N,
            row.family,
            row.factor,
            row.case,
        ):
            return f"{(row.ours_s / row.n) / (base.ours_s / base.n):.2f}"
    return "-"


def print_rows(rows: list[Row]) -> None:
    print(
        format_table(
            [
                [
                    r.family,
                    f"{r.factor:g}",
                    r.case,
                    str(r.n),
                    f"{r.ours_s / r.n * 1e6:.2f}",
                    growth(r, rows),
                    f"{r.peak_bytes:.0f}",
                    ratio(r.ours_s, r.piqp_s),
                    f"{r.piqp_distance:.1e}",
                    ratio(r.ours_s, r.piqp_tight_s),
                    f"{r.piqp_tight_distance:.1e}",
                    ratio(r.ours_s, r.clarabel_s),
                    r.iterations,
                    f"{r.kkt:.0e}",
                ]
                for r in rows
            ],
            [
                "family",
                "d/spacing",
                "case",
                "n",
                "ours (us/pt)",
                "/ 10^4",
                "peak (B/pt)",
                "/ piqp",
                "piqp max |dp|",
                "/ piqp 1e-9",
                "piqp 1e-9 |dp|",
                "/ clarabel",
                "our iterations",
                "our KKT",
            ],
        )
    )


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=parse_sizes, default=list(DEFAULT_SIZES))
    parser.add_argument("--factors", type=parse_factors, default=list(DEFAULT_FACTORS))
    parser.add_argument("--families", type=parse_list, default=list(FAMILIES))
    parser.add_argument("--peers", type=parse_list, default=["piqp", "clarabel"])
    parser.add_argument("--peer-max-n", type=float, default=1e6, help="no peers above this n")
    parser.add_argument("--clarabel-max-n", type=float, default=1e5)
    parser.add_argument("--quick", action="store_true", help="1 trial instead of 3")
    parser.add_argument("--trials", type=int, default=None)
    parser.add_argument("--seed", type=int, default=12345)
    args = parser.parse_args(argv)
    args.trials = args.trials or (1 if args.quick else 3)

    print(f"python {platform.python_version()} ({platform.machine()}), {os.cpu_count()} CPU(s)")
    piqp_version = getattr(piqp, "__version__", "absent") if piqp is not None else "absent"
    print(f"numpy {np.__version__}, clarabel {clarabel.__version__}, piqp {piqp_version}")
    print(f"load average {os.getloadavg()[0]:.1f}; seed {args.seed}; {args.trials} trials")
    rows = []
    with tempfile.TemporaryDirectory() as directory:
        counter = build_counter(directory)
        for family in args.families:
            for n in args.sizes:
                points, spacing = make_input(family, n, args.seed)
                for factor in args.factors:
                    for label, method, code in METHODS:
                        print(
                            f"  {family} n={n} d={factor:g}x {label} ...",
                            file=sys.stderr,
                            flush=True,
                        )
                        d = factor * spacing
                        rows.append(
                            bench_case(
                                family, factor, n, label, method, code, points, d, counter, args
                            )
                        )
    print()
    print_rows(rows)
    print()
    print(
        "ours (us/pt): our median time per input point; / 10^4: that over the same case's at "
        "10^4 points (with --sizes 1e4,1e6 and more --trials for a steadier figure); peak (B/pt): "
        "peak memory above input and result per point; / peer: our time over the peer's (below "
        "1: wayform is faster); "
        "|dp|: the peer's largest distance to our points, which are the optimum when our KKT "
        "violation is at rounding level."
    )
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
