"""Benchmark wayform's streaming kernels against numba loops of the same formulas.

Run from the repository root with the environment that has wayform and the ``bench`` extra
(numba) installed:

    python benchmarks/bench_kernels.py                 # sizes 10^3, 10^5, 10^6
    python benchmarks/bench_kernels.py --quick         # fewer trials, size 10^5
    python benchmarks/bench_kernels.py --kernels chaikin1,detect --sizes 1e6
    python benchmarks/bench_kernels.py --callgrind     # instructions per point (valgrind)

Every kernel has our side and a numba peer that computes the same values by the same formula,
one compiled loop each (the peer of the point-order check is the inexact cross/dot test that a
hand-written loop would use; ours is exact). Derived quantities are read from a path built
untimed right before the call, so the first (computing) read is timed. Both sides run
alternately in the same process (see _timing.compare); the table shows median milliseconds
per call and ours ÷ numba next to the target. Before timing, each kernel checks that both
sides agree (bit for bit where the formulas are the same).

``--callgrind`` runs each side under ``valgrind --tool=callgrind`` twice, once with the calls
and once with only their untimed preparation, and prints the difference in instructions per
input point. The numba functions are cached on disk by a first run outside valgrind, so no
compilation is counted. Nothing here asserts on timings.
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from _timing import Row, Timed, compare, format_table  # noqa: E402

import wayform  # noqa: E402
from wayform import InterpolationMethod, ResamplingMethod  # noqa: E402

try:
    # A callgrind run of our side alone skips numba's import, which costs more than the kernels.
    if os.environ.get("BENCH_KERNELS_OURS_ONLY"):
        raise ImportError
    import numba
except ImportError:  # the peer is optional: pip install ".[bench]"
    numba = None

DEFAULT_SIZES = (10**3, 10**5, 10**6)
QUICK_SIZES = (10**5,)
SUS_ANGLE = 2.8
PI = 3.141592653589793
TWO_PI = 6.283185307179586


def jit(function):
    """Compiled once and cached on disk; without numba the function stays plain Python."""
    if numba is None:
        return function
    return numba.njit(cache=True, error_model="numpy", fastmath=False)(function)


# --------------------------------------------------------------------------
# numba peers: the formulas wayform documents, one loop each


@jit
def nb_path_length(p):
    n = p.shape[0]
    s = np.empty(n)
    if n == 0:
        return s
    total = 0.0
    s[0] = total
    for i in range(1, n):
        dx = p[i, 0] - p[i - 1, 0]
        dy = p[i, 1] - p[i - 1, 1]
        total += np.sqrt(dx * dx + dy * dy)
        s[i] = total
    return s


@jit
def nb_gradient_at(p, i):
    """The (x, y) difference at row i as np.gradient takes it: one-sided at the two ends,
    halved central difference inside."""
    n = p.shape[0]
    if i == 0:
        return p[1, 0] - p[0, 0], p[1, 1] - p[0, 1]
    if i == n - 1:
        return p[n - 1, 0] - p[n - 2, 0], p[n - 1, 1] - p[n - 2, 1]
    return (p[i + 1, 0] - p[i - 1, 0]) * 0.5, (p[i + 1, 1] - p[i - 1, 1]) * 0.5


@jit
def nb_unit_tangent(p):
    n = p.shape[0]
    t = np.empty((n, 2))
    for i in range(n):
        dx, dy = nb_gradient_at(p, i)
        r = np.sqrt(dx * dx + dy * dy)
        t[i, 0] = dx / r
        t[i, 1] = dy / r
    return t


@jit
def nb_curvature(p):
    n = p.shape[0]
    d = np.empty((n, 2))
    for i in range(n):
        d[i, 0], d[i, 1] = nb_gradient_at(p, i)
    kappa = np.empty(n)
    for i in range(n):
        ddx, ddy = nb_gradient_at(d, i)
        dx, dy = d[i, 0], d[i, 1]
        kappa[i] = (dx * ddy - dy * ddx) / (dx * dx + dy * dy) ** 1.5
    return kappa


@jit
def nb_resample(p, count, cubic):
    """n -> count samples evenly spaced in arc length, with the same extra keys as wayform:
    one at -1 carrying the first point and two past the end carrying the last."""
    n = p.shape[0]
    s = nb_path_length(p)
    keys = np.empty(n + 3)
    keys[0] = -1.0
    keys[1 : n + 1] = s
    keys[n + 1] = s[n - 1] + 0.01
    keys[n + 2] = s[n - 1] + 0.02
    out = np.empty((count, 2))
    step = s[n - 1] / (count - 1) if count >= 2 else 0.0
    k = 1
    for j in range(count):
        t = s[n - 1] if j == count - 1 else (0.0 if j == 0 else j * step)
        while k + 1 < n + 3 and keys[k + 1] <= t:
            k += 1
        # key k has value index clamp(k - 1)
        b = min(max(k - 1, 0), n - 1)
        c = min(k, n - 1)
        width = keys[k + 1] - keys[k]
        u = (t - keys[k]) / width
        if not cubic:
            for axis in range(2):
                out[j, axis] = (1.0 - u) * p[b, axis] + u * p[c, axis]
            continue
        a = min(max(k - 2, 0), n - 1)
        d = min(k + 1, n - 1)
        left = keys[k + 1] - keys[k - 1]
        right = keys[k + 2] - keys[k]
        u2 = u * u
        u3 = u * u2
        two_u3 = u2 * (u + u)
        two_u2 = (u + u) * u
        three_u2 = u * (3.0 * u)
        h00 = (two_u3 - three_u2) + 1.0
        h10 = (u3 - two_u2) + u
        h01 = three_u2 - two_u3
        h11 = u3 - u2
        for axis in range(2):
            m_b = width * ((p[c, axis] - p[a, axis]) / left)
            m_c = width * ((p[d, axis] - p[b, axis]) / right)
            out[j, axis] = ((h10 * m_b + h00 * p[b, axis]) + h01 * p[c, axis]) + h11 * m_c
    return out


@jit
def nb_chaikin(p, passes):
    current = p
    for _ in range(passes):
        m = current.shape[0]
        out = np.empty((2 * m, 2))
        out[0] = current[0]
        for j in range(m - 1):
            for axis in range(2):
                near, far = current[j, axis], current[j + 1, axis]
                out[2 * j + 1, axis] = 0.75 * near + 0.25 * far
                out[2 * j + 2, axis] = 0.75 * far + 0.25 * near
        out[2 * m - 1] = current[m - 1]
        current = out
    return current


@jit
def nb_detect(p, cos_sus):
    """Inner points whose steps turn by at least the threshold, by the inexact test
    dot(u, v) <= cos(sus_angle) |u| |v|."""
    n = p.shape[0]
    found = np.empty(max(n - 2, 0), dtype=np.int64)
    count = 0
    for j in range(1, n - 1):
        ux, uy = p[j, 0] - p[j - 1, 0], p[j, 1] - p[j - 1, 1]
        vx, vy = p[j + 1, 0] - p[j, 0], p[j + 1, 1] - p[j, 1]
        dot = ux * vx + uy * vy
        if dot <= cos_sus * np.sqrt((ux * ux + uy * uy) * (vx * vx + vy * vy)):
            found[count] = j
            count += 1
    return found[:count]


@jit
def nb_repair(p, cos_sus):
    current = p
    found = nb_detect(current, cos_sus)
    while found.shape[0] > 0:
        keep = np.ones(current.shape[0], dtype=np.bool_)
        keep[found] = False
        current = current[keep]
        found = nb_detect(current, cos_sus)
    return current


# --------------------------------------------------------------------------
# Kernels: our side (on a fresh path where it computes on first read) and the peer


def winding_path(n: int, seed: int) -> np.ndarray:
    """A noisy sine wave of n points with 1 % of neighbours swapped, shape (n, 2)."""
    rng = np.random.default_rng(seed)
    t = np.linspace(0.0, 200.0, n)
    points = np.stack([t * 50.0, np.sin(t) * 20.0], axis=1)
    points += rng.normal(0.0, 0.1 * 10_000.0 / n, size=(n, 2))
    starts = rng.choice(np.arange(1, n - 3, 4), size=n // 100, replace=False)
    points[starts], points[starts + 1] = points[starts + 1].copy(), points[starts].copy()
    return np.ascontiguousarray(points)


@dataclass
class Kernel:
    name: str
    ours: object  # path -> result
    peer: object  # (points) -> result
    fresh: bool  # whether our side needs a fresh path per call
    exact: bool = True  # whether both sides give the same bits
    target: float = 1.0


def ours_resampled(interpolation, n: int):
    method = ResamplingMethod.ByNumberPoints(n)
    return lambda path: path.resampled_path(method, interpolation)


def kernels(n: int) -> list[Kernel]:
    cos_sus = float(np.cos(SUS_ANGLE))
    return [
        Kernel("construct", lambda a: wayform.Path2D(a), lambda a: a.copy(), False, target=1.1),
        Kernel("path_length", lambda p: p.path_length_per_point_np, nb_path_length, True),
        Kernel("unit_tangent", lambda p: p.unit_tangent_vector_np, nb_unit_tangent, True),
        Kernel("curvature", lambda p: p.curvature_np, nb_curvature, True),
        Kernel(
            "resample_linear",
            ours_resampled(InterpolationMethod.Linear, n),
            lambda a: nb_resample(a, len(a), False),
            True,
        ),
        Kernel(
            "resample_cubic",
            ours_resampled(InterpolationMethod.Cubic, n),
            lambda a: nb_resample(a, len(a), True),
            True,
        ),
        Kernel(
            "chaikin1",
            lambda p: p.smoothed_path_chaikin(1),
            lambda a: nb_chaikin(a, 1),
            False,
        ),
        Kernel(
            "chaikin3",
            lambda p: p.smoothed_path_chaikin(3),
            lambda a: nb_chaikin(a, 3),
            False,
        ),
        Kernel(
            "detect",
            lambda p: p.detect_corrupted_point_order(SUS_ANGLE),
            lambda a: nb_detect(a, cos_sus),
            False,
            exact=False,
            target=1.2,
        ),
        Kernel(
            "repair",
            lambda p: p.repair_corrupted_point_order(SUS_ANGLE),
            lambda a: nb_repair(a, cos_sus),
            False,
            exact=False,
        ),
    ]


def as_array(result) -> np.ndarray:
    if isinstance(result, wayform.Path2D):
        return result.points_np
    return np.asarray(result)


def check(kernel: Kernel, points: np.ndarray) -> str:
    ours = as_array(
        kernel.ours(wayform.Path2D(points)) if kernel.name != "construct" else kernel.ours(points)
    )
    peer = as_array(kernel.peer(points))
    if kernel.exact:
        return "same bits" if np.array_equal(ours, peer, equal_nan=True) else "DIFFERENT"
    if ours.shape != peer.shape:
        return f"shapes {ours.shape} vs {peer.shape}"
    return "same" if np.array_equal(ours, peer) else "DIFFERENT"


def our_side(kernel: Kernel, points: np.ndarray) -> Timed:
    if kernel.name == "construct":
        return Timed(lambda _: kernel.ours(points))
    if kernel.fresh:
        return Timed(kernel.ours, prepare=lambda: wayform.Path2D(points))
    path = wayform.Path2D(points)
    return Timed(lambda _: kernel.ours(path))


def timing_rows(names, sizes, trials, min_time, seed) -> list[tuple[Row, str, float]]:
    rows = []
    for n in sizes:
        points = winding_path(n, seed)
        for kernel in (k for k in kernels(n) if k.name in names):
            verdict = check(kernel, points)
            res = compare(
                our_side(kernel, points),
                Timed(lambda _, k=kernel, a=points: k.peer(a)),
                trials=trials,
                min_time=min_time,
            )
            rows.append((Row(kernel.name, n, res.ours, res.peer), verdict, kernel.target))
            print(f"{kernel.name} n={n}: {res.ours / res.peer:.3f} ({verdict})", flush=True)
    return rows


# --------------------------------------------------------------------------
# Instructions per point under callgrind


def marker() -> None:
    """Ends one measured interval: callgrind dumps its counts on every entry to time.sleep."""
    time.sleep(0)


def run_under_callgrind(side: str, names, n: int, reps: int, directory: str) -> list[int]:
    """Instructions of each interval between markers, in order, from one run of one side."""
    command = [
        "valgrind",
        "--tool=callgrind",
        "--dump-before=time_sleep",
        f"--callgrind-out-file={directory}/callgrind.out",
        sys.executable,
        __file__,
        "--callgrind-child",
        f"{side},{n},{reps},{','.join(names)}",
    ]
    # A fixed hash seed keeps the interpreter's work the same from run to run, and one BLAS
    # thread keeps idle worker threads from spinning into the counts.
    env = dict(
        os.environ,
        BENCH_KERNELS_OURS_ONLY="1" if side == "ours" else "",
        PYTHONHASHSEED="0",
        OPENBLAS_NUM_THREADS="1",
    )
    subprocess.run(command, capture_output=True, text=True, check=True, env=env)
    dumps = sorted(Path(directory).glob("callgrind.out.*"), key=lambda f: int(f.suffix[1:]))
    totals = []
    for dump in dumps:
        totals.append(int(re.search(r"^totals: (\d+)", dump.read_text(), re.M).group(1)))
        dump.unlink()
    return totals


def callgrind_child(job: str) -> None:
    """For each kernel: a warm-up call, then `reps` prepared calls, then `reps` preparations
    alone, each interval closed by a marker."""
    side, n, reps, *names = job.split(",")
    n, reps = int(n), int(reps)
    points = winding_path(n, 12345)
    small = winding_path(1000, 1)
    for kernel in (k for k in kernels(n) if k.name in names):
        if side == "ours":
            timed, warm = our_side(kernel, points), our_side(kernel, small)
        else:
            timed = Timed(lambda _, k=kernel: k.peer(points))
            warm = Timed(lambda _, k=kernel: k.peer(small))
        warm.func(warm.prepare() if warm.prepare else None)
        for call in (True, False):
            marker()
            for _ in range(reps):
                item = timed.prepare() if timed.prepare else None
                if call:
                    timed.func(item)
                del item
        marker()


def callgrind_rows(names, n: int, reps: int, sides) -> list[list[str]]:
    per_point = {}
    for side in sides:
        with tempfile.TemporaryDirectory() as directory:
            totals = run_under_callgrind(side, names, n, reps, directory)
        # Per kernel three intervals: its warm-up (with everything before it), its calls, its
        # preparations alone.
        for k, name in enumerate(names):
            calls, preparations = totals[1 + 3 * k], totals[2 + 3 * k]
            per_point[name, side] = (calls - preparations) / (reps * n)
    return [[name, *(f"{per_point[name, side]:.1f}" for side in sides)] for name in names]


# --------------------------------------------------------------------------


def parse_sizes(text: str) -> list[int]:
    return [int(float(part)) for part in text.split(",") if part.strip()]


def cpu_line() -> str:
    flags = ""
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("flags"):
                flags = line
                break
    except OSError:
        pass
    wanted = ("avx2", "fma", "avx512f")
    have = [f for f in wanted if re.search(rf"\b{f}\b", flags)]
    target = getattr(wayform, "_simd_target", "baseline only")
    return f"CPU features: {' '.join(have) or 'baseline'}; wayform target: {target}"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=parse_sizes, default=None, help="e.g. 1e5,1e6")
    parser.add_argument("--kernels", default=None, help="comma-separated kernel names")
    parser.add_argument("--quick", action="store_true", help="3 trials, size 10^5")
    parser.add_argument("--trials", type=int, default=None, help="trials per side (default 7)")
    parser.add_argument("--min-time", type=float, default=0.02, help="seconds per trial")
    parser.add_argument("--seed", type=int, default=12345, help="input RNG seed")
    parser.add_argument("--callgrind", action="store_true", help="instructions per point")
    parser.add_argument("--callgrind-n", type=int, default=10**5, help="points under callgrind")
    parser.add_argument("--callgrind-reps", type=int, default=4, help="calls under callgrind")
    parser.add_argument("--ours-only", action="store_true", help="callgrind: skip the peer")
    parser.add_argument("--callgrind-child", default=None, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    if args.callgrind_child:
        callgrind_child(args.callgrind_child)
        return 0
    if numba is None:
        parser.error("numba is not installed (pip install '.[bench]')")

    names = [k.name for k in kernels(2)]
    if args.kernels:
        names = [name for name in names if name in args.kernels.split(",")]
    print(f"numpy {np.__version__}, numba {numba.__version__}, wayform from {wayform.__file__}")
    print(cpu_line())
    print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f}", flush=True)

    if args.callgrind:
        small = winding_path(1000, 1)
        for kernel in kernels(len(small)):  # fills numba's disk cache outside valgrind
            kernel.peer(small)
        sides = ("ours",) if args.ours_only else ("ours", "numba")
        table = callgrind_rows(names, args.callgrind_n, args.callgrind_reps, sides)
        print()
        print(format_table(table, ["kernel", *(f"{s} (Ir/point)" for s in sides)]))
        return 0

    sizes = args.sizes or list(QUICK_SIZES if args.quick else DEFAULT_SIZES)
    trials = args.trials if args.trials is not None else (3 if args.quick else 7)
    start = time.perf_counter()
    rows = timing_rows(names, sizes, trials, args.min_time, args.seed)
    table = [
        [
            r.case,
            str(r.n),
            f"{r.ours_s * 1e3:.4g}",
            f"{r.peer_s * 1e3:.4g}",
            f"{r.ratio:.3f}",
            f"<= {target}" if r.n >= 10**5 else "-",
            verdict,
        ]
        for r, verdict, target in rows
    ]
    print()
    print(
        format_table(table, ["kernel", "n", "ours (ms)", "numba (ms)", "ratio", "target", "check"])
    )
    print(f"\nload: {os.getloadavg()[0]:.2f}; total run time {time.perf_counter() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
