"""The streaming kernels give the same bits on every instruction set the module can choose.

The module picks its kernels once, on import: the best target the processor supports, or at
most the one WAYFORM_SIMD names. Each lower target runs in a subprocess over the same seeded
inputs, and every result is compared byte for byte with this process's. So does the elastic
band, whose long x and y problems run two windows at a time where the target has AVX2.
"""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import wayform
from wayform import ElasticBandMethod, InterpolationMethod, Path2D, ResamplingMethod

TARGETS = ("baseline", "avx2", "avx512")
INTERPOLATIONS = {"linear": InterpolationMethod.Linear, "cubic": InterpolationMethod.Cubic}
TESTS_DIR = pathlib.Path(__file__).resolve().parent


def point_sets():
    """Seeded inputs whose sizes straddle the kernels' blocks, with the special cases."""
    rng = np.random.default_rng(20261217)
    walk = np.cumsum(rng.normal(size=(9_001, 2)), axis=0)
    # Repeated points (zero-length steps, NaN tangents), far-apart points, swapped neighbours.
    repeated = np.repeat(rng.normal(size=(1_500, 2)), 3, axis=0)
    spread = rng.normal(size=(4_099, 2)) * np.exp(rng.uniform(-30, 30, size=(4_099, 1)))
    swapped = np.column_stack([np.arange(5_005.0), np.sin(np.arange(5_005.0) / 50.0)])
    swapped[1::7], swapped[2::7] = swapped[2::7].copy(), swapped[1::7].copy()
    special = rng.normal(size=(600, 2))
    special[rng.random(600) < 0.02] = np.nan
    special[rng.random(600) < 0.02, 0] = np.inf
    return {
        "walk": walk,
        "repeated": repeated,
        "spread": spread,
        "swapped": swapped,
        "special": special,
        "three": walk[:3],
        "two": walk[:2],
    }


def kernel_results():
    """Every kernel's output on every input, as arrays named by input and kernel."""
    results = {}
    for name, points in point_sets().items():
        path = Path2D(points)
        path.add_associated_values(np.arange(len(points), dtype=float) ** 1.5)
        # Coordinate lists of different lengths: the kernels read the lists, not the points.
        lists = Path2D(x=points[:, 0].copy(), y=np.append(points[:, 1], [1.0, -2.0]))
        found = {
            "path_length": path.path_length_per_point_np,
            "tangent": path.unit_tangent_vector_np,
            "curvature": path.curvature_np,
            "tangent_of_lists": lists.unit_tangent_vector_np,
            "curvature_of_lists": lists.curvature_np,
        }
        for k in (1, 3):
            found[f"chaikin{k}"] = path.smoothed_path_chaikin(k).points_np
        for angle in (0.3, 2.0, 3.1):
            found[f"detect{angle}"] = np.array(path.detect_corrupted_point_order(angle))
            found[f"repair{angle}"] = path.repair_corrupted_point_order(angle).points_np
        methods = {
            "n": ResamplingMethod.ByNumberPoints(len(points)),
            "sparse": ResamplingMethod.ByNumberPoints(9),
            "distance": ResamplingMethod.BySamplingDistance(0.37, False),
        }
        for kind, interpolation in INTERPOLATIONS.items():
            for label, method in methods.items():
                if name == "special" or (name == "spread" and label == "distance"):
                    continue  # non-finite length, or more samples than memory holds
                resampled = path.resampled_path(method, interpolation)
                key = f"resample_{kind}_{label}"
                found[key] = resampled.points_np
                found[key + "_values"] = resampled.associated_value_np(0)
        results.update({f"{name}/{kernel}": value for kernel, value in found.items()})
    return results


def elastic_band_results():
    """SquareBounds on a walk long enough for several windows (50,000 points: four of 16,384
    values, which run as two pairs on AVX2), with a few bounds active and with many."""
    walk = np.cumsum(np.random.default_rng(20261218).normal(size=(50_000, 2)), axis=0)
    path = Path2D(walk)
    return {
        f"walk/square{d}": path.smoothed_path_elastic_band(
            d, ElasticBandMethod.SquareBounds
        ).points_np
        for d in (0.4, 12.0)
    }


def results_under(target, tmp_path, produce="kernel_results"):
    """produce() of this module computed in a fresh interpreter that uses at most `target`."""
    out = tmp_path / f"{target}.npz"
    script = (
        "import sys, numpy as np\n"
        f"sys.path.insert(0, {str(TESTS_DIR)!r})\n"
        "import wayform\n"
        f"from test_simd_targets import {produce}\n"
        f"assert wayform._simd_target == {target!r}, wayform._simd_target\n"
        f"np.savez({str(out)!r}, **{produce}())\n"
    )
    env = dict(os.environ, WAYFORM_SIMD=target)
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with np.load(out) as archive:
        return {name: archive[name] for name in archive.files}


LOWER_TARGETS = TARGETS[: TARGETS.index(wayform._simd_target)]


@pytest.fixture(scope="module")
def own_results():
    return kernel_results()


def differing_results(ours, theirs):
    """The names whose arrays differ in type, shape or any bit."""
    assert theirs.keys() == ours.keys()
    return [
        name
        for name, mine in ours.items()
        if mine.dtype != theirs[name].dtype
        or mine.shape != theirs[name].shape
        or mine.tobytes() != theirs[name].tobytes()
    ]


@pytest.mark.skipif(not LOWER_TARGETS, reason="this processor runs the baseline kernels only")
@pytest.mark.parametrize("target", LOWER_TARGETS)
def test_every_kernel_gives_the_same_bits_on_a_lower_target(target, own_results, tmp_path):
    assert differing_results(own_results, results_under(target, tmp_path)) == []


@pytest.mark.skipif(not LOWER_TARGETS, reason="this processor runs the baseline kernels only")
@pytest.mark.parametrize("target", LOWER_TARGETS)
def test_the_elastic_band_windows_give_the_same_bits_on_a_lower_target(target, tmp_path):
    ours = elastic_band_results()
    assert all(np.isfinite(points).all() for points in ours.values())
    theirs = results_under(target, tmp_path, "elastic_band_results")
    assert differing_results(ours, theirs) == []


def test_the_module_runs_the_best_target_the_processor_supports():
    flags = pathlib.Path("/proc/cpuinfo").read_text() if sys.platform == "linux" else ""
    machine = os.uname().machine if hasattr(os, "uname") else ""
    if machine not in ("x86_64", "AMD64") or not flags:
        assert wayform._simd_target == "baseline"
        return
    words = set(flags.split())
    expected = (
        "avx512"
        if {"avx512f", "avx512dq", "avx512bw", "avx512vl"} <= words
        else "avx2"
        if "avx2" in words
        else "baseline"
    )
    assert wayform._simd_target == expected


@pytest.mark.parametrize(
    ("value", "expected"),
    [("baseline", "baseline"), ("", wayform._simd_target)],
)
def test_the_environment_caps_the_target(value, expected):
    env = dict(os.environ, WAYFORM_SIMD=value)
    done = subprocess.run(
        [sys.executable, "-c", "import wayform; print(wayform._simd_target)"],
        env=env,
        capture_output=True,
        text=True,
        check=True,
    )
    assert done.stdout.strip() == expected


def test_an_unknown_target_is_refused_on_import():
    env = dict(os.environ, WAYFORM_SIMD="sse9")
    done = subprocess.run(
        [sys.executable, "-c", "import wayform"], env=env, capture_output=True, text=True
    )
    assert done.returncode != 0
    assert "ImportError: WAYFORM_SIMD must be 'baseline', 'avx2' or 'avx512', got 'sse9'" in (
        done.stderr
    )
