"""Benchmark wayform.Path2D against equivalent NumPy code.

Run from the repository root with the environment that has wayform installed:

    python benchmarks/bench_path2d.py            # sizes 10^3, 10^5, 10^6
    python benchmarks/bench_path2d.py --quick    # fewer trials, sizes 10^3, 10^5
    python benchmarks/bench_path2d.py --sizes 1e3,1e4 --trials 9

Every case times one wayform operation next to the NumPy code that produces
the same result, in the same process: both sides are warmed up, then run
alternately over several trials (small sizes repeat the call inside a trial so
each trial lasts at least ``--min-time``).  The table shows the median time per
call of each side in milliseconds and the ratio ours/numpy (below 1 means
wayform is faster).

Cases:
  construct list    Path2D(list_of_pairs)  vs  np.array(list_of_pairs)
  construct array   Path2D(a)              vs  np.array(a, copy=True)
  first <quantity>  first read of <quantity>_np on a freshly built path (the
                    value is computed then) vs the NumPy formula from x, y
  cached <quantity> later read of <quantity>_np (cached in the path, a copy is
                    returned) vs recomputing the NumPy formula

At 10^5 points and above much of the time on both sides goes to fresh memory
(page faults on newly mapped allocations), so results depend on the glibc
malloc state and settings: e.g. running with
``MALLOC_MMAP_THRESHOLD_=268435456 MALLOC_TRIM_THRESHOLD_=1073741824`` keeps
freed memory around and lowers several of the timings markedly.  Any
``MALLOC_*`` variables that are set are printed in the header.

Inputs are a seeded noisy random walk (``--seed``).  Before timing, every
derived quantity is compared with its NumPy counterpart and the result is
printed, so the two sides are known to compute the same thing.  Nothing here
asserts on timings; the numbers are for reading.

To add a benchmark group, write a ``bench_*`` function with the signature
``(n, data, cfg) -> list[Row]`` and append it to ``GROUPS``.
"""

from __future__ import annotations

import argparse
import math
import operator
import os
import platform
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from _timing import Row, Timed, compare, format_table  # noqa: E402

import wayform  # noqa: E402

DEFAULT_SIZES = (10**3, 10**5, 10**6)
QUICK_SIZES = (10**3, 10**5)


# --------------------------------------------------------------------------
# Inputs


def random_walk(n: int, seed: int) -> np.ndarray:
    """Noisy planar random walk of ``n`` points as a C-contiguous (n, 2) array."""
    rng = np.random.default_rng(seed)
    steps = rng.normal(0.0, 1.0, size=(n, 2))
    walk = np.cumsum(steps, axis=0)
    walk += rng.normal(0.0, 0.05, size=(n, 2))
    return np.ascontiguousarray(walk, dtype=np.float64)


@dataclass
class Data:
    """Inputs for one size, built once outside every timed region."""

    points: np.ndarray  # (n, 2) float64
    x: np.ndarray  # contiguous copy of points[:, 0]
    y: np.ndarray  # contiguous copy of points[:, 1]
    _as_list: list | None = None

    @classmethod
    def make(cls, n: int, seed: int) -> Data:
        pts = random_walk(n, seed)
        return cls(pts, pts[:, 0].copy(), pts[:, 1].copy())

    @property
    def as_list(self) -> list:
        # only the list-construction case needs it; build lazily, once
        if self._as_list is None:
            self._as_list = self.points.tolist()
        return self._as_list


# --------------------------------------------------------------------------
# NumPy counterparts of the derived quantities


def np_path_length(x: np.ndarray, y: np.ndarray) -> np.ndarray:
    return np.concatenate(([0.0], np.cumsum(np.hypot(np.diff(x), np.diff(y)))))


def _next_minus_previous(v: np.ndarray) -> np.ndarray:
    d = np.empty_like(v)
    np.subtract(v[2:], v[:-2], out=d[1:-1])
    d[0] = v[1] - v[0]
    d[-1] = v[-1] - v[-2]
    return d


def np_orientation(x: np.ndarray, y: np.ndarray) -> np.ndarray:
    return np.arctan2(_next_minus_previous(y), _next_minus_previous(x))


def np_unit_tangent(x: np.ndarray, y: np.ndarray) -> np.ndarray:
    dx = np.gradient(x)
    dy = np.gradient(y)
    norm = np.sqrt(dx * dx + dy * dy)
    return np.column_stack((dx / norm, dy / norm))


def np_curvature(x: np.ndarray, y: np.ndarray) -> np.ndarray:
    dx = np.gradient(x)
    dy = np.gradient(y)
    ddx = np.gradient(dx)
    ddy = np.gradient(dy)
    return (dx * ddy - dy * ddx) / (dx * dx + dy * dy) ** 1.5


# (short label, Path2D attribute, NumPy function)
QUANTITIES = (
    ("path_length", "path_length_per_point_np", np_path_length),
    ("orientation", "orientation_np", np_orientation),
    ("unit_tangent", "unit_tangent_vector_np", np_unit_tangent),
    ("curvature", "curvature_np", np_curvature),
)


def check_quantities(data: Data) -> list[str]:
    """Compare every derived quantity with its NumPy counterpart (untimed)."""
    path = wayform.Path2D(data.points)
    lines = []
    for label, attr, np_func in QUANTITIES:
        ours = np.asarray(getattr(path, attr))
        ref = np_func(data.x, data.y)
        if ours.shape != ref.shape:
            lines.append(f"{label}: SHAPE MISMATCH {ours.shape} vs {ref.shape}")
            continue
        ok = np.allclose(ours, ref, rtol=1e-9, atol=1e-9)
        err = float(np.max(np.abs(ours - ref))) if ours.size else 0.0
        lines.append(f"{label}: {'ok' if ok else 'MISMATCH'} (max abs diff {err:.2e})")
    return lines


# --------------------------------------------------------------------------
# Benchmark groups


@dataclass
class Config:
    trials: int
    min_time: float
    seed: int


def _run(case: str, n: int, ours: Timed, peer: Timed, cfg: Config) -> Row:
    res = compare(ours, peer, trials=cfg.trials, min_time=cfg.min_time)
    return Row(case, n, res.ours, res.peer)


def bench_construct_list(n: int, data: Data, cfg: Config) -> list[Row]:
    lst = data.as_list
    ours = Timed(lambda _: wayform.Path2D(lst))
    peer = Timed(lambda _: np.array(lst))
    return [_run("construct list", n, ours, peer, cfg)]


def bench_construct_array(n: int, data: Data, cfg: Config) -> list[Row]:
    a = data.points
    ours = Timed(lambda _: wayform.Path2D(a))
    peer = Timed(lambda _: np.array(a, copy=True))
    return [_run("construct array", n, ours, peer, cfg)]


def bench_first_access(n: int, data: Data, cfg: Config) -> list[Row]:
    """First read of each quantity: a fresh path per call, built untimed."""
    a, x, y = data.points, data.x, data.y

    def fresh_path():
        return wayform.Path2D(a)

    rows = []
    for label, attr, np_func in QUANTITIES:
        ours = Timed(operator.attrgetter(attr), prepare=fresh_path)
        peer = Timed(lambda _, f=np_func: f(x, y))
        rows.append(_run(f"first {label}", n, ours, peer, cfg))
    return rows


def bench_cached_access(n: int, data: Data, cfg: Config) -> list[Row]:
    """Later reads of each quantity on one path (value already cached)."""
    x, y = data.x, data.y
    path = wayform.Path2D(data.points)
    rows = []
    for label, attr, np_func in QUANTITIES:
        getattr(path, attr)  # fill the cache before timing
        get = operator.attrgetter(attr)
        ours = Timed(lambda _, g=get: g(path))
        peer = Timed(lambda _, f=np_func: f(x, y))
        rows.append(_run(f"cached {label}", n, ours, peer, cfg))
    return rows


GROUPS = (
    bench_construct_list,
    bench_construct_array,
    bench_first_access,
    bench_cached_access,
)


# --------------------------------------------------------------------------
# Driver


def parse_sizes(text: str) -> list[int]:
    sizes = []
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        n = int(float(part))
        if n < 2:
            raise argparse.ArgumentTypeError(f"size must be >= 2, got {part!r}")
        sizes.append(n)
    if not sizes:
        raise argparse.ArgumentTypeError("no sizes given")
    return sizes


def fmt_sig(value: float, digits: int) -> str:
    """Fixed-point text with about ``digits`` significant digits (no exponent)."""
    if not math.isfinite(value):
        return str(value)
    if value == 0:
        return "0"
    decimals = digits - 1 - math.floor(math.log10(abs(value)))
    return f"{value:.{min(max(decimals, 0), 8)}f}"


def environment_lines(cfg: Config, sizes: list[int]) -> list[str]:
    core = os.environ.get("OPENBLAS_CORETYPE")
    core_note = f"set ({core})" if core is not None else "not set"
    malloc_env = {k: v for k, v in os.environ.items() if k.startswith("MALLOC_")}
    return [
        f"python {platform.python_version()} ({platform.machine()}), {os.cpu_count()} CPU(s)",
        f"numpy {np.__version__}",
        f"wayform {getattr(wayform, '__version__', '(no __version__)')} "
        f"from {getattr(wayform, '__file__', '?')}",
        f"OPENBLAS_CORETYPE: {core_note} (irrelevant for these element-wise kernels)",
        "malloc env: "
        + (", ".join(f"{k}={v}" for k, v in sorted(malloc_env.items())) or "none set"),
        f"sizes {', '.join(str(n) for n in sizes)}; seed {cfg.seed}; "
        f"{cfg.trials} trials; min {cfg.min_time * 1e3:g} ms per trial",
    ]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        description="Benchmark wayform.Path2D against NumPy equivalents."
    )
    parser.add_argument(
        "--sizes",
        type=parse_sizes,
        default=None,
        help="comma-separated point counts, e.g. 1e3,1e5,1e6 "
        "(default 1e3,1e5,1e6; with --quick 1e3,1e5)",
    )
    parser.add_argument("--quick", action="store_true", help="fewer trials and no 10^6 size")
    parser.add_argument(
        "--trials", type=int, default=None, help="trials per side (default 7, quick 3)"
    )
    parser.add_argument(
        "--min-time",
        type=float,
        default=None,
        help="minimum seconds per trial; small sizes repeat calls to reach it "
        "(default 0.002, quick 0.001)",
    )
    parser.add_argument("--seed", type=int, default=12345, help="input RNG seed")
    args = parser.parse_args(argv)

    sizes = args.sizes or list(QUICK_SIZES if args.quick else DEFAULT_SIZES)
    trials = args.trials if args.trials is not None else (3 if args.quick else 7)
    min_time = args.min_time if args.min_time is not None else (1e-3 if args.quick else 2e-3)
    if trials < 1:
        parser.error("--trials must be >= 1")
    cfg = Config(trials=trials, min_time=min_time, seed=args.seed)

    for line in environment_lines(cfg, sizes):
        print(line)
    print(flush=True)

    start = time.perf_counter()
    rows: list[Row] = []
    for n in sizes:
        data = Data.make(n, cfg.seed)
        print(f"check n={n}: " + "; ".join(check_quantities(data)), flush=True)
        for group in GROUPS:
            print(f"  running {group.__name__} n={n} ...", file=sys.stderr, flush=True)
            rows.extend(group(n, data, cfg))
        del data

    print()
    table = [
        [
            r.case,
            str(r.n),
            fmt_sig(r.ours_s * 1e3, 4),
            fmt_sig(r.peer_s * 1e3, 4),
            fmt_sig(r.ratio, 3),
        ]
        for r in rows
    ]
    headers = ["case", "n", "ours (ms)", "numpy (ms)", "ratio ours/numpy"]
    print(format_table(table, headers))
    print()
    print(
        f"times are medians per call; total run time {time.perf_counter() - start:.1f} s",
        flush=True,
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
