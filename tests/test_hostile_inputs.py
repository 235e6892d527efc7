"""Every member and the constructor on hostile paths and arguments: each call returns a result of
its documented type or raises a documented exception, leaves the receiver as it was, and its
result keeps the invariants callers rely on.

The number of examples comes from the hypothesis profile: "short" in the normal run, "long"
(--hypothesis-profile=long) in the sanitizer build."""

import copy
import math
import struct

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

from common import IndexOnly, LyingLengthSequence, RaisingFloat, Reentrant, ReentrantSequence
from wayform import ElasticBandMethod, InterpolationMethod, Path2D, ResamplingMethod


class Hostile(Exception):
    """Raised by user code that runs during a conversion; it must come out unchanged."""


# What a call may raise: the binding's refusals, memory for counts that cannot be held, and the
# user code's own exception. InternalFailure (a bug of ours) and anything else fails the test.
DOCUMENTED = (TypeError, ValueError, OverflowError, IndexError, RuntimeError, MemoryError, Hostile)

SPECIAL_FLOATS = [
    math.nan,
    -math.nan,
    math.inf,
    -math.inf,
    0.0,
    -0.0,
    5e-324,
    -5e-324,
    2.2250738585072014e-308,
    1e-300,
    1e308,
    -1e308,
    1.7976931348623157e308,
]

finite_small = st.floats(-10.0, 10.0, allow_nan=False)
coordinates = st.one_of(st.sampled_from(SPECIAL_FLOATS), finite_small, st.floats())


@st.composite
def point_lists(draw, max_size=6):
    """0 to max_size points, now and then with a point repeated."""
    points = draw(st.lists(st.tuples(coordinates, coordinates).map(list), max_size=max_size))
    if points and draw(st.booleans()):
        j = draw(st.integers(0, len(points) - 1))
        points.insert(j, list(points[j]))
    return points


@st.composite
def paths(draw):
    """A path from points or from x and y lists of possibly unequal length, with 0 to 2 series."""
    if draw(st.booleans()):
        path = Path2D(points=draw(point_lists()))
    else:
        path = Path2D(
            x=draw(st.lists(coordinates, max_size=5)), y=draw(st.lists(coordinates, max_size=5))
        )
    n = len(path.points)
    for _ in range(draw(st.integers(0, 2))):
        path.add_associated_values(draw(st.lists(coordinates, min_size=n, max_size=n)))
    return path


# --- hostile arguments, per kind of parameter ---------------------------------------------------


def touching(path):
    """Objects whose conversion reads, extends or copies the path the call works on."""
    actions = [
        lambda: path.x,
        lambda: path.curvature_np,
        lambda: path.add_associated_values([0.0] * len(path.points)),
        lambda: copy.deepcopy(path),
    ]
    return st.sampled_from(actions)


def generic(path):
    """Arguments of no kind the member expects."""
    return st.one_of(
        st.sampled_from([None, "ab", "", b"xy", object(), [], {}, 1j, Path2D(points=[])]),
        st.builds(RaisingFloat, st.sampled_from([Hostile("boom"), TypeError("no float")])),
        st.builds(Reentrant, touching(path), st.sampled_from([0, 1, 2.5])),
    )


def floats(path):
    return st.one_of(
        st.sampled_from(SPECIAL_FLOATS),
        finite_small,
        st.integers(-(2**70), 2**70),
        st.builds(np.float64, finite_small),
        generic(path),
    )


def indices(path):
    return st.one_of(
        st.integers(0, 8),
        st.sampled_from([-1, 2**64 - 1, 2**64, -(2**70), True, False]),
        st.builds(IndexOnly, st.integers(-2, 8)),
        st.sampled_from([1.0, 1.5, np.float64(1.0)]),
        generic(path),
    )


def points(path):
    pair = st.tuples(floats(path), floats(path))
    return st.one_of(
        pair.map(list),
        pair,
        st.tuples(finite_small, finite_small).map(np.array),
        st.lists(finite_small, max_size=3),
        st.builds(
            ReentrantSequence, touching(path), st.lists(finite_small, min_size=2, max_size=2)
        ),
        generic(path),
    )


def optional_points(path):
    return st.one_of(st.none(), points(path))


def value_lists(path):
    n = len(path.points)
    values = st.lists(floats(path), min_size=n, max_size=n)
    return st.one_of(
        values,
        values.map(tuple),
        st.lists(coordinates, min_size=n, max_size=n).map(np.array),
        st.lists(finite_small, max_size=n + 2),
        st.builds(LyingLengthSequence, st.lists(finite_small, max_size=n + 1), st.integers(0, 9)),
        st.builds(
            ReentrantSequence, touching(path), st.lists(finite_small, min_size=n, max_size=n)
        ),
        generic(path),
    )


def sampling_distances():
    # Spacings far below the path's length ask for more samples than memory holds: tiny
    # distances stay tiny enough to be refused outright instead of allocating gigabytes.
    return st.one_of(st.sampled_from(SPECIAL_FLOATS), st.floats(0.05, 100.0))


def resampling_methods(path):
    counts = st.one_of(st.integers(0, 40), st.sampled_from([2**62, 2**64 - 1]))
    return st.one_of(
        st.builds(ResamplingMethod.by_number_points, counts),
        st.builds(ResamplingMethod.by_sampling_distance, sampling_distances(), st.booleans()),
        st.sampled_from([InterpolationMethod.Cubic, ElasticBandMethod.SquareBounds]),
        generic(path),
    )


def interpolation_methods(path):
    return st.one_of(
        st.sampled_from([InterpolationMethod.Cubic, InterpolationMethod.Linear]), generic(path)
    )


def elastic_band_methods(path):
    return st.one_of(
        st.sampled_from([ElasticBandMethod.SquareBounds, ElasticBandMethod.OrthogonalBounds]),
        generic(path),
    )


def iteration_counts(path):
    # N·2^k points: small k is computed, huge k refused before any allocation.
    return st.one_of(st.integers(0, 5), st.sampled_from([64, 2**64 - 1, -1]), generic(path))


# --- the receiver's state and the results' invariants ------------------------------------------


def bits(values):
    """The exact bits of a list of floats or of [x, y] pairs: NaN equals NaN, -0.0 is not 0.0."""
    flat = [v for item in values for v in (item if isinstance(item, list) else [item])]
    return struct.pack(f"<{len(flat)}d", *flat)


def zeros_unsigned(values):
    """The values with -0.0 made 0.0. An end sample is the interpolation formula at u = 0, whose
    products with zero may give 0.0 for an end value of -0.0 (and repeated end points are sampled
    at the last of them, whose zero may differ in sign), so only there a zero's sign may differ."""
    return [[v + 0.0 for v in item] if isinstance(item, list) else item + 0.0 for item in values]


def end_sample_matches(after, before, series):
    """An end sample is the interpolation formula at the end key. From finite values it gives the
    end value exactly, up to the sign of a zero. A non-finite value among the keys it weighs
    enters through a product with a zero weight (inf·0, NaN·0, and u = 0/0 on repeated end
    points), which is NaN; with two NaN operands IEEE 754 does not fix which one's sign and
    payload comes out. So where the series is not finite the end sample is its end value or NaN."""
    after, before = after + 0.0, before + 0.0
    if bits([after]) == bits([before]):
        return True
    return not all(math.isfinite(v) for v in series) and math.isnan(after)


def series_of(path):
    series = []
    while (values := path.associated_values(len(series))) is not None:
        series.append(values)
    return series


def state(path):
    return bits(path.points), bits(path.x), bits(path.y), [bits(s) for s in series_of(path)]


def is_float_list(value):
    return isinstance(value, list) and all(type(v) is float for v in value)


def is_pair_list(value):
    return isinstance(value, list) and all(
        isinstance(v, list) and len(v) == 2 and all(type(c) is float for c in v) for v in value
    )


def is_array(value, ndim):
    return isinstance(value, np.ndarray) and value.dtype == np.float64 and value.ndim == ndim


def check_path_result(result):
    assert type(result) is Path2D
    n = len(result.points)
    assert all(len(values) == n for values in series_of(result))


def check_resampled(path, result, method, *_):
    check_path_result(result)
    if len(path.points) < 2 or not math.isfinite(path.length):
        return
    # Every method but one sample (which is the end) samples position 0, the first point; the
    # number of points also places the last sample at the path's length.
    by_number = isinstance(method, ResamplingMethod.ByNumberPoints)
    ends = [0, -1] if by_number else [0]
    if by_number and method.number_points == 1:
        ends = [-1]
    # A position shared by several points is sampled on the interval that starts at the last
    # of them: repeated first points give the last one's values, and so do first steps whose
    # length underflows to zero (below about 1e-162).
    lengths = path.path_length_per_point
    source = {0: max(j for j, s in enumerate(lengths) if s <= lengths[0]), -1: -1}
    assert bits(zeros_unsigned([result.points[i] for i in ends])) == bits(
        zeros_unsigned([path.points[source[i]] for i in ends])
    )
    for before, after in zip(series_of(path), series_of(result), strict=True):
        for i in ends:
            expected = before[source[i]]
            assert end_sample_matches(after[i], expected, before), (i, after[i], expected)


def check_chaikin(path, result, iterations):
    check_path_result(result)
    n = len(path.points)
    if n < 2:
        assert bits(result.points) == bits(path.points)
        return
    doublings, rest = divmod(len(result.points), n)  # N·2^k points after k passes
    assert rest == 0 and doublings & (doublings - 1) == 0
    assert bits([result.points[0], result.points[-1]]) == bits([path.points[0], path.points[-1]])


def check_repaired(path, result, sus_angle=2.8):
    check_path_result(result)
    kept = result.points
    # The points kept are the path's, in order, with no suspicious point left among them (the
    # angle is asked again only where that runs no user code).
    remaining = iter(bits([p]) for p in path.points)
    assert all(bits([p]) in remaining for p in kept)
    if isinstance(sus_angle, int | float):
        assert result.detect_corrupted_point_order(sus_angle) == []
    if len(path.points) >= 2:
        assert bits([kept[0], kept[-1]]) == bits([path.points[0], path.points[-1]])


def check_segments(path, result, start, end, *_):
    assert isinstance(result, list)
    assert all(
        type(s) is tuple and type(s[0]) is int and type(s[1]) is int and type(s[2]) is float
        for s in result
    )
    assert all(a[1] == b[0] for a, b in zip(result, result[1:], strict=False))
    if type(start) is int and type(end) is int:
        assert (result[0][0], result[-1][1]) == (start, end)


def check_detected(path, result, *_):
    assert isinstance(result, list) and all(type(i) is int for i in result)
    assert result == sorted(set(result))
    assert all(0 < i < len(path.points) - 1 for i in result)


def check_profile(path, result, *_):
    assert is_float_list(result) and len(result) == len(path.x)


def optional(check):
    def checked(path, result, *args):
        if result is not None:
            check(path, result, *args)

    return checked


def satisfies(predicate):
    def checked(path, result, *_):
        assert predicate(result)

    return checked


def of_type(*types):
    return satisfies(lambda result: type(result) in types)


def path_result(path, result, *_):
    check_path_result(result)


PROPERTIES = {
    "points": is_pair_list,
    "x": is_float_list,
    "y": is_float_list,
    "path_length_per_point": is_float_list,
    "orientation": is_float_list,
    "unit_tangent_vector": is_pair_list,
    "curvature": is_float_list,
    "length": lambda v: type(v) is float,
    "points_np": lambda v: is_array(v, 2),
    "unit_tangent_vector_np": lambda v: is_array(v, 2),
    "x_np": lambda v: is_array(v, 1),
    "y_np": lambda v: is_array(v, 1),
    "path_length_per_point_np": lambda v: is_array(v, 1),
    "orientation_np": lambda v: is_array(v, 1),
    "curvature_np": lambda v: is_array(v, 1),
}

# Each method: its parameters' strategies (required ones first, as many as it requires) and the
# check of a result.
METHODS = {
    "compute_circle_fit_curvature": ((), (floats,), check_profile),
    "find_circle_segments": ((indices, indices), (floats,), check_segments),
    "resampled_path": (
        (resampling_methods,),
        (interpolation_methods, floats),
        check_resampled,
    ),
    "smoothed_path_elastic_band": ((floats,), (elastic_band_methods,), optional(path_result)),
    "smoothed_path_chaikin": ((iteration_counts,), (), check_chaikin),
    "index_from_point": ((points,), (floats,), of_type(int, type(None))),
    "path_length_from_point": ((points,), (floats,), of_type(float, type(None))),
    "sub_path": ((), (optional_points, optional_points, floats), optional(path_result)),
    "detect_corrupted_point_order": ((), (floats,), check_detected),
    "repair_corrupted_point_order": ((), (floats,), check_repaired),
    "associated_values": ((indices,), (), optional(satisfies(is_float_list))),
    "associated_value_np": ((indices,), (), optional(satisfies(lambda r: is_array(r, 1)))),
    "__copy__": ((), (), path_result),
    "__deepcopy__": ((generic,), (), path_result),
    "__reduce__": ((), (), of_type(tuple)),
    "__repr__": ((), (), of_type(str)),
}


def test_every_member_is_exercised():
    members = {name for name in vars(Path2D) if name not in ("__new__", "__doc__", "__module__")}
    assert members == set(PROPERTIES) | set(METHODS) | {"add_associated_values"}


@pytest.mark.parametrize("name", PROPERTIES)
@given(path=paths())
def test_properties_of_hostile_paths(name, path):
    before = state(path)
    assert PROPERTIES[name](getattr(path, name))
    assert state(path) == before


@pytest.mark.parametrize("name", METHODS)
@given(data=st.data())
def test_methods_on_hostile_paths_and_arguments(name, data):
    path = data.draw(paths())
    required, optional_parameters, check = METHODS[name]
    given_count = data.draw(st.integers(0, len(optional_parameters)))
    kinds = required + optional_parameters[:given_count]
    args = [data.draw(kind(path)) for kind in kinds]
    before = state(path)
    try:
        result = getattr(path, name)(*args)
    except DOCUMENTED:
        pass
    else:
        check(path, result, *args)
    assert state(path) == before


@given(data=st.data())
def test_add_associated_values_appends_one_series_or_nothing(data):
    path = data.draw(paths())
    values = data.draw(value_lists(path))
    before = state(path)
    try:
        handle = path.add_associated_values(values)
    except DOCUMENTED:
        assert state(path) == before
        return
    points, x, y, series = state(path)
    assert (points, x, y, series[:-1]) == before[:3] + (before[3],)
    assert handle == len(before[3])
    assert len(path.associated_values(handle)) == len(path.points)


@given(data=st.data())
def test_constructor_on_hostile_arguments(data):
    other = Path2D(points=[[0.0, 0.0], [1.0, 1.0]])
    lists = st.one_of(
        point_lists(),
        st.lists(coordinates, max_size=5),
        st.lists(points(other), max_size=3),
        value_lists(other),
        generic(other),
    )
    arguments = data.draw(st.lists(st.one_of(st.none(), lists), max_size=3))
    try:
        path = Path2D(*arguments)
    except DOCUMENTED:
        return
    check_path_result(path)
    if arguments[0] is not None:  # from points: one coordinate of each in x and y
        assert len(path.x) == len(path.y) == len(path.points)
    else:
        assert len(path.points) == min(len(path.x), len(path.y))
