"""Path2D record: construction, derived quantities and associated values."""

import math

import numpy as np
import pytest

from common import (
    CCW_SQUARE,
    EMPTY,
    LIST_PROPERTIES,
    NAN,
    ONE_POINT,
    REPEATED_FIRST,
    RIGHT_ANGLE,
    SQRT_HALF,
    STRAIGHT_LINE,
    TWO_POINTS,
    as_pairs,
    ref_curvature,
    ref_orientation,
    ref_path_length,
    ref_unit_tangent,
)
from wayform import Path2D

S5 = math.sqrt(5.0)

# name, points, path_length_per_point, orientation, unit tangents, curvature
DERIVED_CASES = [
    ("empty", EMPTY, [], [], [], []),
    ("one_point", ONE_POINT, [0.0], [0.0], [[NAN, NAN]], [NAN]),
    (
        "two_points",
        TWO_POINTS,
        [0.0, S5],
        [math.atan2(1, 2)] * 2,
        [[2 / S5, 1 / S5]] * 2,
        [0.0, 0.0],
    ),
    (
        "right_angle",
        RIGHT_ANGLE,
        [0.0, 1.0, 2.0],
        [0.0, math.pi / 4, math.pi / 2],
        [[1.0, 0.0], [SQRT_HALF, SQRT_HALF], [0.0, 1.0]],
        [0.5, math.sqrt(2.0), 0.5],
    ),
    (
        "straight_line",
        STRAIGHT_LINE,
        [0.0, 1.0, 2.0, 3.0],
        [0.0] * 4,
        [[1.0, 0.0]] * 4,
        [0.0] * 4,
    ),
    (
        "ccw_square",
        CCW_SQUARE,
        [0.0, math.sqrt(2.0), 2 * math.sqrt(2.0), 3 * math.sqrt(2.0)],
        # central directions: (0,1)-(1,0) ... from previous to next point
        [math.atan2(1, -1), math.atan2(0, -2), math.atan2(-2, 0), math.atan2(-1, 1)],
        [[-SQRT_HALF, SQRT_HALF], [-1.0, 0.0], [0.0, -1.0], [SQRT_HALF, -SQRT_HALF]],
        [math.sqrt(2.0) / 4, 1.0, 1.0, math.sqrt(2.0) / 4],
    ),
    (
        "repeated_first",
        REPEATED_FIRST,
        [0.0, 0.0, 1.0],
        [0.0, 0.0, 0.0],
        [[NAN, NAN], [1.0, 0.0], [1.0, 0.0]],
        [NAN, 0.0, 0.0],
    ),
]


def assert_close(actual, expected, rtol=1e-15):
    np.testing.assert_allclose(np.asarray(actual, dtype=np.float64), expected, rtol=rtol, atol=0)


@pytest.mark.parametrize(
    "points, lengths, orientation, tangents, curvature",
    [case[1:] for case in DERIVED_CASES],
    ids=[case[0] for case in DERIVED_CASES],
)
def test_derived_quantities_of_named_paths(points, lengths, orientation, tangents, curvature):
    p = Path2D(points=points)
    assert_close(p.path_length_per_point, np.array(lengths))
    assert_close(p.orientation, np.array(orientation))
    assert_close(as_pairs(p.unit_tangent_vector), as_pairs(tangents))
    assert_close(p.curvature, np.array(curvature))
    assert p.length == (lengths[-1] if lengths else 0.0)
    assert type(p.length) is float


def test_clockwise_turn_has_negative_curvature():
    clockwise = Path2D(points=CCW_SQUARE[::-1])
    assert all(k < 0 for k in clockwise.curvature)


def test_empty_path():
    p = Path2D(points=[])
    for name in LIST_PROPERTIES:
        assert getattr(p, name) == [], name
    assert p.length == 0.0
    assert p.add_associated_values([]) == 0
    assert p.associated_values(0) == []


def test_points_and_coordinates_are_floats_in_lists():
    p = Path2D(points=[(0, 1), (2, 3)])
    assert p.points == [[0.0, 1.0], [2.0, 3.0]]
    assert all(type(pt) is list for pt in p.points)
    assert all(type(c) is float for pt in p.points for c in pt)
    assert p.x == [0.0, 2.0] and p.y == [1.0, 3.0]
    assert all(type(c) is float for c in p.x + p.y)
    assert all(type(t) is list and len(t) == 2 for t in p.unit_tangent_vector)


def test_from_coordinates_with_unequal_lengths():
    # The difference lists come from the x and y fields (3 and 2 entries); path length and
    # orientation come from the two points.
    p = Path2D(x=[0, 1, 5], y=[0, 1])
    assert p.points == [[0.0, 0.0], [1.0, 1.0]]
    assert p.x == [0.0, 1.0, 5.0]
    assert p.y == [0.0, 1.0]
    assert_close(p.path_length_per_point, np.array([0.0, math.sqrt(2.0)]))
    assert p.length == math.sqrt(2.0)
    assert_close(p.orientation, np.array([math.pi / 4, math.pi / 4]))
    # D(x) = [1, 2.5, 4], D(y) = [1, 1]; D(D(x)) = [1.5, 1.5, 1.5], D(D(y)) = [0, 0]
    r1 = math.sqrt(2.5 * 2.5 + 1.0)
    assert_close(
        as_pairs(p.unit_tangent_vector), np.array([[SQRT_HALF, SQRT_HALF], [2.5 / r1, 1 / r1]])
    )
    assert_close(p.curvature, np.array([-1.5 / 2.0**1.5, -1.5 / 7.25**1.5]))
    with pytest.raises(TypeError) as info:
        p.add_associated_values([1.0, 2.0, 3.0])
    assert str(info.value) == "The associated value has length 3, although 2 was expected"
    assert p.add_associated_values([1.0, 2.0]) == 0


def test_from_coordinates_with_equal_lengths_matches_from_points():
    a = Path2D(points=CCW_SQUARE)
    b = Path2D(x=[pt[0] for pt in CCW_SQUARE], y=[pt[1] for pt in CCW_SQUARE])
    for name in LIST_PROPERTIES:
        assert getattr(a, name) == getattr(b, name), name


def test_add_associated_values_returns_consecutive_handles(three_point_path):
    p = three_point_path
    assert p.add_associated_values([1, 2, 3]) == 0
    with pytest.raises(TypeError) as info:
        p.add_associated_values([1.0, 2.0])
    assert str(info.value) == "The associated value has length 2, although 3 was expected"
    handle = p.add_associated_values((4.0, 5.0, 6.0))
    assert handle == 1 and type(handle) is int
    assert p.associated_values(0) == [1.0, 2.0, 3.0]
    assert p.associated_values(1) == [4.0, 5.0, 6.0]
    assert all(type(v) is float for v in p.associated_values(0))
    assert p.associated_values(2) is None
    assert p.associated_value_np(2) is None
    assert p.associated_values(7) is None
    assert p.associated_value_np(7) is None
    assert p.associated_values(2**64 - 1) is None


def test_associated_values_length_error_with_one_value(three_point_path):
    with pytest.raises(TypeError) as info:
        three_point_path.add_associated_values([1.0])
    assert str(info.value) == "The associated value has length 1, although 3 was expected"
    assert three_point_path.associated_values(0) is None


def test_associated_values_on_empty_path_must_be_empty():
    p = Path2D(x=[], y=[])
    with pytest.raises(TypeError) as info:
        p.add_associated_values([1.0])
    assert str(info.value) == "The associated value has length 1, although 0 was expected"


@pytest.mark.parametrize("name", LIST_PROPERTIES)
def test_list_properties_return_fresh_copies(name):
    p = Path2D(points=RIGHT_ANGLE)
    first = getattr(p, name)
    second = getattr(p, name)
    assert first == second
    assert first is not second
    if isinstance(first[0], list):
        first[0][0] = 99.0
    first[1] = 42.0
    first.append(7.0)
    assert getattr(p, name) == second


def test_associated_values_return_fresh_copies(three_point_path):
    p = three_point_path
    p.add_associated_values([1.0, 2.0, 3.0])
    values = p.associated_values(0)
    values[0] = 99.0
    values.append(4.0)
    assert p.associated_values(0) == [1.0, 2.0, 3.0]
    assert p.associated_values(0) is not p.associated_values(0)


def test_source_list_is_copied_at_construction():
    points = [[0.0, 0.0], [1.0, 2.0]]
    x = [0.0, 1.0]
    p = Path2D(points=points)
    q = Path2D(x=x, y=[0.0, 0.0])
    points[0][0] = 5.0
    x[0] = 5.0
    assert p.points == [[0.0, 0.0], [1.0, 2.0]]
    assert q.x == [0.0, 1.0]


def test_non_finite_coordinates_are_accepted():
    p = Path2D(points=[[0.0, 0.0], [math.inf, 1.0], [NAN, 2.0]])
    assert p.x[1] == math.inf and math.isnan(p.x[2])
    assert math.isinf(p.path_length_per_point[1])
    assert math.isnan(p.length)


# --- randomized comparison with the reference ---------------------------------------------


def _random_points(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(2, 60))
    kind = seed % 4
    if kind == 0:
        pts = rng.normal(size=(n, 2))
    elif kind == 1:
        pts = np.cumsum(rng.normal(scale=1e3, size=(n, 2)), axis=0)
    elif kind == 2:
        t = np.sort(rng.uniform(0, 2 * np.pi, n))
        pts = np.stack([np.cos(t), np.sin(t)], axis=1) * rng.uniform(1e-3, 1e3)
    else:
        pts = rng.uniform(-1e-6, 1e-6, size=(n, 2)) + rng.uniform(-1e6, 1e6, size=2)
    return pts


RANDOM_CASES = [pytest.param(_random_points(seed), id=f"seed{seed}") for seed in range(24)] + [
    pytest.param(np.zeros((0, 2)), id="empty"),
    pytest.param(np.array([[3.0, -2.0]]), id="one"),
    pytest.param(np.array([[0.0, 0.0], [math.inf, 1.0], [2.0, NAN], [3.0, 4.0]]), id="non_finite"),
    pytest.param(np.array([[1.0, 1.0], [1.0, 1.0], [1.0, 1.0], [2.0, 5.0]]), id="repeated"),
]


@pytest.mark.parametrize("pts", RANDOM_CASES)
def test_derived_quantities_match_reference(pts):
    points = pts.tolist()
    p = Path2D(points=points)
    x, y = pts[:, 0], pts[:, 1]
    n = len(pts)
    # sqrt, +, -, *, / are correctly rounded: the results must be identical bit for bit.
    np.testing.assert_array_equal(np.array(p.path_length_per_point), ref_path_length(pts))
    np.testing.assert_array_equal(as_pairs(p.unit_tangent_vector), ref_unit_tangent(x, y))
    np.testing.assert_array_equal(p.length, ref_path_length(pts)[-1] if n else 0.0)
    # atan2 and pow may differ from NumPy's kernels by an ulp.
    np.testing.assert_allclose(np.array(p.orientation), ref_orientation(pts), rtol=1e-15, atol=0)
    np.testing.assert_allclose(np.array(p.curvature), ref_curvature(x, y, n), rtol=1e-15, atol=0)
    # Reading again returns the cached values unchanged.
    np.testing.assert_array_equal(np.array(p.curvature), np.array(p.curvature))


@pytest.mark.parametrize("n", [16, 17, 127, 128, 131, 1023, 1024, 1025, 1027, 2051, 4099])
@pytest.mark.parametrize("first_read", ["list", "array"])
def test_derived_quantities_match_reference_across_blocks(n, first_read):
    # The passes work in groups of steps, chunks of points and blocks of the output, and a
    # first read as an array fills the array and the cache in one pass: sizes on either side of
    # each boundary, read first as a list or as an array.
    pts = np.cumsum(np.random.default_rng(n).normal(size=(n, 2)), axis=0)
    p = Path2D(pts)
    x, y = pts[:, 0], pts[:, 1]

    def read(name):
        return getattr(p, name + "_np") if first_read == "array" else np.array(getattr(p, name))

    np.testing.assert_array_equal(read("path_length_per_point"), ref_path_length(pts))
    np.testing.assert_array_equal(read("unit_tangent_vector"), ref_unit_tangent(x, y))
    np.testing.assert_allclose(read("curvature"), ref_curvature(x, y, n), rtol=1e-15, atol=0)
