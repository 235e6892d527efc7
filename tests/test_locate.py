"""Locating points on a path (index_from_point, path_length_from_point) and sub_path."""

import math

import numpy as np
import pytest

from common import NAN, STRAIGHT_LINE, FloatOnly, IndexOnly, Reentrant, as_pairs, ref_path_length
from wayform import Path2D

INF = math.inf
LINE3 = [[0.0, 0.0], [1.0, 0.0], [2.0, 0.0]]
UNIT = [[0.0, 0.0], [1.0, 0.0]]
L_SHAPE = [[0.0, 0.0], [1.0, 0.0], [1.0, 1.0]]
# Open square walked clockwise from the top: segments 0 and 2 are horizontal, 1 is vertical.
U_TURN = [[0.0, 2.0], [2.0, 2.0], [2.0, 0.0], [0.0, 0.0]]
CLOSED_SQUARE = [[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0], [0.0, 0.0]]


# --- slow NumPy reference -----------------------------------------------------------------


def within(a, b, eps):
    return abs(a[0] - b[0]) <= eps and abs(a[1] - b[1]) <= eps


def ref_projection(points, q, eps):
    """(index, point, fraction) of the projection, or None."""
    pts = as_pairs(points)
    n = len(pts)
    if n == 0:
        return None
    if within(q, pts[0], eps):
        return 0, tuple(pts[0]), 0.0
    if within(q, pts[-1], eps):
        return n - 1, tuple(pts[-1]), 0.0
    a, d = pts[:-1], pts[1:] - pts[:-1]
    with np.errstate(all="ignore"):
        l2 = d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]
        dot = (q[0] - a[:, 0]) * d[:, 0] + (q[1] - a[:, 1]) * d[:, 1]
        u = dot / l2
        fx = a[:, 0] + d[:, 0] * u
        fy = a[:, 1] + d[:, 1] * u
        dist = np.sqrt((fx - q[0]) ** 2 + (fy - q[1]) ** 2)
        candidates = np.flatnonzero((u >= 0) & (u < 1))
    if candidates.size == 0:
        return None
    k = int(candidates[np.argmin(dist[candidates])])  # argmin: first of equal distances
    return k, (float(fx[k]), float(fy[k])), float(u[k])


def ref_path_length_from_point(points, q, eps, s=None):
    """`s`: the cumulative path length, when the caller has it already."""
    projection = ref_projection(points, q, eps)
    if projection is None:
        return None
    k = projection[0]
    s = ref_path_length(points) if s is None else s
    if k + 1 >= len(points):
        return float(s[k])
    (ax, ay), (bx, by) = (tuple(map(float, points[i])) for i in (k, k + 1))
    dx, dy = bx - ax, by - ay
    l2 = dx * dx + dy * dy
    if l2 == 0.0:
        return float(s[k])
    return float(s[k] + math.sqrt(l2) * (((q[0] - ax) * dx + (q[1] - ay) * dy) / l2))


def ref_sub_path(points, series, start, end, eps):
    """(points, series) of the sub-path, or None."""
    n = len(points)
    if n == 0:
        return None
    s = (0, tuple(points[0]), 0.0) if start is None else ref_projection(points, start, eps)
    e = (n - 1, tuple(points[-1]), 0.0) if end is None else ref_projection(points, end, eps)
    if s is None or e is None or s[0] > e[0] or (s[0] == e[0] and s[2] > e[2]):
        return None

    def value(a, i, u):
        return a[i] if i + 1 >= n else (a[i + 1] - a[i]) * u + a[i]

    out, cut = [], [[] for _ in series]
    if s[0] + 1 < n and not within(s[1], points[s[0] + 1], eps):
        out.append(list(s[1]))
        for c, a in zip(cut, series, strict=True):
            c.append(value(a, s[0], s[2]))
    for i in range(s[0] + 1, e[0] + 1):
        out.append(list(points[i]))
        for c, a in zip(cut, series, strict=True):
            c.append(a[i])
    if not out or not within(e[1], out[-1], eps):
        out.append(list(e[1]))
        for c, a in zip(cut, series, strict=True):
            c.append(value(a, e[0], e[2]))
    return out, cut


def path_with(points, *series):
    p = Path2D(points=points)
    for values in series:
        p.add_associated_values(values)
    return p


def cut_of(path, count):
    """(points, series) of a sub_path result, None kept."""
    if path is None:
        return None
    return path.points, [path.associated_values(h) for h in range(count)]


def same_float(a, b):
    """Bit-equal floats (NaN equal to NaN), or both None."""
    if a is None or b is None:
        return a is b
    return a == b or (math.isnan(a) and math.isnan(b))


# --- index_from_point and path_length_from_point --------------------------------------------

# points, query, epsilon, expected index, expected path length
LOCATE_CASES = [
    pytest.param([], (0.0, 0.0), 0.01, None, None, id="empty"),
    pytest.param([[1.0, 1.0]], (1.005, 0.995), 0.01, 0, 0.0, id="one_point_snap"),
    pytest.param([[1.0, 1.0]], (1.02, 1.0), 0.01, None, None, id="one_point_miss"),
    pytest.param(LINE3, (1.0, 0.5), 0.01, 1, 1.0, id="u_one_goes_to_next_segment"),
    pytest.param(LINE3, (0.5, -0.3), 0.01, 0, 0.5, id="foot_inside"),
    pytest.param(LINE3, (2.5, 0.0), 0.01, None, None, id="beyond_end"),
    pytest.param(LINE3, (-0.5, 0.2), 0.01, None, None, id="before_start"),
    pytest.param(LINE3, (1.995, 0.0), 0.01, 2, 2.0, id="last_point_snap"),
    pytest.param(LINE3, (1.0, 0.0), 0.01, 1, 1.0, id="on_inner_point"),
    pytest.param(UNIT, (-0.005, 0.0), 0.01, 0, -0.005, id="first_snap_signed_behind"),
    pytest.param(UNIT, (0.005, 0.3), 0.5, 0, 0.005, id="first_snap_signed_ahead"),
    pytest.param(UNIT, (1.0, 0.3), 0.01, None, None, id="u_one_on_last_segment"),
    pytest.param(UNIT, (0.995, 0.0), 0.01, 1, 1.0, id="last_snap_whole_length"),
    pytest.param(UNIT, (0.01, 0.01), 0.01, 0, 0.01, id="snap_square_boundary_included"),
    pytest.param(UNIT, (0.01, 0.0100001), 0.01, 0, 0.01, id="snap_square_y_outside"),
    pytest.param(UNIT, (0.0, 0.0), 0.0, 0, 0.0, id="epsilon_zero_exact_point"),
    pytest.param(UNIT, (1.0, 0.0), 0.0, 1, 1.0, id="epsilon_zero_exact_last"),
    pytest.param(UNIT, (0.0, 0.0), -1.0, 0, 0.0, id="negative_epsilon_never_snaps"),
    pytest.param(UNIT, (1.0, 0.0), -1.0, None, None, id="negative_epsilon_last_point"),
    pytest.param(UNIT, (1.0, 0.0), NAN, None, None, id="nan_epsilon_last_point"),
    pytest.param(UNIT, (0.5, 0.0), INF, 0, 0.5, id="infinite_epsilon_snaps_first"),
    pytest.param(L_SHAPE, (1.5, -0.5), 0.01, None, None, id="outer_corner_wedge"),
    pytest.param(L_SHAPE, (0.5, 0.5), 0.01, 0, 0.5, id="inner_corner_tie"),
    pytest.param(U_TURN, (1.0, 1.0), 0.01, 0, 1.0, id="three_way_tie_lowest_wins"),
    pytest.param(U_TURN, (1.0, 0.5), 0.01, 2, 5.0, id="later_strictly_nearer_wins"),
    pytest.param(
        [[0, 0], [1, 0], [1, 1], [3, 1], [3, -3]],
        (1.5, -0.5),
        0.01,
        2,
        2.5,
        id="wedge_takes_far_candidate",
    ),
    pytest.param(CLOSED_SQUARE, (0.005, -0.005), 0.01, 0, 0.005, id="closed_path_first_wins"),
    pytest.param([[0, 0], [1, 0], [1, 0], [2, 0]], (1.0, 0.5), 0.01, 2, 1.0, id="duplicate"),
    pytest.param([[0, 0], [0, 0], [1, 0]], (0.0, 0.0), 0.01, 0, 0.0, id="repeated_first"),
    pytest.param([[0, 0], [0, 0], [1, 0]], (0.005, 0), 0.01, 0, 0.0, id="repeated_first_near"),
    pytest.param(LINE3, (NAN, 0.0), 0.01, None, None, id="nan_query"),
    pytest.param(LINE3, (INF, 0.0), 0.01, None, None, id="infinite_query"),
    pytest.param([[0, 0], [INF, 0], [2, 0]], (1.0, 1.0), 0.01, None, None, id="infinite_point"),
    pytest.param([[0, 0], [NAN, 0], [2, 0], [3, 0]], (2.5, 1), 0.01, 2, NAN, id="nan_point"),
    pytest.param([[0, 0], [1e200, 0]], (0.0, 1.0), 0.01, 0, NAN, id="overflowing_length"),
    # dot = -1e-323 gives u = -0.0, which passes u >= 0: a foot exactly on the start point.
    pytest.param([[0, 0], [2, 0]], (-5e-324, 1.0), 0.01, 0, 0.0, id="u_negative_zero"),
]


@pytest.mark.parametrize("points, query, eps, index, length", LOCATE_CASES)
def test_locate(points, query, eps, index, length):
    p = Path2D(points=points)
    assert p.index_from_point(query, eps) == index
    assert same_float(p.path_length_from_point(query, eps), length)
    # The slow reference agrees (it is checked here against the hand-made table).
    reference = ref_projection(points, query, eps)
    assert (reference and reference[0]) == index
    assert same_float(ref_path_length_from_point(points, query, eps), length)


def test_result_types_and_default_epsilon():
    p = Path2D(points=LINE3)
    assert type(p.index_from_point([0.5, 0.3])) is int
    assert type(p.path_length_from_point([0.5, 0.3])) is float
    # 0.01 is the default: 0.0099 snaps, 0.0101 does not.
    assert p.path_length_from_point((-0.0099, 0.0)) == -0.0099
    assert p.index_from_point((-0.0101, 0.0)) is None
    assert p.index_from_point((2.0099, 0.0)) == 2
    assert p.path_length_from_point(point=(2.0101, 0.0)) is None


def test_last_point_snap_answers_the_cached_total_length():
    points = [[0.0, 0.0], [0.1, 0.2], [0.4, 0.3], [0.7, 0.9]]
    p = Path2D(points=points)
    assert p.path_length_from_point((0.705, 0.895)) == p.length == ref_path_length(points)[-1]


def test_queries_leave_the_path_unchanged():
    p = path_with(STRAIGHT_LINE, [0.0, 1.0, 2.0, 3.0])
    before = repr(p)
    p.index_from_point((0.5, 0.5))
    p.sub_path((0.5, 0.0), (2.5, 0.0))
    assert repr(p) == before
    p.path_length_from_point((0.5, 0.5))  # fills only the path-length cache
    assert p.points == STRAIGHT_LINE and p.associated_values(0) == [0.0, 1.0, 2.0, 3.0]


def random_walk(rng, n, integer):
    if integer:
        # Small integer steps give exact ties, feet exactly on path points and repeated points.
        return np.cumsum(rng.integers(-2, 3, size=(n, 2)), axis=0).astype(float).tolist()
    return np.cumsum(rng.normal(size=(n, 2)), axis=0).tolist()


def random_queries(rng, points, count, integer):
    pts = as_pairs(points)
    near = pts[rng.integers(0, len(pts), count)]
    if integer:
        return (near + rng.integers(-4, 5, size=(count, 2)) * 0.5).tolist()
    return (near + rng.normal(scale=0.7, size=(count, 2))).tolist()


EPSILONS = [0.01, 0.0, 0.5, -1.0, NAN]


@pytest.mark.parametrize("integer", [True, False], ids=["grid", "normal"])
def test_random_queries_match_the_reference(integer):
    rng = np.random.default_rng(20240611 + integer)
    for n in [1, 2, 3, 5, 20, 200]:
        points = random_walk(rng, n, integer)
        p = Path2D(points=points)
        for q in random_queries(rng, points, 40, integer):
            eps = EPSILONS[rng.integers(len(EPSILONS))]
            reference = ref_projection(points, q, eps)
            assert p.index_from_point(q, eps) == (reference and reference[0]), (points, q, eps)
            expected = ref_path_length_from_point(points, q, eps)
            assert same_float(p.path_length_from_point(q, eps), expected), (points, q, eps)


# --- sub_path -------------------------------------------------------------------------------

SERIES = [0.0, 10.0, 20.0, 30.0]

# start, end, epsilon, expected points, expected series (None: no result)
SUB_PATH_CASES = [
    pytest.param(
        (0.5, 1.0),
        (2.5, -1.0),
        0.01,
        [[0.5, 0.0], [1.0, 0.0], [2.0, 0.0], [2.5, 0.0]],
        [5.0, 10.0, 20.0, 25.0],
        id="both_inserted",
    ),
    pytest.param(
        (1.005, 0.3),
        (2.5, 0.0),
        0.01,
        [[1.005, 0.0], [2.0, 0.0], [2.5, 0.0]],
        [(20.0 - 10.0) * (1.005 - 1.0) + 10.0, 20.0, 25.0],
        id="start_inserted_after_point",
    ),
    pytest.param(
        (0.995, 0.3),
        (2.5, 0.0),
        0.01,
        [[1.0, 0.0], [2.0, 0.0], [2.5, 0.0]],
        [10.0, 20.0, 25.0],
        id="start_near_next_point_left_out",
    ),
    pytest.param(
        (1.5, 0.0),
        (2.005, 0.0),
        0.01,
        [[1.5, 0.0], [2.0, 0.0]],
        [15.0, 20.0],
        id="end_near_last_kept_left_out",
    ),
    pytest.param(None, None, 0.01, STRAIGHT_LINE, SERIES, id="whole_path"),
    pytest.param((2.5, 0.0), (0.5, 0.0), 0.01, None, None, id="start_after_end"),
    pytest.param((1.7, 0.0), (1.2, 0.0), 0.01, None, None, id="same_segment_reversed"),
    pytest.param((1.5, 0.0), (1.5, 0.0), 0.01, [[1.5, 0.0]], [15.0], id="equal_projections"),
    pytest.param(
        (1.25, 0.5), (1.75, -0.5), 0.01, [[1.25, 0.0], [1.75, 0.0]], [12.5, 17.5], id="same_segment"
    ),
    pytest.param(
        (1.25, 0.0), (1.255, 0.0), 0.01, [[1.25, 0.0]], [12.5], id="same_segment_end_near_start"
    ),
    pytest.param((-1.0, 0.0), None, 0.01, None, None, id="start_outside"),
    pytest.param(None, (4.0, 0.0), 0.01, None, None, id="end_outside"),
    pytest.param((3.0, 0.0), None, 0.01, [[3.0, 0.0]], [30.0], id="both_on_last_point"),
    pytest.param((0.0, 0.0), (0.0, 0.0), 0.01, [[0.0, 0.0]], [0.0], id="both_on_first_point"),
    pytest.param(None, (1.0, 0.0), 0.01, [[0.0, 0.0], [1.0, 0.0]], [0.0, 10.0], id="to_point"),
    # Nothing is within a negative or NaN epsilon, so the end is appended after the last
    # kept point, which is the same point.
    pytest.param(
        None,
        None,
        -1.0,
        STRAIGHT_LINE + [[3.0, 0.0]],
        SERIES + [30.0],
        id="whole_path_negative_epsilon",
    ),
    pytest.param(
        None, None, NAN, STRAIGHT_LINE + [[3.0, 0.0]], SERIES + [30.0], id="whole_path_nan_epsilon"
    ),
    pytest.param(
        (0.995, 0.3),
        (2.5, 0.0),
        NAN,
        [[0.995, 0.0], [1.0, 0.0], [2.0, 0.0], [2.5, 0.0]],
        [(10.0 - 0.0) * 0.995 + 0.0, 10.0, 20.0, 25.0],
        id="nan_epsilon_inserts_near_points",
    ),
    pytest.param(
        (0.5, 0.0),
        (2.0, 0.0),
        0.01,
        [[0.5, 0.0], [1.0, 0.0], [2.0, 0.0]],
        [5.0, 10.0, 20.0],
        id="end_exactly_on_inner_point",
    ),
]


@pytest.mark.parametrize("start, end, eps, points, series", SUB_PATH_CASES)
def test_sub_path(start, end, eps, points, series):
    p = path_with(STRAIGHT_LINE, SERIES)
    result = p.sub_path(start, end, eps)
    expected = None if points is None else (points, [series])
    assert cut_of(result, 1) == expected
    assert ref_sub_path(STRAIGHT_LINE, [SERIES], start, end, eps) == expected


@pytest.mark.parametrize(
    "points, expected",
    [
        pytest.param([], None, id="empty"),
        pytest.param([[7.0, 7.0]], [[7.0, 7.0]], id="one_point"),
        pytest.param([[0.0, 0.0], [0.005, 0.0], [1.0, 0.0]], [[0.005, 0.0], [1.0, 0.0]], id="p1"),
        pytest.param(CLOSED_SQUARE, CLOSED_SQUARE, id="closed_path_is_whole"),
        pytest.param([[0, 0], [0, 0], [1, 0]], [[0.0, 0.0], [1.0, 0.0]], id="repeated_first"),
    ],
)
def test_sub_path_without_arguments(points, expected):
    p = path_with(points, [7.0 + i for i in range(len(points))])
    result = p.sub_path()
    if expected is None:
        assert result is None
        return
    assert result.points == expected
    assert result.x == [q[0] for q in expected] and result.y == [q[1] for q in expected]
    assert result.associated_values(0) == [
        7.0 + len(points) - len(expected) + i for i in range(len(expected))
    ]
    assert p.sub_path(None, None).points == expected


def test_closed_path_with_explicit_end_at_its_start_has_no_result():
    # An explicit end at the shared first and last point snaps to the first point.
    p = Path2D(points=CLOSED_SQUARE)
    assert p.sub_path(start=(0.5, -0.1), end=(0.0, 0.0)) is None
    assert p.sub_path(start=(0.5, -0.1)).points == [[0.5, 0.0]] + CLOSED_SQUARE[1:]


def test_sub_path_carries_every_series_and_is_a_new_path():
    p = path_with(STRAIGHT_LINE, SERIES, [1.0, -1.0, 4.0, 0.5], [0.0, 0.0, 0.0, 0.0])
    result = p.sub_path((0.25, 0.0), (2.75, 0.0))
    assert type(result) is Path2D and result is not p
    assert result.points == [[0.25, 0.0], [1.0, 0.0], [2.0, 0.0], [2.75, 0.0]]
    assert result.associated_values(0) == [2.5, 10.0, 20.0, 27.5]
    assert result.associated_values(1) == [0.5, -1.0, 4.0, 1.375]
    assert result.associated_values(2) == [0.0] * 4
    assert result.associated_values(3) is None
    assert result.path_length_per_point == [0.0, 0.75, 1.75, 2.5]
    # The result is independent: adding a series to it does not touch the receiver.
    assert result.add_associated_values([0.0] * 4) == 3
    assert p.associated_values(3) is None


def test_sub_path_without_series():
    result = Path2D(points=L_SHAPE).sub_path((0.5, 0.2), (1.2, 0.5))
    assert result.points == [[0.5, 0.0], [1.0, 0.0], [1.0, 0.5]]
    assert result.associated_values(0) is None


@pytest.mark.parametrize("integer", [True, False], ids=["grid", "normal"])
def test_random_sub_paths_match_the_reference(integer):
    rng = np.random.default_rng(77 + integer)
    for n in [1, 2, 3, 6, 30]:
        points = random_walk(rng, n, integer)
        series = [rng.normal(size=n).tolist(), rng.normal(size=n).tolist()]
        p = path_with(points, *series)
        queries = random_queries(rng, points, 60, integer) + [None] * 12
        for _ in range(60):
            start, end = (queries[i] for i in rng.integers(len(queries), size=2))
            eps = EPSILONS[rng.integers(len(EPSILONS))]
            expected = ref_sub_path(points, series, start, end, eps)
            assert cut_of(p.sub_path(start, end, eps), 2) == expected, (points, start, end, eps)


# --- long paths, searched through the segment index ----------------------------------------
#
# From a few hundred segments on, a query searches a hierarchy of boxes over runs of segments
# instead of scanning every segment. The answers must stay bit-identical to the scan's, which the
# reference computes: ties, boundaries of the candidate rule and rounding near box edges
# included.


def assert_locates_like_the_reference(points, queries, eps=0.01):
    p = Path2D(points=points)
    array, s = as_pairs(points), ref_path_length(points)
    for q in queries:
        reference = ref_projection(array, q, eps)
        assert p.index_from_point(q, eps) == (reference and reference[0]), q
        expected = ref_path_length_from_point(array, q, eps, s)
        assert same_float(p.path_length_from_point(q, eps), expected), q
    return p


# kind of walk, scale and offset applied to the points and queries alike
@pytest.mark.parametrize(
    "integer, scale, offset",
    [
        pytest.param(True, 1.0, 0.0, id="grid"),
        pytest.param(False, 1.0, 0.0, id="normal"),
        # Far from the origin the feet round by more than the steps' own rounding.
        pytest.param(False, 0.01, 5.0e6, id="normal_far_from_origin"),
        # Squares underflow to 0: every candidate ties at distance 0.
        pytest.param(True, 2.0**-560, 0.0, id="grid_squares_underflow"),
        # Squares overflow: infinite lengths and distances.
        pytest.param(True, 2.0**508, 0.0, id="grid_squares_overflow"),
    ],
)
def test_long_random_paths_match_the_reference(integer, scale, offset):
    rng = np.random.default_rng(4401 + integer)
    unit = random_walk(rng, 3000, integer)
    points = (as_pairs(unit) * scale + offset).tolist()
    queries = (as_pairs(random_queries(rng, unit, 300, integer)) * scale + offset).tolist()
    p = assert_locates_like_the_reference(points, queries)
    for start, end in zip(queries[:40:2], queries[1:40:2], strict=True):
        expected = ref_sub_path(points, [], start, end, 0.01)
        assert cut_of(p.sub_path(start, end), 0) == expected, (start, end)


def meander(rows, width):
    """Rows of unit steps joined by unit steps up, two units apart: every corner is a right
    angle and every foot falls on grid values."""
    points = []
    for row in range(rows):
        xs = range(width + 1) if row % 2 == 0 else range(width, -1, -1)
        points += [[float(x), 2.0 * row] for x in xs]
        if row + 1 < rows:
            points.append([points[-1][0], 2.0 * row + 1.0])
    return points


def test_queries_on_vertices_and_perpendicular_boundaries():
    points = meander(rows=12, width=40)
    assert_locates_like_the_reference(points, points)
    p = Path2D(points=points)
    # A point exactly on an inner path point k lies at u = 1 on segment k - 1, which is no
    # candidate, and at u = 0 on segment k, which wins at distance 0.
    for k in range(1, len(points) - 1):
        assert p.index_from_point(points[k]) == k
    # Beside a path point, perpendicular to a straight run: u = 1 before it and u = 0 after it.
    offsets = [(0.0, 0.5), (0.0, -0.5), (0.5, 0.0), (-0.5, 0.0), (0.0, 1.0), (1.0, 0.0)]
    beside = [[x + dx, y + dy] for x, y in points[::3] for dx, dy in offsets]
    assert_locates_like_the_reference(points, beside)


def test_equal_distances_far_apart_in_the_path_go_to_the_lowest_segment():
    # Out along y = 0 and back along y = 2: the query (k + 0.5, 1) is exactly 1 from a segment
    # of each leg. Steep excursions on the way back give the boxes of the returning segments a
    # gap of 0, so the search meets the later segment first.
    width = 400
    points = [[float(x), 0.0] for x in range(width + 1)]
    for x in range(width, -1, -1):
        points.append([float(x), 2.0])
        if x % 7 == 0:
            points += [[x + 3.0, -38.0], [float(x), 2.0]]
    queries = [[k + 0.5, 1.0] for k in range(width)]
    p = assert_locates_like_the_reference(points, queries)
    for k in range(width):
        # Away from the excursions, which pass close to (x, 1) for every seventh x.
        if min(k % 7, 7 - k % 7) >= 2:
            assert p.index_from_point(queries[k]) == k


def staircase(steps):
    """Up one, right one, repeated: every other corner is convex, seen from below right."""
    points = [[0.0, 0.0]]
    for i in range(steps):
        points += [[float(i), i + 1.0], [i + 1.0, i + 1.0]]
    return points


def test_wedge_far_and_non_finite_queries_on_a_long_path():
    points = staircase(300)
    # In the outer wedge of each convex corner (i, i + 1): beyond both segments that meet there.
    wedges = [[i - 0.25, i + 1.25] for i in range(0, 300, 3)]
    # Outside the extent in every direction, near and very far.
    far = [
        [150.0 + r * math.cos(a), 150.0 + r * math.sin(a)]
        for r in (400.0, 1e9)
        for a in np.linspace(0.0, 2.0 * math.pi, 16, endpoint=False)
    ]
    p = assert_locates_like_the_reference(points, wedges + far)
    assert p.index_from_point(wedges[10]) is not None  # wedges take a far candidate here
    for q in [[NAN, 3.0], [3.0, NAN], [INF, 3.0], [3.0, -INF], [INF, INF]]:
        assert p.index_from_point(q) is None
        assert p.path_length_from_point(q) is None
        assert p.sub_path(q, None) is None


def test_long_paths_with_repeated_and_non_finite_points():
    rng = np.random.default_rng(9071)
    walk = random_walk(rng, 2500, integer=False)
    points = []
    for i, q in enumerate(walk):
        points.append(q)
        if i % 5 == 0:
            points.append(list(q))  # a zero-length segment
    for i in rng.integers(0, len(points), 60):
        points[i] = [[NAN, 0.0], [INF, 1.0], [-INF, NAN], [2.0, INF]][i % 4]
    # A run of non-finite points longer than any leaf: a box with no finite point.
    points[1000:1100] = [[NAN, NAN]] * 100
    queries = random_queries(rng, walk, 300, integer=False)
    queries += [q for q in walk[::97]]  # exactly on path points
    assert_locates_like_the_reference(points, queries)


def closed_loop(rng, n):
    """A noisy circle whose last point repeats its first."""
    angles = np.sort(rng.uniform(0.0, 2.0 * math.pi, n - 1))
    radii = 50.0 + rng.normal(scale=3.0, size=n - 1)
    points = np.column_stack([radii * np.cos(angles), radii * np.sin(angles)]).tolist()
    return points + [points[0]]


def test_laps_of_a_closed_loop_answer_like_one_lap():
    # One lap of 100 segments is scanned; two, four and eight laps are searched through the
    # index. Every later lap repeats the first segment by segment, so each of its candidates ties
    # with the same segment of the first lap and loses: all answer alike, whichever way the
    # search runs.
    rng = np.random.default_rng(5150)
    lap = closed_loop(rng, 101)
    queries = (as_pairs(lap[:-1]) * rng.uniform(0.8, 1.2, size=(100, 1))).tolist()
    queries += rng.uniform(-70.0, 70.0, size=(100, 2)).tolist()
    one = assert_locates_like_the_reference(lap, queries)
    for laps in (2, 4, 8):
        many = Path2D(points=lap + lap[1:] * (laps - 1))
        for q in queries:
            assert many.index_from_point(q) == one.index_from_point(q), (laps, q)
            assert same_float(many.path_length_from_point(q), one.path_length_from_point(q))
        for start, end in zip(queries[:60:2], queries[1:60:2], strict=True):
            assert cut_of(many.sub_path(start, end), 0) == cut_of(one.sub_path(start, end), 0)


# --- arguments, doc strings -----------------------------------------------------------------


def raises_exactly(exc_type, message, call):
    with pytest.raises(exc_type) as info:
        call()
    assert type(info.value) is exc_type
    assert str(info.value) == message
    return info.value


P = Path2D(points=LINE3)

BINDING_ERRORS = [
    pytest.param(
        lambda: P.index_from_point(),
        "Path2D.index_from_point() missing 1 required positional argument: 'point'",
        id="index_missing",
    ),
    pytest.param(
        lambda: P.index_from_point(epsilon=0.1),
        "Path2D.index_from_point() missing 1 required positional argument: 'point'",
        id="index_missing_with_keyword",
    ),
    pytest.param(
        lambda: P.index_from_point((0, 0), 0.1, 3),
        "Path2D.index_from_point() takes from 1 to 2 positional arguments but 3 were given",
        id="index_too_many",
    ),
    pytest.param(
        lambda: P.path_length_from_point((0, 0), point=(1, 1)),
        "Path2D.path_length_from_point() got multiple values for argument 'point'",
        id="length_multiple",
    ),
    pytest.param(
        lambda: P.path_length_from_point((0, 0), eps=0.1),
        "Path2D.path_length_from_point() got an unexpected keyword argument 'eps'",
        id="length_unexpected",
    ),
    pytest.param(
        lambda: P.sub_path(None, None, 0.1, 4),
        "Path2D.sub_path() takes from 0 to 3 positional arguments but 4 were given",
        id="sub_path_too_many",
    ),
    pytest.param(
        lambda: P.sub_path(None, start=(0, 0)),
        "Path2D.sub_path() got multiple values for argument 'start'",
        id="sub_path_none_counts_as_given",
    ),
    pytest.param(
        lambda: P.sub_path(begin=(0, 0)),
        "Path2D.sub_path() got an unexpected keyword argument 'begin'",
        id="sub_path_unexpected",
    ),
]


@pytest.mark.parametrize("call, message", BINDING_ERRORS)
def test_binding_errors(call, message):
    raises_exactly(TypeError, message, call)


POINT_ARGUMENTS = [
    pytest.param(lambda v: P.index_from_point(v), "point", id="index"),
    pytest.param(lambda v: P.path_length_from_point(point=v), "point", id="length"),
    pytest.param(lambda v: P.sub_path(v), "start", id="start"),
    pytest.param(lambda v: P.sub_path(end=v), "end", id="end"),
]


@pytest.mark.parametrize("call, argument", POINT_ARGUMENTS)
@pytest.mark.parametrize("bad, type_name", [(5, "int"), (1.5, "float"), ({0, 1}, "set")])
def test_point_that_is_no_sequence(call, argument, bad, type_name):
    error = raises_exactly(
        TypeError,
        f"argument '{argument}': '{type_name}' object cannot be converted to 'Sequence'",
        lambda: call(bad),
    )
    assert error.__cause__ is None


@pytest.mark.parametrize("call, argument", POINT_ARGUMENTS)
@pytest.mark.parametrize("bad, got", [((1.0,), 1), ([1, 2, 3], 3), ("abc", 3), ([], 0)])
def test_point_of_wrong_length(call, argument, bad, got):
    raises_exactly(ValueError, f"expected a sequence of length 2 (got {got})", lambda: call(bad))


@pytest.mark.parametrize("call, argument", POINT_ARGUMENTS)
@pytest.mark.parametrize("bad", ["ab", (0.0, None), [object(), 1.0]])
def test_point_element_that_is_no_number(call, argument, bad):
    with pytest.raises(TypeError, match=rf"^argument '{argument}': ") as info:
        call(bad)
    assert type(info.value) is TypeError


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda eps: P.index_from_point((0, 0), eps), id="index"),
        pytest.param(lambda eps: P.path_length_from_point((0, 0), epsilon=eps), id="length"),
        pytest.param(lambda eps: P.sub_path(epsilon=eps), id="sub_path"),
    ],
)
def test_epsilon_conversion(call):
    for bad in [None, "0.1", [0.1]]:
        with pytest.raises(TypeError, match=r"^argument 'epsilon': ") as info:
            call(bad)
        assert type(info.value) is TypeError
    with pytest.raises(OverflowError) as info:
        call(10**400)
    assert not str(info.value).startswith("argument")
    # Numbers of every kind are accepted.
    for good in [1, True, np.float32(0.5), FloatOnly(0.25), IndexOnly(2)]:
        call(good)


@pytest.mark.parametrize(
    "point",
    [
        (0.5, 0.3),
        [0.5, 0.3],
        np.array([0.5, 0.3]),
        np.array([0.5, 0.3], dtype=np.float32).astype(np.float64),
        (FloatOnly(0.5), np.float64(0.3)),
        [IndexOnly(0), 1],
        range(2),
    ],
    ids=["tuple", "list", "array", "array64", "objects", "index_only", "range"],
)
def test_point_forms_are_accepted(point):
    x, y = (float(v) for v in point)
    assert P.index_from_point(point) == ref_projection(LINE3, (x, y), 0.01)[0]
    assert P.path_length_from_point(point) == ref_path_length_from_point(LINE3, (x, y), 0.01)
    assert P.sub_path(point, (1.5, 0)).points == ref_sub_path(LINE3, [], (x, y), (1.5, 0), 0.01)[0]
    assert P.sub_path(end=point).points == ref_sub_path(LINE3, [], None, (x, y), 0.01)[0]


def test_sub_path_arguments_are_converted_in_order():
    raises_exactly(
        TypeError,
        "argument 'start': 'int' object cannot be converted to 'Sequence'",
        lambda: P.sub_path(epsilon=None, end=3, start=4),
    )
    with pytest.raises(TypeError, match=r"^argument 'end': "):
        P.sub_path(epsilon=None, end=3)


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda p, eps: p.index_from_point((0.5, 0.0), eps), id="index"),
        pytest.param(lambda p, eps: p.path_length_from_point((0.5, 0.0), eps), id="length"),
        pytest.param(lambda p, eps: p.sub_path((0.5, 0.0), None, eps), id="sub_path"),
    ],
)
def test_change_during_conversion_is_refused(call):
    p = path_with(LINE3, [1.0, 2.0, 3.0])
    eps = Reentrant(lambda: p.add_associated_values([4.0, 5.0, 6.0]), 0.01)
    raises_exactly(RuntimeError, "Already borrowed", lambda: call(p, eps))
    assert p.associated_values(1) is None
    assert p.add_associated_values([4.0, 5.0, 6.0]) == 1  # the borrow was released
    # Reading during conversion is allowed (shared borrows nest).
    eps = Reentrant(lambda: p.points, 0.01)
    assert call(p, eps) is not None


DOCS = {
    "index_from_point": (
        "($self, point, epsilon=0.01)",
        [
            "index_from_point(point, epsilon=0.01)",
            "",
            "Returns the index of the nearest point on the path in front of the given point.",
            "If the point outside the path, None is returned",
            "",
            ":param point: Point of interest",
            ":param epsilon: The distance within two points are considered equal",
            "",
            ":type point: list[float]",
            ":type epsilon: float",
            "",
            ":returns: The index of the nearest point",
            ":rtype: Option[int]",
        ],
    ),
    "path_length_from_point": (
        "($self, point, epsilon=0.01)",
        [
            "path_length_from_point(point, epsilon=0.01)",
            "",
            "Returns the path length from the first point to the given point.",
            "If the point outside the path, None is returned",
            "",
            ":param point: Point of interest",
            ":param epsilon: The distance within two points are considered equal",
            "",
            ":type point: list[float]",
            ":type epsilon: float",
            "",
            ":returns: The path length",
            ":rtype: Option[int]",
        ],
    ),
    "sub_path": (
        "($self, start=None, end=None, epsilon=0.01)",
        [
            "sub_path(start=None, end=None, epsilon=0.01)",
            "",
            "Returns the sub path from start to end.",
            "If start is None, the path begins at the beginning.",
            "The same holds for end.",
            "The new path is not necessarily equidistant.",
            "",
            ":param start: Beginning of the sub path",
            ":param end: End of the sub path",
            ":param epsilon: The distance within two points are considered equal",
            "",
            ":type start: list[float]",
            ":type end: list[float]",
            ":type epsilon: float",
            "",
            ":returns: The sub path",
            ":rtype: Path2D",
        ],
    ),
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docs(name):
    signature, lines = DOCS[name]
    method = getattr(Path2D, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == "\n".join(lines)
