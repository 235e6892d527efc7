"""Corrupted point order: detect_corrupted_point_order and repair_corrupted_point_order."""

import math

import numpy as np
import pytest

from common import EMPTY, NAN, ONE_POINT, RIGHT_ANGLE, STRAIGHT_LINE, TWO_POINTS
from wayform import Path2D

PI = 3.141592653589793
TWO_PI = 6.283185307179586
INF = math.inf

SWAPPED_PAIR = [[0.0, 0.0], [1.0, 0.0], [3.0, 0.0], [2.0, 0.0], [4.0, 0.0]]
NEAR_REVERSAL = [[0.0, 0.0], [1.0, 0.0], [0.0, 0.1]]
REPEATED_HEADING_LEFT = [[2.0, 0.0], [1.0, 0.0], [1.0, 0.0], [0.0, 0.0]]
REPEATED_HEADING_RIGHT = [[0.0, 0.0], [1.0, 0.0], [1.0, 0.0], [2.0, 0.0]]
# Steps with the directions 3.0 and -3.0, either side of the +-pi seam.
ACROSS_SEAM = [
    [0.0, 0.0],
    [math.cos(3.0), math.sin(3.0)],
    [math.cos(3.0) + math.cos(-3.0), math.sin(3.0) + math.sin(-3.0)],
]


# --- slow reference ---------------------------------------------------------------------------


def ref_turn_angles(points):
    """Turn angle at each inner point, by the C library's atan2 as math.atan2 calls it."""
    directions = [
        math.atan2(q[1] - p[1], q[0] - p[0]) for p, q in zip(points[:-1], points[1:], strict=True)
    ]
    turns = []
    for direction_in, direction_out in zip(directions[:-1], directions[1:], strict=True):
        d = abs(direction_out - direction_in)
        turns.append(abs(TWO_PI - d) if d > PI else d)
    return turns


def ref_detect(points, sus_angle):
    return [j + 1 for j, turn in enumerate(ref_turn_angles(points)) if turn >= sus_angle]


def ref_repair(points, x, y, series, sus_angle):
    """Removal rounds with np.delete until a detection finds nothing."""
    points = np.asarray(points, dtype=np.float64).reshape(-1, 2)
    x, y = np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64)
    series = [np.asarray(values, dtype=np.float64) for values in series]
    while indices := ref_detect(points.tolist(), sus_angle):
        points = np.delete(points, indices, axis=0)
        x, y = np.delete(x, indices), np.delete(y, indices)
        series = [np.delete(values, indices) for values in series]
    return points, x, y, series


def bits(values):
    """Exact bit patterns of a float list: -0.0 and 0.0 differ, NaN equals NaN."""
    return np.asarray(values, dtype=np.float64).view(np.uint64).tolist()


# --- detection ------------------------------------------------------------------------------

# points, sus_angle, expected indices
DETECTION_CASES = [
    pytest.param(EMPTY, 2.8, [], id="empty"),
    pytest.param(ONE_POINT, 2.8, [], id="one_point"),
    pytest.param(TWO_POINTS, -1.0, [], id="two_points"),
    pytest.param(STRAIGHT_LINE, 2.8, [], id="straight"),
    pytest.param(STRAIGHT_LINE, 0.0, [1, 2], id="straight_sus_zero_counts_equality"),
    pytest.param(RIGHT_ANGLE, 2.8, [], id="right_angle_default"),
    pytest.param(RIGHT_ANGLE, 1.5707963267948966, [1], id="right_angle_half_pi"),
    pytest.param(RIGHT_ANGLE, math.nextafter(PI / 2, INF), [], id="right_angle_above"),
    pytest.param(NEAR_REVERSAL, 2.8, [1], id="near_reversal"),
    pytest.param(ACROSS_SEAM, 2.8, [], id="across_seam"),
    pytest.param(ACROSS_SEAM, 0.28, [1], id="across_seam_folded_turn"),
    pytest.param(REPEATED_HEADING_LEFT, 2.8, [1, 2], id="repeated_heading_left"),
    pytest.param(REPEATED_HEADING_RIGHT, 2.8, [], id="repeated_heading_right"),
    pytest.param(SWAPPED_PAIR, 2.8, [2, 3], id="swapped_pair"),
    pytest.param([[0.0, 0.0], [1.0, 0.0], [0.0, 0.0]], PI, [1], id="reversal_is_pi"),
    pytest.param([[0.0, 0.0], [1.0, 0.0], [0.0, 0.0]], math.nextafter(PI, INF), [], id="above_pi"),
    pytest.param([[0.0, 0.0], [1.0, 0.0], [NAN, 0.0], [3.0, 0.0]], -INF, [], id="nan_never"),
    pytest.param([[0.0, 0.0], [1.0, 0.0], [0.0, 0.0]], NAN, [], id="nan_sus_angle"),
]


@pytest.mark.parametrize("points, sus_angle, expected", DETECTION_CASES)
def test_detection_examples(points, sus_angle, expected):
    indices = Path2D(points).detect_corrupted_point_order(sus_angle)
    assert indices == expected
    assert all(type(i) is int for i in indices)
    assert indices == ref_detect(points, sus_angle)


def turn_by(angle):
    """Three points whose steps turn by `angle` radians, up to rounding."""
    return [[0.0, 0.0], [1.0, 0.0], [1.0 + math.cos(angle), math.sin(angle)]]


@pytest.mark.parametrize("angle, expected", [(3.0419, [1]), (2.81, [1]), (2.79, [])])
def test_default_sus_angle_is_2_8(angle, expected):
    assert Path2D(turn_by(angle)).detect_corrupted_point_order() == expected


SPECIAL_COORDINATES = [0.0, -0.0, 1.0, -1.0, 5e-324, -1e300, 1e300, INF, -INF, NAN]
SPECIAL_SUS_ANGLES = [-INF, -0.0, 0.0, 5e-324, 0.5, PI / 2, 2.8, PI, math.nextafter(PI, 0), 4.0]


@pytest.mark.parametrize("seed", range(4))
def test_special_values_match_reference(seed):
    # Zero-length steps between signed zeros, steps along the +-pi seam, tiny, huge, infinite
    # and NaN differences.
    rng = np.random.default_rng(seed)
    points = rng.choice(SPECIAL_COORDINATES, size=(400, 2)).tolist()
    path = Path2D(points)
    for sus_angle in SPECIAL_SUS_ANGLES:
        assert path.detect_corrupted_point_order(sus_angle) == ref_detect(points, sus_angle)


def random_turns(rng, count):
    """Paths of three points whose steps have random directions and lengths over many scales."""
    length = np.exp(rng.uniform(-30.0, 30.0, size=(count, 2)))
    angle = rng.uniform(-math.pi, math.pi, size=(count, 2))
    start = rng.normal(0.0, 100.0, size=(count, 2))
    middle = start + length[:, :1] * np.stack([np.cos(angle[:, 0]), np.sin(angle[:, 0])], axis=1)
    end = middle + length[:, 1:] * np.stack([np.cos(angle[:, 1]), np.sin(angle[:, 1])], axis=1)
    return np.stack([start, middle, end], axis=1).tolist()


# Offsets of sus_angle from a turn, around the micro-radian within which a turn is always
# decided by the formula itself.
NEAR_OFFSETS = [-3e-6, -1e-6, -9.5e-7, -9e-7, -1e-8, 1e-8, 9e-7, 9.5e-7, 1e-6, 3e-6]


@pytest.mark.parametrize("seed", range(3))
def test_thresholds_at_and_near_a_turn(seed):
    # A sus_angle made from the turn itself puts the decision right at its threshold: equality
    # counts, the next float up does not.
    rng = np.random.default_rng(seed)
    for points in random_turns(rng, 300):
        turn = ref_turn_angles(points)[0]
        path = Path2D(points)
        assert path.detect_corrupted_point_order(turn) == [1]
        assert path.detect_corrupted_point_order(math.nextafter(turn, -INF)) == [1]
        assert path.detect_corrupted_point_order(math.nextafter(turn, INF)) == []
        for offset in NEAR_OFFSETS:
            expected = [1] if turn >= turn + offset else []
            assert path.detect_corrupted_point_order(turn + offset) == expected


# Turns by these angles, near straight travel and near reversal, against thresholds at both
# ends of the range, including thresholds too close to 0 or pi for a margin on either side.
EXTREME_TURNS = [0.0, 1e-12, 1e-7, 2e-6, PI / 2, PI - 2e-6, PI - 1e-7, PI - 1e-12, PI]
EXTREME_SUS_ANGLES = [1e-12, 1e-6, 2**-19, 3e-6, PI - 3e-6, PI - 2**-19, PI - 1e-6, PI - 1e-12, PI]


def test_turns_near_straight_and_near_reversal():
    for angle in EXTREME_TURNS:
        for scale in [1e-200, 1.0, 1e200]:
            points = [[x * scale, y * scale] for x, y in turn_by(angle)]
            path = Path2D(points)
            for sus_angle in EXTREME_SUS_ANGLES:
                assert path.detect_corrupted_point_order(sus_angle) == ref_detect(points, sus_angle)


@pytest.mark.parametrize("seed", range(4))
def test_detection_matches_reference_on_random_walks(seed):
    rng = np.random.default_rng(seed)
    points = np.cumsum(rng.normal(size=(500, 2)), axis=0).tolist()
    path = Path2D(points)
    for sus_angle in rng.uniform(0.0, 3.2, size=8).tolist() + [2.8]:
        assert path.detect_corrupted_point_order(sus_angle) == ref_detect(points, sus_angle)


def test_detection_does_not_use_or_fill_caches():
    path = Path2D(REPEATED_HEADING_LEFT)
    before = repr(path)
    assert path.detect_corrupted_point_order() == [1, 2]
    assert repr(path) == before


# --- repair ---------------------------------------------------------------------------------

# points, sus_angle, expected points
REPAIR_CASES = [
    pytest.param(EMPTY, 2.8, EMPTY, id="empty"),
    pytest.param(ONE_POINT, 2.8, ONE_POINT, id="one_point"),
    pytest.param(TWO_POINTS, -1.0, TWO_POINTS, id="two_points"),
    pytest.param(RIGHT_ANGLE, 2.8, RIGHT_ANGLE, id="right_angle"),
    pytest.param(SWAPPED_PAIR, 2.8, [[0.0, 0.0], [1.0, 0.0], [4.0, 0.0]], id="swapped_pair"),
    pytest.param(REPEATED_HEADING_LEFT, 2.8, [[2.0, 0.0], [0.0, 0.0]], id="repeated_left"),
    pytest.param(REPEATED_HEADING_RIGHT, 2.8, REPEATED_HEADING_RIGHT, id="repeated_right"),
    pytest.param(STRAIGHT_LINE, 0.0, [[0.0, 0.0], [3.0, 0.0]], id="sus_zero_leaves_ends"),
    pytest.param(RIGHT_ANGLE, -5.0, [[0.0, 0.0], [1.0, 1.0]], id="sus_negative_leaves_ends"),
    pytest.param(
        [[0.0, 0.0], [1.0, 0.0], [NAN, 0.0], [3.0, 0.0]],
        -INF,
        [[0.0, 0.0], [1.0, 0.0], [NAN, 0.0], [3.0, 0.0]],
        id="nan_never_removed",
    ),
    # The first round removes 2 and 3; then 1 turns back against 4 and goes in a second round.
    pytest.param(
        [[0.0, 0.0], [2.0, 0.0], [3.0, 0.0], [2.5, 0.0], [1.0, 0.0], [0.0, 1.0]],
        2.8,
        [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]],
        id="second_round",
    ),
]


@pytest.mark.parametrize("points, sus_angle, expected", REPAIR_CASES)
def test_repair_examples(points, sus_angle, expected):
    path = Path2D(points)
    repaired = path.repair_corrupted_point_order(sus_angle)
    assert repaired is not path
    assert bits(repaired.points_np) == bits(np.asarray(expected, dtype=np.float64).reshape(-1, 2))
    assert repaired.detect_corrupted_point_order(sus_angle) == []


def test_repair_removes_entries_from_every_list():
    path = Path2D(SWAPPED_PAIR)
    path.add_associated_values([10.0, 11.0, 12.0, 13.0, 14.0])
    path.add_associated_values([0.0, -1.0, -2.0, -3.0, -4.0])
    before = repr(path)
    repaired = path.repair_corrupted_point_order()
    assert repaired.x == [0.0, 1.0, 4.0]
    assert repaired.y == [0.0, 0.0, 0.0]
    assert repaired.associated_values(0) == [10.0, 11.0, 14.0]
    assert repaired.associated_values(1) == [0.0, -1.0, -4.0]
    assert repaired.associated_values(2) is None
    assert repr(path) == before


def test_repair_of_coordinate_lists_of_different_length():
    # Point k is (x[k], y[k]): removing it takes entry k from both lists, and the entries of the
    # longer list beyond the points move down with the rest.
    path = Path2D(x=[0.0, 1.0, 3.0, 2.0, 4.0, 10.0, 11.0], y=[0.0, 0.0, 0.0, 0.0, 0.0])
    repaired = path.repair_corrupted_point_order()
    assert repaired.points == [[0.0, 0.0], [1.0, 0.0], [4.0, 0.0]]
    assert repaired.x == [0.0, 1.0, 4.0, 10.0, 11.0]
    assert repaired.y == [0.0, 0.0, 0.0]


def test_repaired_derived_quantities_describe_its_own_points():
    path = Path2D(SWAPPED_PAIR)
    for name in ("path_length_per_point", "orientation", "unit_tangent_vector", "curvature"):
        getattr(path, name)
    repaired = path.repair_corrupted_point_order()
    assert repr(repaired).count("Cached(<not computed>)") == 4
    assert repaired.path_length_per_point == [0.0, 1.0, 4.0]
    assert repaired.orientation == [0.0, 0.0, 0.0]
    assert repaired.curvature == [0.0, 0.0, 0.0]
    assert len(path.path_length_per_point) == 5


def swapped_pairs(rng, n, fraction):
    """A gently winding path with a fraction of neighbouring points swapped."""
    t = np.linspace(0.0, 20.0, n)
    points = np.stack([t * 10.0, np.sin(t) * 3.0], axis=1) + rng.normal(0.0, 0.01, (n, 2))
    for i in rng.choice(n - 3, size=int(n * fraction), replace=False) + 1:
        points[[i, i + 1]] = points[[i + 1, i]]
    return points


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("sus_angle", [2.8, 1.0, 0.2])
@pytest.mark.parametrize("shape", ["swapped_pairs", "random_walk"])
def test_repair_matches_reference(seed, sus_angle, shape):
    rng = np.random.default_rng(seed)
    if shape == "swapped_pairs":
        points = swapped_pairs(rng, 300, 0.05)
    else:  # many sharp turns: removals go on for many rounds
        points = np.cumsum(rng.normal(size=(300, 2)), axis=0)
    x = np.append(points[:, 0], [7.0, 8.0])  # a longer x list keeps its tail
    y = points[:, 1]
    series = [rng.normal(size=300), rng.normal(size=300)]
    path = Path2D(x=x.tolist(), y=y.tolist())
    for values in series:
        path.add_associated_values(values.tolist())
    repaired = path.repair_corrupted_point_order(sus_angle)
    ref_points, ref_x, ref_y, ref_series = ref_repair(points, x, y, series, sus_angle)
    assert bits(repaired.points_np) == bits(ref_points)
    assert bits(repaired.x) == bits(ref_x)
    assert bits(repaired.y) == bits(ref_y)
    for handle, values in enumerate(ref_series):
        assert bits(repaired.associated_values(handle)) == bits(values)


# --- binding --------------------------------------------------------------------------------

METHODS = ["detect_corrupted_point_order", "repair_corrupted_point_order"]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize(
    "argument, message",
    [
        ("2.8", "argument 'sus_angle': must be real number, not str"),
        (None, "argument 'sus_angle': must be real number, not NoneType"),
    ],
)
def test_sus_angle_conversion_errors(three_point_path, method, argument, message):
    with pytest.raises(TypeError) as info:
        getattr(three_point_path, method)(argument)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda p: p.detect_corrupted_point_order(sus_angle=1), [1]),
        (lambda p: p.repair_corrupted_point_order(sus_angle=1).points, [[0.0, 0.0], [1.0, 1.0]]),
    ],
)
def test_sus_angle_by_keyword(call, expected):
    assert call(Path2D(RIGHT_ANGLE)) == expected


@pytest.mark.parametrize("method", METHODS)
def test_too_many_arguments(three_point_path, method):
    with pytest.raises(TypeError) as info:
        getattr(three_point_path, method)(1.0, 2.0)
    assert (
        str(info.value)
        == f"Path2D.{method}() takes from 0 to 1 positional arguments but 2 were given"
    )


DOC_BODY = (
    "\n"
    ":param sus_angle: Every turn sharper than this angle is suspicious.\n"
    "\n"
    ":type sus_angle: float\n"
    "\n"
)


def test_docs():
    detect = Path2D.detect_corrupted_point_order
    assert detect.__text_signature__ == "($self, sus_angle=2.8)"
    assert detect.__doc__ == (
        "detect_corrupted_point_order(sus_angle=2.8)\n"
        "\n"
        "Returns the list of all indices where the path turns sharper than sus_angle.\n"
        + DOC_BODY
        + ":returns: Indices of suspicious points\n"
        ":rtype: list[int]"
    )
    repair = Path2D.repair_corrupted_point_order
    assert repair.__text_signature__ == "($self, sus_angle=2.8)"
    assert repair.__doc__ == (
        "repair_corrupted_point_order(sus_angle=2.8)\n"
        "\n"
        "Repairs corrupted point order by removing points that progress in the wrong direction.\n"
        + DOC_BODY
        + ":returns: Repaired path\n"
        ":rtype: Path2D"
    )
