"""Every member, property and the constructor, called a few thousand times on successes and on each
error path: the reference counts of the receiver and of every argument return to their start, and
the process's resident memory does not grow beyond noise."""

import copy
import gc
import math
import os
import sys

import numpy as np
import pytest

from common import Reentrant, ReentrantSequence
from wayform import ElasticBandMethod, InterpolationMethod, Path2D, ResamplingMethod

CALLS = 3000
WARM_UP = 300
# Results of the large path are tens of kilobytes, so one leaked per call would be many megabytes;
# a leaked C++ string of an error message, a few hundred bytes, passes unseen. A leaked Python
# object of any size shows in the count of the interpreter's allocated blocks.
RSS_NOISE = 1 << 20
BLOCKS_NOISE = 100

LARGE = [[float(i), math.sin(i * 0.01) * 50.0] for i in range(500)]
SMALL = [[float(i), math.sin(i * 0.3) * 5.0] for i in range(20)]


class Hostile(Exception):
    pass


class RaisingFloat:
    """A number whose conversion raises a new exception each time: one instance raised again
    and again would grow its traceback, holding references to the frames."""

    def __float__(self):
        raise Hostile()


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def fresh(points):
    path = Path2D(points=points)
    path.add_associated_values([float(i) for i in range(len(points))])
    return path


def touching(path):
    """A number whose conversion tries to extend the path under call: refused while borrowed."""
    return Reentrant(lambda: path.add_associated_values([0.0] * len(path.points)), 1.0)


# member, the points of the receiver, a function of the receiver giving the arguments, and the
# outcome: the result's type, or the exception the call raises.
CASES = [
    ("points", LARGE, None, list),
    ("points_np", LARGE, None, np.ndarray),
    ("x", LARGE, None, list),
    ("y_np", LARGE, None, np.ndarray),
    ("path_length_per_point", LARGE, None, list),
    ("path_length_per_point_np", LARGE, None, np.ndarray),
    ("length", LARGE, None, float),
    ("orientation", LARGE, None, list),
    ("orientation_np", LARGE, None, np.ndarray),
    ("unit_tangent_vector", LARGE, None, list),
    ("unit_tangent_vector_np", LARGE, None, np.ndarray),
    ("curvature", LARGE, None, list),
    ("curvature_np", LARGE, None, np.ndarray),
    ("x_np", LARGE, None, np.ndarray),
    ("y", LARGE, None, list),
    ("compute_circle_fit_curvature", SMALL, lambda p: (0.5,), list),
    ("compute_circle_fit_curvature", SMALL, lambda p: ("0.5",), TypeError),
    ("compute_circle_fit_curvature", SMALL, lambda p: (RaisingFloat(),), Hostile),
    ("find_circle_segments", LARGE, lambda p: (0, 40, 0.01), list),
    ("find_circle_segments", LARGE, lambda p: (0, 2**64 - 1), IndexError),
    ("find_circle_segments", LARGE, lambda p: (9, 3), ValueError),
    ("find_circle_segments", LARGE, lambda p: (-1, 3), OverflowError),
    ("find_circle_segments", LARGE, lambda p: (None, 3), TypeError),
    ("find_circle_segments", LARGE, lambda p: (0,), TypeError),
    ("resampled_path", LARGE, lambda p: (ResamplingMethod.by_number_points(3000),), Path2D),
    (
        "resampled_path",
        LARGE,
        lambda p: (ResamplingMethod.by_sampling_distance(0.7, False), InterpolationMethod.Cubic),
        Path2D,
    ),
    ("resampled_path", LARGE, lambda p: (ResamplingMethod.by_number_points(0),), ValueError),
    ("resampled_path", LARGE, lambda p: (ResamplingMethod.by_number_points(2**62),), MemoryError),
    ("resampled_path", LARGE, lambda p: (InterpolationMethod.Linear,), TypeError),
    (
        "resampled_path",
        LARGE,
        lambda p: (ResamplingMethod.by_number_points(3), InterpolationMethod.Linear, touching(p)),
        RuntimeError,
    ),
    ("smoothed_path_elastic_band", SMALL, lambda p: (0.2,), Path2D),
    ("smoothed_path_elastic_band", SMALL, lambda p: (0.2, ElasticBandMethod.SquareBounds), Path2D),
    ("smoothed_path_elastic_band", SMALL, lambda p: (math.nan,), type(None)),
    ("smoothed_path_elastic_band", SMALL, lambda p: (0.2, 1), TypeError),
    ("smoothed_path_chaikin", LARGE, lambda p: (1,), Path2D),
    ("smoothed_path_chaikin", LARGE, lambda p: (64,), MemoryError),
    ("smoothed_path_chaikin", LARGE, lambda p: (-1,), OverflowError),
    ("smoothed_path_chaikin", LARGE, lambda p: (1, 2), TypeError),
    ("index_from_point", LARGE, lambda p: (LARGE[250], 2.0), int),
    ("index_from_point", LARGE, lambda p: ([1e9, 1e9],), type(None)),
    ("index_from_point", LARGE, lambda p: ([1.0, 2.0, 3.0],), ValueError),
    ("index_from_point", LARGE, lambda p: ("ab",), TypeError),
    ("index_from_point", LARGE, lambda p: ([touching(p), 0.0],), RuntimeError),
    ("path_length_from_point", LARGE, lambda p: (tuple(LARGE[250]), 2.0), float),
    ("path_length_from_point", LARGE, lambda p: ([1e9, 1e9],), type(None)),
    ("path_length_from_point", LARGE, lambda p: ([0.0, 0.0], RaisingFloat()), Hostile),
    ("sub_path", LARGE, lambda p: (LARGE[100], LARGE[400], 2.0), Path2D),
    ("sub_path", LARGE, lambda p: ([1e9, 0.0],), type(None)),
    ("sub_path", LARGE, lambda p: (None, None, None), TypeError),
    ("sub_path", LARGE, lambda p: (), Path2D),
    ("detect_corrupted_point_order", LARGE, lambda p: (0.01,), list),
    ("detect_corrupted_point_order", LARGE, lambda p: ([],), TypeError),
    ("repair_corrupted_point_order", SMALL, lambda p: (0.5,), Path2D),
    ("repair_corrupted_point_order", SMALL, lambda p: (object(),), TypeError),
    ("associated_values", LARGE, lambda p: (0,), list),
    ("associated_values", LARGE, lambda p: (7,), type(None)),
    ("associated_values", LARGE, lambda p: (-1,), OverflowError),
    ("associated_values", LARGE, lambda p: (1.5,), TypeError),
    ("associated_value_np", LARGE, lambda p: (0,), np.ndarray),
    ("associated_value_np", LARGE, lambda p: (7,), type(None)),
    ("add_associated_values", LARGE, lambda p: ([1.0],), TypeError),
    ("add_associated_values", LARGE, lambda p: ("abc",), TypeError),
    (
        "add_associated_values",
        SMALL,
        lambda p: (ReentrantSequence(lambda: p.x, [0.0] * 20),),
        RuntimeError,
    ),
    ("__copy__", LARGE, lambda p: (), Path2D),
    ("__deepcopy__", LARGE, lambda p: ({},), Path2D),
    ("__reduce__", LARGE, lambda p: (), tuple),
    ("__repr__", SMALL, lambda p: (), str),
]


def assert_no_leak(call, watched):
    for _ in range(WARM_UP):
        call()
    # Collections in the loop would free objects of earlier tests and hide growth, so garbage
    # is collected before both readings and the collector rests in between.
    gc.collect()
    gc.disable()
    try:
        counts = [sys.getrefcount(obj) for obj in watched]
        blocks = sys.getallocatedblocks()
        before = resident_bytes()
        for _ in range(CALLS):
            call()
        gc.collect()
    finally:
        gc.enable()
    assert [sys.getrefcount(obj) for obj in watched] == counts
    assert sys.getallocatedblocks() - blocks < BLOCKS_NOISE
    # The sanitizers' allocator holds freed memory in quarantine, so resident memory grows
    # there whatever the code does; their own checks stand in for this one.
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert resident_bytes() - before < RSS_NOISE


def outcome_of(call):
    try:
        return type(call())
    except Exception as exc:  # noqa: BLE001 - the type is what is compared
        return type(exc)


def checked_call(function, args, outcome):
    """Checks that function(*args) has `outcome` (a result type or an exception), then returns
    a call of it that swallows that exception, for the loop."""
    assert issubclass(outcome_of(lambda: function(*args)), outcome)
    expected = outcome if issubclass(outcome, BaseException) else ()

    def call():
        try:
            return function(*args)
        except expected:
            return None

    return call


@pytest.mark.parametrize("name, points, make_args, outcome", CASES, ids=[c[0] for c in CASES])
def test_calls_leak_no_references_and_no_memory(name, points, make_args, outcome):
    path = fresh(points)
    args = () if make_args is None else make_args(path)
    member = (lambda: getattr(path, name)) if make_args is None else getattr(path, name)
    assert_no_leak(checked_call(member, args, outcome), [path, *args])


@pytest.mark.parametrize(
    "arguments, outcome",
    [
        ((LARGE,), Path2D),
        ((None, [1.0, 2.0, 3.0], [4.0, 5.0]), Path2D),
        ((), TypeError),
        ((LARGE, [1.0]), TypeError),
        (([[0.0, 1.0, 2.0]],), ValueError),
        (([[0.0, RaisingFloat()]],), Hostile),
    ],
    ids=["points", "coordinates", "nothing", "both", "long-point", "raising"],
)
def test_constructor_leaks_nothing(arguments, outcome):
    assert_no_leak(checked_call(Path2D, arguments, outcome), [*arguments])


def test_adding_series_leaks_nothing():
    values = [float(i) for i in range(len(LARGE))]

    def call():
        path = Path2D(points=LARGE)
        assert path.add_associated_values(values) == 0
        return copy.copy(path)

    assert_no_leak(call, [values, LARGE])
