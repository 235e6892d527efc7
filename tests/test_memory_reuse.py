"""Large lists are allocated from blocks that earlier, dropped paths freed: whatever the order in
which paths of different sizes come and go, every result equals the one computed while nothing
had been freed yet, and results still held are never written over."""

import numpy as np
import pytest

from wayform import Path2D, ResamplingMethod

# Points and derived lists on both sides of the smallest block kept for reuse (128 KiB) and of
# half of each other's size, where a kept block may serve a smaller request.
SIZES = [4_000, 8_200, 9_000, 16_500, 33_000, 70_000, 140_000]
PROPERTIES = ["points_np", "path_length_per_point_np", "unit_tangent_vector_np", "curvature_np"]


def winding(n):
    t = np.linspace(0.0, 30.0, n)
    return np.stack([t, np.sin(t) + np.random.default_rng(n).normal(scale=1e-3, size=n)], axis=1)


def results(path):
    resampled = path.resampled_path(ResamplingMethod.ByNumberPoints(len(path.points) + 7))
    return [getattr(path, name) for name in PROPERTIES] + [
        path.smoothed_path_chaikin(1).points_np,
        resampled.points_np,
    ]


@pytest.fixture(scope="module")
def reference():
    # Computed in the order of the sizes with every path kept alive, so that no block of this
    # module is freed in between.
    paths = [Path2D(winding(n)) for n in SIZES]
    return {n: results(path) for n, path in zip(SIZES, paths, strict=True)}


@pytest.mark.parametrize("seed", range(3))
def test_paths_dropped_in_any_order_leave_every_result_unchanged(reference, seed):
    rng = np.random.default_rng(seed)
    held = []
    for n in rng.permutation(SIZES * 3):
        path = Path2D(winding(int(n)))
        for got, expected in zip(results(path), reference[int(n)], strict=True):
            np.testing.assert_array_equal(got, expected)
        if rng.random() < 0.5:
            held.append((int(n), path))
        if held and rng.random() < 0.3:
            held.pop(int(rng.integers(len(held))))
    # The held paths' lists and caches, read again after other paths came and went.
    for n, path in held:
        for got, expected in zip(results(path), reference[n], strict=True):
            np.testing.assert_array_equal(got, expected)
