"""Chaikin corner cutting: smoothed_path_chaikin."""

import math

import numpy as np
import pytest

from common import EMPTY, ONE_POINT, RIGHT_ANGLE, TWO_POINTS, as_pairs, ref_path_length
from wayform import Path2D


def ref_chaikin(points, num_iterations):
    """One NumPy pass per iteration; the ends are the input's own, every segment is cut."""
    current = as_pairs(points)
    first, last = current[0].copy(), current[-1].copy()
    for _ in range(num_iterations):
        a, b = current[:-1], current[1:]
        out = np.empty((2 * len(current), 2))
        out[0], out[-1] = first, last
        out[1:-1:2] = 0.75 * a + 0.25 * b
        out[2:-1:2] = 0.25 * a + 0.75 * b
        current = out
    return current


def bits(values):
    """The exact bit patterns of a float list, so that -0.0 and 0.0 differ and NaN equals NaN."""
    return np.asarray(values, dtype=np.float64).view(np.uint64).tolist()


# points, num_iterations, expected points
EXAMPLES = [
    pytest.param(
        [[0.0, 0.0], [4.0, 8.0]],
        1,
        [[0.0, 0.0], [1.0, 2.0], [3.0, 6.0], [4.0, 8.0]],
        id="two_points",
    ),
    pytest.param(
        RIGHT_ANGLE,
        1,
        [[0.0, 0.0], [0.25, 0.0], [0.75, 0.0], [1.0, 0.25], [1.0, 0.75], [1.0, 1.0]],
        id="right_angle",
    ),
    pytest.param(
        [[0.0, 0.0], [4.0, 0.0]],
        2,
        [[0.0, 0.0], [0.25, 0.0], [0.75, 0.0], [1.5, 0.0]]
        + [[2.5, 0.0], [3.25, 0.0], [3.75, 0.0], [4.0, 0.0]],
        id="two_passes_cut_the_end_segments_again",
    ),
    pytest.param(RIGHT_ANGLE, 0, RIGHT_ANGLE, id="no_pass"),
]


@pytest.mark.parametrize("points, num_iterations, expected", EXAMPLES)
def test_examples(points, num_iterations, expected):
    assert Path2D(points).smoothed_path_chaikin(num_iterations).points == expected


@pytest.mark.parametrize("n", [2, 3, 7])
@pytest.mark.parametrize("num_iterations", [0, 1, 2, 5])
def test_point_count_doubles_per_pass(n, num_iterations):
    points = [[float(i), float(i * i % 5)] for i in range(n)]
    smoothed = Path2D(points).smoothed_path_chaikin(num_iterations)
    assert len(smoothed.points) == n * 2**num_iterations
    assert len(smoothed.x) == len(smoothed.y) == n * 2**num_iterations


def test_ends_are_bit_identical_to_the_input():
    # 0.1 does not survive 0.75 * 0.1 + 0.25 * 0.1 unchanged, and -0.0 would become 0.0.
    first, last = [0.1, -0.0], [-0.0, 1e300]
    points = [first, [0.3, 0.7], [5.0, -2.0], last]
    for num_iterations in range(4):
        smoothed = Path2D(points).smoothed_path_chaikin(num_iterations).points
        assert bits(smoothed[0]) == bits(first)
        assert bits(smoothed[-1]) == bits(last)


def test_collinear_points_stay_collinear():
    # Points on y = 2x + 1, out of order along the line; dyadic coordinates keep it exact.
    points = [[t, 2.0 * t + 1.0] for t in (0.0, 3.0, 1.0, 5.0, 4.0)]
    smoothed = Path2D(points).smoothed_path_chaikin(3).points
    assert all(y == 2.0 * x + 1.0 for x, y in smoothed)


@pytest.mark.parametrize("seed", range(3))
# 2000 points span several blocks of a pass, each later pass rewriting some in place and some
# through a buffer.
@pytest.mark.parametrize("n", [2, 3, 8, 17, 2000])
@pytest.mark.parametrize("num_iterations", range(6))
def test_matches_reference_bit_for_bit(seed, n, num_iterations):
    rng = np.random.default_rng(seed)
    points = rng.normal(0.0, 10.0, size=(n, 2)) * rng.choice([1e-300, 1.0, 1e300], size=(n, 1))
    smoothed = Path2D(points.tolist()).smoothed_path_chaikin(num_iterations)
    expected = ref_chaikin(points, num_iterations)
    assert bits(smoothed.points_np) == bits(expected)
    assert bits(smoothed.x) == bits(expected[:, 0])
    assert bits(smoothed.y) == bits(expected[:, 1])


def test_non_finite_coordinates_follow_the_formula():
    points = [[0.0, 0.0], [math.inf, 1.0], [math.nan, 2.0], [1.0, -math.inf]]
    with np.errstate(invalid="ignore"):
        expected = ref_chaikin(points, 2)
    assert bits(Path2D(points).smoothed_path_chaikin(2).points_np) == bits(expected)


def path_with_state(points=None, x=None, y=None):
    """A path whose caches are filled and which carries one series."""
    path = Path2D(points) if points is not None else Path2D(x=x, y=y)
    for name in ("curvature", "path_length_per_point"):
        getattr(path, name)
    path.add_associated_values([7.0] * len(path.points))
    return path


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: path_with_state(EMPTY), id="empty"),
        pytest.param(lambda: path_with_state(ONE_POINT), id="one_point"),
        pytest.param(lambda: path_with_state(x=[1.0, 2.0, 3.0], y=[4.0]), id="longer_x"),
    ],
)
@pytest.mark.parametrize("num_iterations", [0, 3, 2**64 - 1])
def test_fewer_than_two_points_give_an_exact_copy(make, num_iterations):
    path = make()
    copy = path.smoothed_path_chaikin(num_iterations)
    assert copy is not path
    # The debug text shows every list, which caches are filled and the series.
    assert repr(copy) == repr(path)
    assert copy.associated_values(0) == path.associated_values(0)


def test_result_has_no_series_and_empty_caches():
    path = path_with_state(TWO_POINTS)
    smoothed = path.smoothed_path_chaikin(1)
    assert smoothed.associated_values(0) is None
    assert repr(smoothed).count("Cached(<not computed>)") == 4
    assert smoothed.path_length_per_point == ref_path_length(smoothed.points).tolist()


@pytest.mark.parametrize(
    "points, num_iterations",
    [
        (TWO_POINTS, 40),  # terabytes: more than any machine's memory
        (TWO_POINTS, 63),  # 2 * 2^63 overflows 64 bits
        (TWO_POINTS, 64),
        (RIGHT_ANGLE, 1000),
        (RIGHT_ANGLE, 2**64 - 1),
    ],
)
def test_impossible_point_count_is_memory_error(points, num_iterations):
    path = path_with_state(points)
    before = repr(path)
    with pytest.raises(MemoryError) as info:
        path.smoothed_path_chaikin(num_iterations)
    assert str(info.value) == (
        f"num_iterations={num_iterations} on {len(points)} points"
        " gives more points than can be held in memory"
    )
    assert repr(path) == before


@pytest.mark.parametrize(
    "call, exc_type, message",
    [
        pytest.param(
            lambda p: p.smoothed_path_chaikin(),
            TypeError,
            "Path2D.smoothed_path_chaikin() missing 1 required positional argument:"
            " 'num_iterations'",
            id="missing",
        ),
        pytest.param(
            lambda p: p.smoothed_path_chaikin(1.0),
            TypeError,
            "argument 'num_iterations': 'float' object cannot be interpreted as an integer",
            id="float",
        ),
        pytest.param(
            lambda p: p.smoothed_path_chaikin(-1),
            OverflowError,
            "can't convert negative int to unsigned",
            id="negative",
        ),
        pytest.param(
            lambda p: p.smoothed_path_chaikin(2**64),
            OverflowError,
            "int too big to convert",
            id="too_big",
        ),
    ],
)
def test_argument_errors(three_point_path, call, exc_type, message):
    with pytest.raises(exc_type) as info:
        call(three_point_path)
    assert type(info.value) is exc_type
    assert str(info.value) == message


def test_keyword_argument_and_doc(three_point_path):
    assert three_point_path.smoothed_path_chaikin(num_iterations=1).points == EXAMPLES[1].values[2]
    method = Path2D.smoothed_path_chaikin
    assert method.__text_signature__ == "($self, num_iterations)"
    assert method.__doc__ == (
        "smoothed_path_chaikin(num_iterations)\n"
        "\n"
        "Smoothes the path using the Chaikin's path smoothing algorithm.\n"
        "\n"
        ":param num_iterations: Number of iterations used for Chaikin's path smoothing"
        " algorithm.\n"
        "\n"
        ":type num_iterations: int\n"
        "\n"
        ":returns: The smoothed path\n"
        ":rtype: Path2D"
    )
