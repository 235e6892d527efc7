"""Path2D.resampled_path: sample positions, key-spline interpolation and associated values."""

import bisect
import hashlib
import json
import math
import pathlib
import random
import struct

import numpy as np
import pytest

from common import EMPTY, NAN, ONE_POINT, RIGHT_ANGLE, ref_path_length
from wayform import InterpolationMethod, Path2D, ResamplingMethod

LINEAR = InterpolationMethod.Linear
CUBIC = InterpolationMethod.Cubic
by_number = ResamplingMethod.ByNumberPoints
by_distance = ResamplingMethod.BySamplingDistance
INF = math.inf


def straight(length):
    return Path2D(points=[[0.0, 0.0], [length, 0.0]])


# --- slow reference: the positions and the key spline, evaluated as documented ---------


def ref_linspace(start, count, end):
    if count == 1:
        return [end]
    step = (end - start) / (float(count) - 1.0)
    return [start] + [start + i * step for i in range(1, count - 1)] + [end]


def ref_positions(length, method, epsilon):
    if isinstance(method, ResamplingMethod.ByNumberPoints):
        return ref_linspace(0.0, method.number_points, length)
    d = method.sampling_distance
    q = float(np.floor(length / d))
    end = d * q
    positions = ref_linspace(0.0, int(q) + 1, end)
    if not method.drop_last and abs(end - length) > epsilon:
        positions.append(length)
    return positions


def ref_keys(s, w):
    """Parameters and values of the keys: the path's, one before and two after them."""

    def after(previous, wanted):  # end keys stay apart where the offset vanishes in rounding
        return wanted if wanted > previous else math.nextafter(previous, INF)

    first_end = after(s[-1], s[-1] + 0.01)
    t = [-1.0, *s, first_end, after(first_end, s[-1] + 0.02)]
    return t, [w[0], *w, w[-1], w[-1]]


def ref_sample(t, w, position, interpolation):
    """The value at `position`, or None where the spline has none."""
    i = bisect.bisect_right(t, position) - 1  # the last key at or before the position
    k = len(t)
    if i < 0 or i == k - 1:
        return None
    tb, tc, wb, wc = t[i], t[i + 1], w[i], w[i + 1]
    u = (position - tb) / (tc - tb)
    if interpolation == LINEAR:
        return (1.0 - u) * wb + u * wc
    if i == 0 or i >= k - 2:
        return None
    ta, td, wa, wd = t[i - 1], t[i + 2], w[i - 1], w[i + 2]
    m_b = (tc - tb) * ((wc - wa) / (tc - ta))
    m_c = (tc - tb) * ((wd - wb) / (td - tb))
    u2 = u * u
    u3 = u * u2
    two_u3 = u2 * (u + u)
    two_u2 = (u + u) * u
    three_u2 = u * (3.0 * u)
    h00 = (two_u3 - three_u2) + 1.0
    h10 = (u3 - two_u2) + u
    h01 = three_u2 - two_u3
    h11 = u3 - u2
    return ((h10 * m_b + h00 * wb) + h01 * wc) + h11 * m_c


def ref_resample(points, series, method, interpolation, epsilon):
    """Resampled points and series of a path of at least 2 points."""
    s = ref_path_length(points).tolist()
    positions = ref_positions(s[-1], method, epsilon)

    def resample(values):
        t, w = ref_keys(s, [float(v) for v in values])
        # Positions start at 0: one without a value lies past the end and takes the last value.
        sampled = (ref_sample(t, w, p, interpolation) for p in positions)
        return [w[-1] if value is None else value for value in sampled]

    xs = resample([p[0] for p in points])
    ys = resample([p[1] for p in points])
    return [[x, y] for x, y in zip(xs, ys, strict=True)], [resample(v) for v in series]


def random_path(rng):
    """A random walk with a repeated point now and then, and 0 to 2 value series."""
    n = int(rng.integers(2, 30))
    points = np.cumsum(rng.normal(0.0, 1.0, size=(n, 2)), axis=0).tolist()
    if rng.random() < 0.3:
        j = int(rng.integers(0, n))
        points.insert(j, list(points[j]))
    series = [rng.normal(0.0, 5.0, size=len(points)).tolist() for _ in range(rng.integers(0, 3))]
    return points, series


def random_method(rng, length):
    if rng.random() < 0.5:
        return by_number(int(rng.integers(1, 60)))
    return by_distance(float(rng.uniform(0.02, 1.2) * length), bool(rng.random() < 0.5))


def build(points, series):
    path = Path2D(points=points)
    for values in series:
        path.add_associated_values(values)
    return path


# --- positions ------------------------------------------------------------------------

# path length, method, positions (read back as the x of a straight path)
POSITION_CASES = [
    pytest.param(10.0, by_distance(3.0, False), [0, 3, 6, 9, 10], id="end_appended"),
    pytest.param(10.0, by_distance(3.0, True), [0, 3, 6, 9], id="end_dropped"),
    pytest.param(9.005, by_distance(3.0, False), [0, 3, 6, 9], id="last_within_epsilon"),
    pytest.param(9.0, by_distance(3.0, False), [0, 3, 6, 9], id="last_on_end"),
    pytest.param(0.3, by_distance(0.1, False), [0, 0.1, 0.2, 0.3], id="floor_below_three"),
    pytest.param(2.0, by_distance(5.0, False), [0, 2], id="distance_beyond_end"),
    pytest.param(2.0, by_distance(5.0, True), [0], id="distance_beyond_end_dropped"),
    pytest.param(2.0, by_distance(INF, False), [0, 2], id="infinite_distance"),
    pytest.param(2.0, by_distance(INF, True), [0], id="infinite_distance_dropped"),
    pytest.param(0.005, by_distance(1.0, False), [0], id="length_within_epsilon"),
    pytest.param(0.005, by_distance(INF, False), [0], id="infinite_distance_short_path"),
    pytest.param(2.0, by_number(1), [2], id="one_point_is_the_end"),
    pytest.param(2.0, by_number(2), [0, 2], id="two_points"),
    pytest.param(2.0, by_number(5), [0, 0.5, 1, 1.5, 2], id="five_points"),
]


@pytest.mark.parametrize("length, method, expected", POSITION_CASES)
def test_sample_positions(length, method, expected):
    result = straight(length).resampled_path(method, LINEAR)
    assert result.x == pytest.approx(expected, rel=1e-12, abs=1e-12)
    assert result.y == [0.0] * len(expected)
    assert result.points == [[x, y] for x, y in zip(result.x, result.y, strict=True)]


@pytest.mark.parametrize("length, method, expected", POSITION_CASES)
def test_cubic_samples_at_the_same_positions(length, method, expected):
    # On a straight path the cubic curve runs along the line but not at the speed of the arc
    # length (the extra keys bend it near the ends); the ends are kept exactly.
    result = straight(length).resampled_path(method, CUBIC)
    assert len(result.points) == len(expected)
    assert result.y == [0.0] * len(expected)
    assert result.x[0] == expected[0]
    if expected[-1] == length:
        assert result.x[-1] == length


def test_epsilon_decides_whether_the_end_is_appended():
    path = straight(9.005)
    assert len(path.resampled_path(by_distance(3.0, False), LINEAR, 0.001).points) == 5
    assert len(path.resampled_path(by_distance(3.0, False), LINEAR, epsilon=0.006).points) == 4


@pytest.mark.parametrize(
    "method, count", [(by_number(4), 4), (by_distance(1.0, False), 1), (by_distance(INF, False), 1)]
)
@pytest.mark.parametrize("interpolation", [LINEAR, CUBIC], ids=["linear", "cubic"])
def test_path_of_zero_length(method, count, interpolation):
    path = Path2D(points=[[2.0, 3.0]] * 3)
    path.add_associated_values([1.0, 2.0, 3.0])
    result = path.resampled_path(method, interpolation)
    assert result.points == [[2.0, 3.0]] * count
    # Of equal parameters, the last key starts the interval: the last point's value.
    assert result.associated_values(0) == [3.0] * count


# --- documented examples --------------------------------------------------------------


def test_right_angle_by_number_of_points_with_values():
    path = Path2D(points=RIGHT_ANGLE)
    handle = path.add_associated_values([0.0, 10.0, 20.0])
    result = path.resampled_path(by_number(5))
    assert result.points == [[0.0, 0.0], [0.5, 0.0], [1.0, 0.0], [1.0, 0.5], [1.0, 1.0]]
    assert result.associated_values(handle) == [0.0, 5.0, 10.0, 15.0, 20.0]
    assert result.associated_values(handle + 1) is None


@pytest.mark.parametrize(
    "drop_last, expected",
    [(False, [[0, 0], [0.8, 0], [1, 0.6], [1, 1]]), (True, [[0, 0], [0.8, 0], [1, 0.6]])],
)
def test_right_angle_by_sampling_distance(drop_last, expected):
    result = Path2D(points=RIGHT_ANGLE).resampled_path(by_distance(0.8, drop_last))
    assert np.allclose(result.points_np, expected, rtol=0, atol=1e-12)


def test_cubic_example():
    path = Path2D(points=[[0.0, 0.0], [1.0, 1.0], [2.0, 0.0]])
    assert path.resampled_path(by_number(3), CUBIC).points == path.points
    five = path.resampled_path(by_number(5), CUBIC).points
    assert five[0] == [0.0, 0.0]
    assert five[2] == [1.0, 1.0]
    assert five[4] == [2.0, 0.0]
    assert five[1] == pytest.approx([0.448, 0.573], abs=5e-4)
    assert five[3] == pytest.approx([1.501, 0.624], abs=5e-4)
    # The extra keys differ at the two ends, so the halves are not mirror images.
    assert five[1][1] != five[3][1]


@pytest.mark.parametrize("interpolation", [LINEAR, CUBIC], ids=["linear", "cubic"])
def test_repeated_points_start_the_interval_at_the_last_of_them(interpolation):
    path = Path2D(points=[[0.0, 0.0], [0.0, 0.0], [1.0, 0.0]])
    path.add_associated_values([5.0, 7.0, 9.0])
    result = path.resampled_path(by_number(3), interpolation)
    values = result.associated_values(0)
    assert values[0] == 7.0
    assert values[2] == 9.0
    assert all(math.isfinite(v) for v in values + result.x)
    if interpolation == LINEAR:
        assert values[1] == 8.0


def test_cubic_start_tangent_depends_on_the_size_of_the_first_segment():
    # The key at -1.0 is an absolute parameter: scaling a path changes the shape of its curve.
    small = Path2D(points=[[0.0, 0.0], [0.1, 0.1], [0.2, 0.0]])
    large = Path2D(points=[[0.0, 0.0], [10.0, 10.0], [20.0, 0.0]])
    small_y = np.array(small.resampled_path(by_number(9), CUBIC).y) * 100.0
    large_y = np.array(large.resampled_path(by_number(9), CUBIC).y)
    assert np.max(np.abs(small_y - large_y)) > 0.1


# --- exact agreement with the reference -----------------------------------------------


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("interpolation", [LINEAR, CUBIC], ids=["linear", "cubic"])
def test_matches_reference_bit_for_bit(seed, interpolation):
    rng = np.random.default_rng(seed)
    for _ in range(8):
        points, series = random_path(rng)
        path = build(points, series)
        method = random_method(rng, path.length)
        epsilon = float(rng.choice([0.0, 0.01, 0.5]))
        result = path.resampled_path(method, interpolation, epsilon)
        expected_points, expected_series = ref_resample(
            points, series, method, interpolation, epsilon
        )
        assert result.points == expected_points
        assert result.x == [p[0] for p in expected_points]
        for handle, values in enumerate(expected_series):
            assert result.associated_values(handle) == values
        assert result.associated_values(len(series)) is None


@pytest.mark.parametrize("count", [1, 2, 3, 7, 40, 499, 1500])
@pytest.mark.parametrize("interpolation", [LINEAR, CUBIC], ids=["linear", "cubic"])
def test_sparse_and_dense_sampling_of_a_long_path_match_reference(count, interpolation):
    # Few samples over many points skip long runs of keys between positions; many samples
    # fall several to an interval.
    rng = np.random.default_rng(7)
    points = np.cumsum(rng.normal(0.0, 1.0, size=(500, 2)), axis=0).tolist()
    points[100:103] = [points[100]] * 3  # equal parameters inside a run that is skipped
    series = [rng.normal(size=500).tolist()]
    method = by_number(count)
    result = build(points, series).resampled_path(method, interpolation)
    expected_points, expected_series = ref_resample(points, series, method, interpolation, 0.01)
    assert result.points == expected_points
    assert result.associated_values(0) == expected_series[0]


@pytest.mark.parametrize("seed", range(4))
def test_cubic_agrees_with_scipy_hermite_spline(seed):
    from scipy.interpolate import CubicHermiteSpline

    rng = np.random.default_rng(100 + seed)
    points = np.cumsum(rng.uniform(0.1, 1.0, size=(40, 2)), axis=0)
    path = Path2D(points=points)
    result = path.resampled_path(by_number(301), CUBIC)
    s = ref_path_length(points)
    t = np.concatenate(([-1.0], s, [s[-1] + 0.01, s[-1] + 0.02]))
    for axis, sampled in ((0, result.x_np), (1, result.y_np)):
        w = np.concatenate(([points[0, axis]], points[:, axis], [points[-1, axis]] * 2))
        slopes = np.zeros_like(w)  # Catmull-Rom tangents; the outer two are never used
        slopes[1:-1] = (w[2:] - w[:-2]) / (t[2:] - t[:-2])
        expected = CubicHermiteSpline(t, w, slopes)(np.linspace(0.0, s[-1], 301))
        assert np.allclose(sampled, expected, rtol=0, atol=1e-12 * max(1.0, np.abs(w).max()))


# --- bits kept from one build to the next ----------------------------------------------

DIGESTS = pathlib.Path(__file__).parent / "data" / "resampling_digests.json"


def digest_case(seed):
    """A seeded path of ordinary length (1e-3 to 1e6) and a method; Python's own generator,
    whose stream is fixed across versions, makes the input."""
    rng = random.Random(seed)
    scale = 10.0 ** rng.uniform(-3.0, 6.0)
    points = [[0.0, 0.0]]
    for _ in range(rng.randint(1, 40)):
        x, y = points[-1]
        points.append([x + rng.gauss(0.0, scale), y + rng.gauss(0.0, scale)])
    if rng.random() < 0.3:
        j = rng.randrange(len(points))
        points.insert(j, list(points[j]))
    series = [[rng.gauss(0.0, 5.0) for _ in points] for _ in range(rng.randint(0, 2))]
    path = build(points, series)
    if rng.random() < 0.5:
        method = by_number(rng.randint(1, 80))
    else:
        method = by_distance(path.length * rng.uniform(0.01, 1.2), rng.random() < 0.5)
    return path, len(series), method, rng.choice([0.0, 0.01, 0.5])


def resampling_digests():
    """Per case and interpolation, a digest of the bits of every resampled point and value."""
    digests = {}
    for seed in range(64):
        path, series_count, method, epsilon = digest_case(seed)
        for name, interpolation in (("linear", LINEAR), ("cubic", CUBIC)):
            result = path.resampled_path(method, interpolation, epsilon)
            values = result.x + result.y
            for handle in range(series_count):
                values += result.associated_values(handle)
            packed = struct.pack(f"<{len(values)}d", *values)
            digests[f"{seed}-{name}"] = hashlib.sha256(packed).hexdigest()[:16]
    return digests


def test_ordinary_resampling_keeps_its_bits():
    # Digests of results recorded before the mend of positions past the last key: it must not
    # change a bit of any result whose positions all lie on the curves.
    assert resampling_digests() == json.loads(DIGESTS.read_text())


# --- what travels with the path and what stays ----------------------------------------


@pytest.mark.parametrize("points", [EMPTY, ONE_POINT], ids=["empty", "one_point"])
@pytest.mark.parametrize(
    "method", [by_number(0), by_number(5), by_distance(NAN, False), by_distance(-1.0, True)]
)
def test_short_paths_are_copied_whatever_the_method(points, method):
    path = Path2D(points=points)
    path.add_associated_values([4.0] * len(points))
    result = path.resampled_path(method, CUBIC)
    assert result is not path
    assert result.points == path.points
    assert result.associated_values(0) == path.associated_values(0)


def test_coordinates_beyond_the_points_are_not_keys():
    # From unequal coordinate lists the x list is longer than the point list; the curve runs
    # through the points only.
    from_lists = Path2D(x=[0.0, 1.0, 2.0, 100.0], y=[0.0, 1.0, 0.0])
    from_points = Path2D(points=[[0.0, 0.0], [1.0, 1.0], [2.0, 0.0]])
    for interpolation in (LINEAR, CUBIC):
        expected = from_points.resampled_path(by_number(7), interpolation).points
        assert from_lists.resampled_path(by_number(7), interpolation).points == expected


def test_receiver_is_unchanged(three_point_path):
    path = three_point_path
    path.add_associated_values([1.0, 2.0, 3.0])
    lengths = path.path_length_per_point
    result = path.resampled_path(by_distance(0.3, False), CUBIC)
    assert path.points == RIGHT_ANGLE
    assert path.path_length_per_point == lengths
    assert path.associated_values(0) == [1.0, 2.0, 3.0]
    assert path.associated_values(1) is None
    assert len(result.associated_values(0)) == len(result.points)


@pytest.mark.parametrize("length", [2.0**46, 2.0**47, 2.0**48, 1e17])
@pytest.mark.parametrize("interpolation", [LINEAR, CUBIC], ids=["linear", "cubic"])
def test_ends_are_kept_on_very_long_paths(length, interpolation):
    # From about 2^47 on, length + 0.01 rounds back to the length; the end keys still lie
    # beyond it, so the last point keeps its value instead of falling to (0, 0).
    path = Path2D(points=[[0.0, 1.0], [length / 2, 1.0], [length, 1.0]])
    path.add_associated_values([1.0, 2.0, 3.0])
    result = path.resampled_path(by_number(5), interpolation)
    assert result.points[0] == [0.0, 1.0]
    assert result.points[-1] == [length, 1.0]
    assert result.y == [1.0] * 5
    assert result.associated_values(0)[-1] == 3.0
    expected_points, expected_series = ref_resample(
        path.points, [[1.0, 2.0, 3.0]], by_number(5), interpolation, 0.01
    )
    assert result.points == expected_points
    assert result.associated_values(0) == expected_series[0]


@pytest.mark.parametrize("interpolation", [LINEAR, CUBIC], ids=["linear", "cubic"])
def test_cubic_resampling_fabricated_last_point(interpolation):
    # floor(L/d)·d rounds just past the last key the cubic curve can use: the sample took
    # (0, 0) and the value 0.0 instead of the end of the path.
    length = 47611862303407.0
    distance = 173134044739.66183  # length / 275, one ulp up
    path = Path2D(points=[[0.0, 0.0], [length, 0.0]])
    path.add_associated_values([1.0, 2.0])
    result = path.resampled_path(by_distance(distance, True), interpolation)
    assert len(result.points) == 276
    assert result.points[-1] == [length, 0.0]
    assert result.associated_values(0)[-1] == 2.0


@pytest.mark.parametrize("interpolation", [LINEAR, CUBIC], ids=["linear", "cubic"])
def test_samples_past_the_end_of_long_paths_take_the_last_point(interpolation):
    # Lengths from 5e13 on, distances an ulp above length / k: the last multiple often rounds
    # beyond the end keys, which lie within an ulp or two of the length there.
    rng = random.Random(16)
    past_the_end = 0
    for _ in range(200):
        length = rng.uniform(5e13, 1e17)
        points = [[0.0, 0.0], [length / 2, length / 3], [length / 2, length / 3 + length / 2]]
        series = [[1.0, -4.0, 2.0]]
        path = build(points, series)
        distance = math.nextafter(path.length / rng.randint(2, 400), INF)
        method = by_distance(distance, rng.random() < 0.5)
        past_the_end += math.floor(path.length / distance) * distance > path.length
        result = path.resampled_path(method, interpolation)
        expected_points, expected_series = ref_resample(points, series, method, interpolation, 0.01)
        assert result.points == expected_points
        assert result.associated_values(0) == expected_series[0]
    assert past_the_end > 0  # the seed reaches the case this guards


def test_result_derives_its_own_quantities():
    result = straight(3.0).resampled_path(by_number(4))
    assert result.path_length_per_point == [0.0, 1.0, 2.0, 3.0]
    assert result.length == 3.0


# --- refused arguments ----------------------------------------------------------------

REFUSALS = [
    pytest.param(RIGHT_ANGLE, by_number(0), "number_points must be at least 1, got 0", id="zero"),
    pytest.param(
        RIGHT_ANGLE, by_distance(0.0, False), "sampling_distance must be positive, got 0.0", id="d0"
    ),
    pytest.param(
        RIGHT_ANGLE,
        by_distance(-0.0, True),
        "sampling_distance must be positive, got -0.0",
        id="-0",
    ),
    pytest.param(
        RIGHT_ANGLE,
        by_distance(-1.0, True),
        "sampling_distance must be positive, got -1.0",
        id="neg",
    ),
    pytest.param(
        RIGHT_ANGLE,
        by_distance(-INF, True),
        "sampling_distance must be positive, got -inf",
        id="-inf",
    ),
    pytest.param(
        RIGHT_ANGLE,
        by_distance(NAN, False),
        "sampling_distance must be positive, got NaN",
        id="nan",
    ),
    pytest.param(
        [[0.0, 0.0], [NAN, 1.0], [2.0, 2.0]],
        by_number(3),
        "The path length is NaN; only a path of finite length can be resampled",
        id="nan_coordinate",
    ),
    pytest.param(
        [[0.0, 0.0], [INF, 0.0]],
        by_distance(1.0, False),
        "The path length is inf; only a path of finite length can be resampled",
        id="infinite_coordinate",
    ),
    pytest.param(
        [[0.0, 0.0], [1e308, 0.0], [-1e308, 0.0]],
        by_number(3),
        "The path length is inf; only a path of finite length can be resampled",
        id="length_overflows",
    ),
]


@pytest.mark.parametrize("points, method, message", REFUSALS)
@pytest.mark.parametrize("interpolation", [LINEAR, CUBIC], ids=["linear", "cubic"])
def test_refused_values(points, method, message, interpolation):
    path = Path2D(points=points)
    path.add_associated_values([1.0] * len(points))
    before = path.points_np
    with pytest.raises(ValueError) as info:
        path.resampled_path(method, interpolation)
    assert type(info.value) is ValueError
    assert str(info.value) == message
    assert np.array_equal(path.points_np, before, equal_nan=True)
    assert path.associated_values(0) == [1.0] * len(points)


@pytest.mark.parametrize(
    "method",
    [
        by_number(2**64 - 1),
        by_number(10**15),
        by_distance(1e-300, True),
        by_distance(5e-324, False),
    ],
    ids=["max_count", "huge_count", "tiny_distance", "smallest_distance"],
)
def test_impossible_sample_counts_raise_memory_error(method):
    path = Path2D(points=RIGHT_ANGLE)
    with pytest.raises(MemoryError, match="memory cannot hold them"):
        path.resampled_path(method)
    assert path.resampled_path(by_number(2)).points == [[0.0, 0.0], [1.0, 1.0]]


# --- binding --------------------------------------------------------------------------


def test_defaults_and_keywords():
    path = Path2D(points=RIGHT_ANGLE)
    method = by_distance(0.75, False)
    expected = path.resampled_path(method, LINEAR, 0.01).points
    assert path.resampled_path(method).points == expected
    assert path.resampled_path(resampling_method=method).points == expected
    assert path.resampled_path(method, epsilon=0.01, resampling_type=LINEAR).points == expected
    assert path.resampled_path(ResamplingMethod.by_sampling_distance(0.75, False)).points == (
        expected
    )


@pytest.mark.parametrize(
    "call, exc_type, message",
    [
        (
            lambda p: p.resampled_path(),
            TypeError,
            "Path2D.resampled_path() missing 1 required positional argument: 'resampling_method'",
        ),
        (
            lambda p: p.resampled_path(5),
            TypeError,
            "argument 'resampling_method': 'int' object cannot be converted to 'ResamplingMethod'",
        ),
        (
            lambda p: p.resampled_path(by_number(3), 1),
            TypeError,
            "argument 'resampling_type': 'int' object cannot be converted to 'InterpolationMethod'",
        ),
        (
            lambda p: p.resampled_path(by_number(3), None),
            TypeError,
            "argument 'resampling_type': 'NoneType' object cannot be converted to "
            "'InterpolationMethod'",
        ),
    ],
)
def test_argument_errors(call, exc_type, message):
    with pytest.raises(exc_type) as info:
        call(Path2D(points=RIGHT_ANGLE))
    assert type(info.value) is exc_type
    assert str(info.value) == message


def test_epsilon_must_convert_to_float():
    with pytest.raises(TypeError, match="^argument 'epsilon': "):
        Path2D(points=RIGHT_ANGLE).resampled_path(by_number(3), LINEAR, "0.01")


def test_doc_string_and_text_signature():
    method = Path2D.resampled_path
    assert (
        method.__text_signature__ == "($self, resampling_method, resampling_type=..., epsilon=0.01)"
    )
    assert method.__doc__ == "\n".join(
        [
            "resampled_path(resampling_method, resampling_type=InterpolationMethod.Linear, "
            "epsilon=0.01)",
            "",
            "Resamples the path equidistantly using the given interpolation method.",
            "",
            ":param number_points: Number of points of the resampled path",
            ":param resampling_type: Method of interpolation",
            ":param epsilon: The distance within two points are considered equal",
            "",
            ":type number_points: int",
            ":type resampling_type: ResamplingType",
            ":type epsilon: float",
            "",
            ":returns: Resampled path",
            ":rtype: Path2D",
        ]
    )
