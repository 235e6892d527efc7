"""Seeded input families for the elastic-band benchmark.

Each family returns (points, spacing): an (n, 2) float64 array and the mean distance between
consecutive points, which the benchmark multiplies to get max_deviation.
"""

from __future__ import annotations

import numpy as np


def noisy_walk(n: int, rng: np.random.Generator) -> np.ndarray:
    """A random walk with Gaussian steps of 1 per coordinate."""
    return np.cumsum(rng.normal(size=(n, 2)), axis=0)


def _even(points: np.ndarray, n: int) -> np.ndarray:
    """n points evenly spaced by arc length along the polyline `points`."""
    s = np.concatenate([[0.0], np.cumsum(np.hypot(*np.diff(points, axis=0).T))])
    t = np.linspace(0.0, s[-1], n)
    return np.column_stack([np.interp(t, s, points[:, 0]), np.interp(t, s, points[:, 1])])


def gps_track(n: int, rng: np.random.Generator) -> np.ndarray:
    """A vehicle track of straights, arcs and clothoids (curvature ramps) sampled every 10 m with
    GPS noise of 1 m, then resampled to 1 m spacing as a track log is."""
    fixes = max(n // 10, 3)
    pieces, total = [], 0
    while total < fixes:
        length = int(rng.integers(20, 120))
        kind = rng.integers(0, 3)
        k = rng.uniform(-0.01, 0.01)  # per metre: radii of 100 m and more
        if kind == 0:
            pieces.append(np.zeros(length))
        elif kind == 1:
            pieces.append(np.full(length, k))
        else:
            pieces.append(np.linspace(0.0, k, length))
        total += length
    curvature = np.concatenate(pieces)[:fixes]
    heading = np.cumsum(curvature * 10.0)
    true = np.cumsum(10.0 * np.column_stack([np.cos(heading), np.sin(heading)]), axis=0)
    noisy = true + rng.normal(scale=1.0, size=true.shape)
    return _even(noisy, n)


def noisy_line(n: int, rng: np.random.Generator) -> np.ndarray:
    """A straight line with points 1 apart and noise of 0.1 per coordinate."""
    t = np.arange(n, dtype=float)
    return np.column_stack([t, 0.5 * t]) / np.hypot(1.0, 0.5) + rng.normal(scale=0.1, size=(n, 2))


def repeated_runs(n: int, rng: np.random.Generator) -> np.ndarray:
    """A noisy walk whose points each repeat one to four times (a stopped vehicle)."""
    counts = rng.integers(1, 5, size=n)
    walk = noisy_walk(n, rng)
    return np.repeat(walk, counts, axis=0)[:n]


FAMILIES = {
    "walk": noisy_walk,
    "gps": gps_track,
    "line": noisy_line,
    "repeats": repeated_runs,
}


def make_input(family: str, n: int, seed: int) -> tuple[np.ndarray, float]:
    points = np.ascontiguousarray(FAMILIES[family](n, np.random.default_rng(seed)))
    spacing = float(np.hypot(*np.diff(points, axis=0).T).mean())
    return points, spacing
