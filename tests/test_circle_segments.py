"""Circle fits, circle-segment decomposition and the circle-fit curvature profile."""

import math
from collections import namedtuple

import numpy as np
import pytest

from common import CCW_SQUARE, STRAIGHT_LINE, TWO_POINTS
from wayform import Path2D

Fit = namedtuple("Fit", "cx cy radius rmse")

# --- slow NumPy reference -----------------------------------------------------------------


def ref_taubin_fit(x, y):
    """Taubin's fit in the documented operation order, with NumPy's SVD."""
    x = np.asarray(x, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    with np.errstate(all="ignore"):
        x_mean, y_mean = x.mean(), y.mean()
        u, v = x - x_mean, y - y_mean
        z = u * u + v * v
        z_mean = z.mean()
        s = 2.0 * np.sqrt(z_mean)
        matrix = np.column_stack([(z - z_mean) / s, u, v])
        if not np.isfinite(matrix).all():
            return Fit(math.nan, math.nan, math.nan, math.nan)
        a0, a1, a2 = np.linalg.svd(matrix, full_matrices=False)[2][2]
        a = a0 / s
        d = (-z_mean) * a
        cx = x_mean + (-0.5 * a1) / a
        cy = y_mean + (-0.5 * a2) / a
        radius = np.sqrt((-4.0 * a) * d + (a2 * a2 + a1 * a1)) * 0.5 / abs(a)
        residual = np.sqrt((x - cx) ** 2 + (y - cy) ** 2) - radius
        rmse = np.sqrt(np.sum(residual * residual) / len(x))
    return Fit(float(cx), float(cy), float(radius), float(rmse))


def ref_circle_segments(x, y, start, end, max_rmse):
    """Recursive bisection with one join attempt at each cut."""
    if end - start < 3:
        return [(start, end, 0.0)]
    whole = ref_taubin_fit(x[start:end], y[start:end])
    if max_rmse >= whole.rmse:
        return [(start, end, 1.0 / whole.radius)]
    mid = start + (end - start) // 2
    left = ref_circle_segments(x, y, start, mid, max_rmse)
    right = ref_circle_segments(x, y, mid, end, max_rmse)
    g, h = left[-1][0], right[0][1]
    joined = ref_taubin_fit(x[g:h], y[g:h])
    if max_rmse >= joined.rmse:
        left[-1] = (g, h, 1.0 / joined.radius)
        return left + right[1:]
    return left + right


def ref_curvature_profile(x, y, max_rmse):
    profile = []
    for start, end, curvature in ref_circle_segments(x, y, 0, len(x), max_rmse):
        profile += [curvature] * (end - start)
    return profile


# --- inputs -------------------------------------------------------------------------------


def circle_points(cx, cy, radius, angles):
    return [[cx + radius * math.cos(t), cy + radius * math.sin(t)] for t in angles]


def noisy_multi_arc(rng, arcs, step=0.5, noise=0.02):
    """Arcs of random radius, turn direction and length joined tangentially, plus noise."""
    points = [np.zeros(2)]
    heading = rng.uniform(-math.pi, math.pi)
    for _ in range(arcs):
        turn = rng.choice([-1.0, 1.0]) / rng.uniform(3.0, 40.0)
        for _ in range(int(rng.integers(5, 60))):
            heading += turn * step
            points.append(points[-1] + step * np.array([math.cos(heading), math.sin(heading)]))
    walk = np.array(points)
    return walk + rng.normal(0.0, noise, size=walk.shape)


def assert_tiles(segments, start, end):
    assert segments[0][0] == start
    assert segments[-1][1] == end
    for before, after in zip(segments, segments[1:], strict=False):
        assert before[1] == after[0]


def assert_segments_match(actual, expected, rel=1e-9):
    assert [s[:2] for s in actual] == [s[:2] for s in expected]
    assert [s[2] for s in actual] == pytest.approx([s[2] for s in expected], rel=rel)


RADIUS_5_ANGLES = [0.3, 1.1, 2.0, 2.9, 4.4, 5.6]
FOUR_POINTS = [[11.0, 0.0], [0.0, 9.0], [-11.0, 0.0], [0.0, -9.0]]
FOUR_POINT_RADIUS = math.sqrt(101.0)
FOUR_POINT_RMSE = math.sqrt(((11 - FOUR_POINT_RADIUS) ** 2 + (9 - FOUR_POINT_RADIUS) ** 2) / 2)


def accepted_as_one(points, max_rmse):
    """Whether the whole run of points is taken as one segment under max_rmse."""
    return len(Path2D(points=points).find_circle_segments(0, len(points), max_rmse)) == 1


# --- the fit ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "order",
    [[0, 1, 2], [2, 0, 1], [0, 1, 2, 3, 4, 5], [5, 3, 1, 0, 4, 2], [4, 0, 5, 2]],
    ids=str,
)
def test_points_on_one_circle_fit_it_in_any_order(order):
    points = circle_points(1.0, 2.0, 5.0, [RADIUS_5_ANGLES[i] for i in order])
    [(start, end, curvature)] = Path2D(points=points).find_circle_segments(0, len(points), 1e-12)
    assert (start, end) == (0, len(points))
    assert curvature == pytest.approx(0.2, rel=1e-12)


def test_four_point_example_radius_and_rmse_with_divisor_n():
    p = Path2D(points=FOUR_POINTS)
    assert FOUR_POINT_RMSE == pytest.approx(1.001243, abs=1e-6)
    [(_, _, curvature)] = p.find_circle_segments(0, 4, math.inf)
    assert curvature == pytest.approx(1.0 / FOUR_POINT_RADIUS, rel=1e-12)
    # The bound decides right at the rmse, which a divisor of n - 1 or n - 3 would move.
    assert accepted_as_one(FOUR_POINTS, FOUR_POINT_RMSE * (1 + 1e-9))
    assert not accepted_as_one(FOUR_POINTS, FOUR_POINT_RMSE * (1 - 1e-9))


def test_rmse_matches_reference_at_the_bound():
    rng = np.random.default_rng(11)
    points = noisy_multi_arc(rng, 2, noise=0.1)
    fit = ref_taubin_fit(points[:, 0], points[:, 1])
    assert accepted_as_one(points, fit.rmse * (1 + 1e-9))
    assert not accepted_as_one(points, fit.rmse * (1 - 1e-9))


def test_translation_keeps_radius_and_rmse():
    rng = np.random.default_rng(5)
    points = noisy_multi_arc(rng, 1, noise=0.05)
    rmse = ref_taubin_fit(points[:, 0], points[:, 1]).rmse
    curvatures = []
    for offset in ([0.0, 0.0], [1e4, -3e4], [-250.5, 17.25]):
        moved = points + offset
        [(_, _, curvature)] = Path2D(points=moved).find_circle_segments(0, len(moved), math.inf)
        curvatures.append(curvature)
        assert accepted_as_one(moved, rmse * (1 + 1e-7))
        assert not accepted_as_one(moved, rmse * (1 - 1e-7))
    assert curvatures == pytest.approx([curvatures[0]] * 3, rel=1e-9)


def test_radius_agrees_with_independent_taubin_fit():
    circle_fit = pytest.importorskip("circle_fit")
    rng = np.random.default_rng(3)
    for _ in range(5):
        points = noisy_multi_arc(rng, 1, noise=0.1)
        _, _, radius, _ = circle_fit.taubinSVD(points)
        [(_, _, curvature)] = Path2D(points=points).find_circle_segments(0, len(points), math.inf)
        assert curvature == pytest.approx(1.0 / radius, rel=1e-9)


@pytest.mark.parametrize(
    "points",
    [
        STRAIGHT_LINE,
        [[0.0, 0.0], [1.0, 1.0], [2.0, 2.0]],
        [[0.5, -1.0], [0.5, 3.0], [0.5, 7.0], [0.5, 8.0], [0.5, 20.0]],
        [[i * 0.1, 3.0 - i * 0.3] for i in range(40)],
    ],
    ids=["x-axis", "diagonal", "vertical", "long"],
)
def test_collinear_points_give_no_exception_and_almost_no_curvature(points):
    segments = Path2D(points=points).find_circle_segments(0, len(points), math.inf)
    assert_tiles(segments, 0, len(points))
    # Either accepted with a huge radius, or cut down to unfitted pieces (NaN rmse).
    assert all(0.0 <= c < 1e-6 for _, _, c in segments)


def random_doubles(seed, n):
    rng = np.random.default_rng(seed)
    return (rng.uniform(-1.0, 1.0, n) * 10.0 ** rng.uniform(-3.0, 6.0, n)).tolist()


# Points exactly on one line: scaling by a power of two is exact, so y = 2x and y = -x/8 hold
# for arbitrary doubles, whose differences do not round exactly.
EXACTLY_COLLINEAR = {
    "x-axis-100": [[float(i), 0.0] for i in range(100)],
    "vertical": [[0.5, -1.0], [0.5, 3.0], [0.5, 7.0], [0.5, 8.0], [0.5, 20.0]],
    "slope-third": [[3.0 * i, float(i)] for i in range(-20, 20)],
    "repeated-pairs": [[0.0, 0.0], [0.0, 0.0], [1.0, 0.0], [1.0, 0.0]],
    "first-repeated": [[2.0, 2.0]] * 5 + [[3.0, 4.0], [4.0, 6.0]],
    "back-and-forth": [[x, 2.0 * x] for x in random_doubles(1, 30)],
    "steep-down": [[x, -x / 8.0] for x in sorted(random_doubles(2, 50))],
    "far-away": [[1e15 + i, 2e15 + 2.0 * i] for i in range(10)],
}


@pytest.mark.parametrize("points", EXACTLY_COLLINEAR.values(), ids=EXACTLY_COLLINEAR.keys())
def test_exactly_collinear_points_fell_apart_into_pieces(points):
    # The circle through them has an infinite radius and its rmse was NaN, so no fit was ever
    # accepted; they fit as a line now, with rmse 0 and curvature 0.0.
    p = Path2D(points=points)
    n = len(points)
    for max_rmse in (0.15, 0.0):
        assert p.find_circle_segments(0, n, max_rmse) == [(0, n, 0.0)]
    assert p.compute_circle_fit_curvature() == [0.0] * n
    # Like any fit, the line is refused by a bound it does not meet.
    for max_rmse in (-1.0, math.nan):
        segments = p.find_circle_segments(0, n, max_rmse)
        assert_tiles(segments, 0, n)
        assert all(end - start <= 2 and c == 0.0 for start, end, c in segments)


# Points not on one line: the first two sets are bent so little that their cross product,
# evaluated in doubles, rounds to exactly zero; the last is one ulp off the diagonal.
OFF_A_LINE = [
    [
        [-0.7466015348994606, -0.9964502755949307],
        [-0.0037920454508963974, -1.577537510604695],
        [-2.014661259459535, -0.004468711494462707],
    ],
    [
        [0.3556609545011846, -0.5904409709324143],
        [1.2376129566771827, -0.20915708871859784],
        [2.824584930853294, 0.4769197428839047],
    ],
    [[0.0, 0.0], [1.0, 1.0], [2.0, math.nextafter(2.0, 3.0)]],
]


@pytest.mark.parametrize("points", OFF_A_LINE, ids=["rounded-1", "rounded-2", "one-ulp"])
def test_points_off_a_line_do_not_fit_as_one(points):
    assert Path2D(points=points).find_circle_segments(0, 3) != [(0, 3, 0.0)]


@pytest.mark.parametrize(
    "points",
    [
        [[1.0, 1.0]] * 3,
        [[2.0, -1.0]] * 7,
        [[0.0, 0.0], [1.0, math.nan], [2.0, 0.0], [3.0, 1.0]],
        [[0.0, 0.0], [1.0, math.inf], [2.0, 0.0]],
        [[0.0, 0.0], [1e200, 0.0], [0.0, -1e200]],
    ],
    ids=["three-equal", "seven-equal", "nan", "inf", "overflow"],
)
def test_fits_of_undefined_circles_are_never_accepted(points):
    # Coincident points and non-finite squares have no circle: such fits are NaN throughout and
    # the range is cut down to unfitted pieces.
    p = Path2D(points=points)
    segments = p.find_circle_segments(0, len(points), math.inf)
    assert_tiles(segments, 0, len(points))
    assert all(end - start <= 2 and c == 0.0 for start, end, c in segments)
    assert p.compute_circle_fit_curvature(math.inf) == [0.0] * len(points)


# --- the decomposition --------------------------------------------------------------------


@pytest.mark.parametrize("points", [[], [[1.0, 1.0]], TWO_POINTS], ids=len)
def test_short_paths_are_one_unfitted_segment(points):
    p = Path2D(points=points)
    n = len(points)
    assert p.find_circle_segments(0, n) == [(0, n, 0.0)]
    assert p.compute_circle_fit_curvature() == [0.0] * n


def test_exact_circle_is_one_segment_and_a_constant_profile():
    points = circle_points(-3.0, 7.0, 4.0, np.linspace(0.0, 5.0, 25))
    p = Path2D(points=points)
    [segment] = p.find_circle_segments(0, 25)
    assert segment[:2] == (0, 25)
    assert segment[2] == pytest.approx(0.25, rel=1e-12)
    assert p.compute_circle_fit_curvature() == pytest.approx([0.25] * 25, rel=1e-12)


def test_result_types():
    p = Path2D(points=circle_points(0.0, 0.0, 2.0, [0.0, 1.0, 2.0, 3.0]))
    [segment] = p.find_circle_segments(0, 4)
    assert type(segment) is tuple
    assert [type(v) for v in segment] == [int, int, float]
    profile = p.compute_circle_fit_curvature()
    assert type(profile) is list
    assert all(type(v) is float for v in profile)


def test_three_points_under_a_negative_bound_split_unevenly():
    p = Path2D(points=circle_points(0.0, 0.0, 1.0, range(8)))
    assert p.find_circle_segments(4, 7, -1.0) == [(4, 5, 0.0), (5, 7, 0.0)]


def test_halves_that_fit_when_the_whole_does_not():
    # Three points on a circle of radius 1, three on one of radius 10: each half fits exactly,
    # the whole (and so the join, which refits it) does not.
    points = circle_points(0.0, 0.0, 1.0, [0.0, 0.5, 1.0]) + circle_points(
        30.0, 0.0, 10.0, [2.0, 2.5, 3.0]
    )
    segments = Path2D(points=points).find_circle_segments(0, 6, 1e-9)
    assert [s[:2] for s in segments] == [(0, 3), (3, 6)]
    assert [s[2] for s in segments] == pytest.approx([1.0, 0.1], rel=1e-9)


def test_join_at_a_cut_merges_the_touching_segments():
    # The whole fails, the halves are cut further, and the pieces that meet at the middle cut
    # lie on one circle: they are joined, nothing else is.
    rng = np.random.default_rng(2)
    points = noisy_multi_arc(rng, 4, noise=0.05)
    x, y = points[:, 0], points[:, 1]
    actual = Path2D(points=points).find_circle_segments(0, len(points), 0.03)
    expected = ref_circle_segments(x, y, 0, len(points), 0.03)
    assert_segments_match(actual, expected)
    assert any(end - start > 3 for start, end, _ in actual)


@pytest.mark.parametrize("max_rmse", [-1.0, -math.inf, math.nan], ids=str)
def test_bound_that_accepts_nothing_leaves_unfitted_pieces(max_rmse):
    p = Path2D(points=circle_points(0.0, 0.0, 3.0, np.linspace(0.0, 3.0, 17)))
    segments = p.find_circle_segments(0, 17, max_rmse)
    assert_tiles(segments, 0, 17)
    assert all(1 <= end - start <= 2 and c == 0.0 for start, end, c in segments)
    assert p.compute_circle_fit_curvature(max_rmse) == [0.0] * 17


def test_infinite_bound_accepts_any_fit_with_a_finite_rmse():
    rng = np.random.default_rng(8)
    points = noisy_multi_arc(rng, 5, noise=0.3)
    p = Path2D(points=points)
    [(start, end, curvature)] = p.find_circle_segments(0, len(points), math.inf)
    assert (start, end) == (0, len(points))
    assert curvature == pytest.approx(1.0 / ref_taubin_fit(points[:, 0], points[:, 1]).radius)


def test_fit_exactly_at_the_bound_is_accepted():
    # The four points of the unit circle give an exact fit: B = C = 0, r = 1, rmse = 0.0.
    p = Path2D(points=CCW_SQUARE)
    assert p.find_circle_segments(0, 4, 0.0) == [(0, 4, 1.0)]
    assert p.find_circle_segments(0, 4, -5e-324) == [(0, 2, 0.0), (2, 4, 0.0)]


def test_mirrored_turns_give_equal_positive_curvatures():
    rng = np.random.default_rng(4)
    points = noisy_multi_arc(rng, 6)
    mirrored = points * [1.0, -1.0]
    profile = Path2D(points=points).compute_circle_fit_curvature()
    mirrored_profile = Path2D(points=mirrored).compute_circle_fit_curvature()
    assert all(c > 0.0 for c in profile)
    assert mirrored_profile == pytest.approx(profile, rel=1e-12)


def test_empty_range_anywhere_inside():
    p = Path2D(points=circle_points(0.0, 0.0, 1.0, range(5)))
    assert p.find_circle_segments(3, 3) == [(3, 3, 0.0)]
    assert p.find_circle_segments(5, 5) == [(5, 5, 0.0)]


def test_default_bound_and_keywords():
    rng = np.random.default_rng(6)
    p = Path2D(points=noisy_multi_arc(rng, 3, noise=0.1))
    n = len(p.x)
    assert p.find_circle_segments(0, n) == p.find_circle_segments(0, n, 0.15)
    assert p.find_circle_segments(end=n, max_rmse=0.15, start=0) == p.find_circle_segments(0, n)
    assert p.compute_circle_fit_curvature() == p.compute_circle_fit_curvature(max_rmse=0.15)
    assert p.find_circle_segments(0, n, 0.15) != p.find_circle_segments(0, n, 0.05)


# --- faults -------------------------------------------------------------------------------

# path length, start, end, exception, message
BAD_RANGES = [
    (5, 5, 2, ValueError, "slice index starts at 5 but ends at 2"),
    (5, 3, 2, ValueError, "slice index starts at 3 but ends at 2"),
    (9, 8, 0, ValueError, "slice index starts at 8 but ends at 0"),
    (5, 2, 9, IndexError, "range end index 9 out of range for slice of length 5"),
    (3, 7, 9, IndexError, "range end index 9 out of range for slice of length 3"),
    (3, 4, 4, IndexError, "range end index 4 out of range for slice of length 3"),
    (0, 0, 1, IndexError, "range end index 1 out of range for slice of length 0"),
]


@pytest.mark.parametrize("n, start, end, exception, message", BAD_RANGES)
def test_ranges_outside_the_path_are_refused(n, start, end, exception, message):
    points = circle_points(0.0, 0.0, 1.0, range(n))
    p = Path2D(points=points)
    with pytest.raises(exception) as info:
        p.find_circle_segments(start, end)
    assert str(info.value) == message
    assert p.points == Path2D(points=points).points


def test_coordinate_lists_of_different_length():
    x = [0.0, 1.0, 2.0, 3.0, 4.0]
    y = [0.0, 1.0, 0.0, 1.0]
    for first, second in ((x, y), (y, x)):
        p = Path2D(x=first, y=second)
        with pytest.raises(ValueError) as info:
            p.compute_circle_fit_curvature()
        assert str(info.value) == f"x and y differ in length: {len(first)} and {len(second)}"
        # Ranges over the points (the shorter list) still decompose.
        assert_tiles(p.find_circle_segments(0, 4, math.inf), 0, 4)
        with pytest.raises(IndexError, match="range end index 5 out of range for slice of len"):
            p.find_circle_segments(0, 5)


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda p: p.find_circle_segments(0, 2.0), TypeError, "argument 'end': "),
        (lambda p: p.find_circle_segments("0", 2), TypeError, "argument 'start': "),
        (lambda p: p.find_circle_segments(0, 3, "a"), TypeError, "argument 'max_rmse': "),
        (lambda p: p.compute_circle_fit_curvature([]), TypeError, "argument 'max_rmse': "),
        (lambda p: p.find_circle_segments(-1, 2), OverflowError, ""),
        (lambda p: p.find_circle_segments(0, 2**64), OverflowError, ""),
        (
            lambda p: p.find_circle_segments(0),
            TypeError,
            "Path2D.find_circle_segments() missing 1 required positional argument: 'end'",
        ),
        (
            lambda p: p.compute_circle_fit_curvature(0.1, 0.2),
            TypeError,
            "Path2D.compute_circle_fit_curvature() takes from 0 to 1 positional arguments but 2"
            " were given",
        ),
    ],
)
def test_argument_errors(three_point_path, call, exception, message):
    with pytest.raises(exception) as info:
        call(three_point_path)
    assert str(info.value).startswith(message)


# --- against the reference ----------------------------------------------------------------


@pytest.mark.parametrize("seed", range(6))
def test_profile_and_segments_match_reference_on_noisy_arcs(seed):
    rng = np.random.default_rng(seed)
    points = noisy_multi_arc(rng, int(rng.integers(2, 8)), noise=float(rng.uniform(0.005, 0.1)))
    x, y = points[:, 0], points[:, 1]
    n = len(points)
    p = Path2D(points=points)
    for max_rmse in (0.01, 0.05, 0.15, 0.5):
        assert p.compute_circle_fit_curvature(max_rmse) == pytest.approx(
            ref_curvature_profile(x, y, max_rmse), rel=1e-9
        )
    for _ in range(5):
        start, end = sorted(int(i) for i in rng.integers(0, n + 1, size=2))
        max_rmse = float(rng.uniform(0.0, 0.2))
        segments = p.find_circle_segments(start, end, max_rmse)
        assert_tiles(segments, start, end)
        assert_segments_match(segments, ref_circle_segments(x, y, start, end, max_rmse))


# --- doc strings --------------------------------------------------------------------------


CIRCLE_DOCS = {
    "compute_circle_fit_curvature": (
        "($self, max_rmse=0.15)",
        [
            "compute_circle_fit_curvature(max_rmse=0.15)",
            "",
            "Computes the curvature by decomposing the path into arc segments.",
            "",
            ":param max_rmse: The maximum RMSE (root mean squared error) that is not exceeded when",
            " " * 20 + "fitting the arc segments",
            "",
            ":type max_rmse: float",
            "",
            ":returns: The curvature of the path",
            ":rtype: list[float]",
        ],
    ),
    "find_circle_segments": (
        "($self, start, end, max_rmse=0.15)",
        [
            "find_circle_segments(start, end, max_rmse=0.15)",
            "",
            "Decomposes the path into its circle segments, such that the maximum",
            "RMSE (root mean squared error) is not exceeded.",
            "",
            ":param start: Index of point to start from",
            ":param end: Index of point to stop with",
            ":param max_rmse: Maximum RMSE",
            "",
            ":type start: int",
            ":type end: int",
            ":type max_rmse: float",
            "",
            ":returns: The list of arc segments",
            ":rtype: list[tuple[int, int, float]]",
        ],
    ),
}


@pytest.mark.parametrize("name", sorted(CIRCLE_DOCS))
def test_doc_strings_and_signatures(name):
    method = getattr(Path2D, name)
    assert (method.__text_signature__, method.__doc__.split("\n")) == CIRCLE_DOCS[name]


def test_methods_come_first_in_member_order():
    names = [name for name in vars(Path2D) if not name.startswith("_")]
    methods = [name for name in names if callable(getattr(Path2D, name))]
    assert methods[:2] == ["compute_circle_fit_curvature", "find_circle_segments"]
