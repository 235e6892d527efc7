"""Elastic-band smoothing: smoothed_path_elastic_band under both bound variants.

The reference solves the quadratic program in its full form (all 2N coordinates, the ends fixed
by equality rows, the bounds as stated, normal offsets as extra variables) with an independent
interior-point solver at tight tolerances. Optimality of our points is also checked directly:
strict convexity makes the Karush-Kuhn-Tucker conditions, evaluated here with NumPy, a proof.
"""

import math
import runpy
from pathlib import Path

import clarabel
import numpy as np
import pytest
import scipy.sparse as sparse

from common import ONE_POINT, STRAIGHT_LINE, TWO_POINTS
from wayform import ElasticBandMethod, Path2D

SQ = ElasticBandMethod.SquareBounds
OB = ElasticBandMethod.OrthogonalBounds
BOTH = pytest.mark.parametrize("method", [SQ, OB], ids=["square", "orthogonal"])
REFERENCE_TOLERANCE = 1e-10


def smooth(points, d, method=OB):
    return Path2D(points).smoothed_path_elastic_band(d, method)


def objective(points):
    p = np.asarray(points, dtype=float)
    dd = p[2:] - 2.0 * p[1:-1] + p[:-2]
    return float((dd**2).sum())


def reference(points, d, method):
    """Solves the stated problem over (x, y[, t]) with Clarabel; returns the points."""
    p = np.asarray(points, dtype=float)
    n = len(p)
    square = method == SQ
    n_offsets = 0 if square else n - 2
    columns = 2 * n + n_offsets
    second = sparse.diags([1.0, -2.0, 1.0], [0, 1, 2], shape=(n - 2, n))
    block = 2.0 * (second.T @ second)
    hessian = sparse.block_diag([block, block, sparse.csc_matrix((n_offsets, n_offsets))])
    rows, b = [], []
    for column, value in ((0, p[0, 0]), (n, p[0, 1]), (n - 1, p[-1, 0]), (2 * n - 1, p[-1, 1])):
        rows.append({column: 1.0})
        b.append(value)
    theta = Path2D(points).orientation
    if not square:
        for i in range(1, n - 1):
            t = 2 * n + i - 1
            rows.append({i: 1.0, t: -d * math.sin(theta[i])})
            b.append(p[i, 0])
            rows.append({n + i: 1.0, t: d * math.cos(theta[i])})
            b.append(p[i, 1])
    n_equalities = len(rows)
    for i in range(1, n - 1):
        if square:
            for column, value in ((i, p[i, 0]), (n + i, p[i, 1])):
                rows += [{column: 1.0}, {column: -1.0}]
                b += [value + d, d - value]
        else:
            rows += [{2 * n + i - 1: 1.0}, {2 * n + i - 1: -1.0}]
            b += [1.0, 1.0]
    entries = [(k, j, v) for k, row in enumerate(rows) for j, v in row.items()]
    k, j, v = zip(*entries, strict=True)
    constraints = sparse.csc_matrix((v, (k, j)), shape=(len(rows), columns))
    settings = clarabel.DefaultSettings()
    settings.verbose = False
    settings.max_iter = 1000
    settings.tol_gap_abs = settings.tol_gap_rel = settings.tol_feas = REFERENCE_TOLERANCE
    cones = [clarabel.ZeroConeT(n_equalities), clarabel.NonnegativeConeT(len(rows) - n_equalities)]
    solver = clarabel.DefaultSolver(
        sparse.triu(hessian).tocsc(), np.zeros(columns), constraints, np.array(b), cones, settings
    )
    solution = solver.solve()
    assert solution.status == clarabel.SolverStatus.Solved
    z = np.array(solution.x)
    return np.column_stack([z[:n], z[n : 2 * n]])


def assert_optimal(points, result, d, method, unit=1.0):
    """Feasible to 1e-9·unit, and the KKT conditions of the problem hold at `result`.

    `unit` is the length that the tolerances are relative to: 1 for paths of a few units, the
    path's extent for paths far larger or smaller.
    """
    p = np.asarray(points, dtype=float)
    q = np.asarray(result, dtype=float)
    assert len(q) == len(p)
    np.testing.assert_array_equal(q[[0, -1]], p[[0, -1]])
    dd = q[2:] - 2.0 * q[1:-1] + q[:-2]
    gradient = np.zeros_like(q)  # ∂F/∂(x_i, y_i) = 2·Dᵀ(D·q)
    gradient[:-2] += 2.0 * dd
    gradient[1:-1] -= 4.0 * dd
    gradient[2:] += 2.0 * dd
    gradient = gradient[1:-1]
    delta = q[1:-1] - p[1:-1]
    scale = max(unit, np.abs(gradient).max())
    tolerance = 1e-7 * scale
    slack = 1e-9 * unit
    if method == SQ:
        assert np.abs(delta).max() <= d + slack
        # Per coordinate: free values have zero gradient, bound ones push outwards.
        on_bound = np.abs(delta) >= d - slack
        np.testing.assert_array_less(np.abs(gradient[~on_bound]), tolerance)
        assert (np.sign(delta[on_bound]) * gradient[on_bound] <= tolerance).all()
    else:
        theta = np.asarray(Path2D(points).orientation[1:-1])
        normal = np.column_stack([np.sin(theta), -np.cos(theta)])
        along = (delta * normal).sum(axis=1)
        across = delta[:, 0] * normal[:, 1] - delta[:, 1] * normal[:, 0]
        np.testing.assert_array_less(np.abs(across), slack)
        assert np.abs(along).max() <= abs(d) + slack
        slope = (gradient * normal).sum(axis=1)  # ∂F/∂w for the offset w along the normal
        on_bound = np.abs(along) >= abs(d) - slack
        np.testing.assert_array_less(np.abs(slope[~on_bound]), tolerance)
        assert (np.sign(along[on_bound]) * slope[on_bound] <= tolerance).all()


def extent(points):
    """The larger side of the points' bounding box."""
    p = np.asarray(points, dtype=float)
    return float((p.max(axis=0) - p.min(axis=0)).max())


def random_path(rng, n, spacing=1.0, offset=(0.0, 0.0)):
    steps = rng.normal(scale=spacing, size=(n, 2))
    return (np.cumsum(steps, axis=0) + offset).tolist()


# ---- agreement with the full problem ----------------------------------------------------------


# Path sizes, each with the tolerance to which the reference pins our points: short paths are
# well conditioned, longer ones (None) are held to the reference's objective alone.
FULL_PROBLEM_SIZES = [
    (3, 1e-7),
    (4, 1e-7),
    (7, 1e-7),
    (20, 1e-7),
    (100, None),
    (500, None),
    (2000, None),
]


@BOTH
@pytest.mark.parametrize(
    ("n", "points_atol"), FULL_PROBLEM_SIZES, ids=[str(n) for n, _ in FULL_PROBLEM_SIZES]
)
@pytest.mark.parametrize("d", [0.05, 0.3, 2.0])
def test_matches_full_problem(method, n, points_atol, d):
    rng = np.random.default_rng(1000 * n + int(100 * d) + int(method))
    points = random_path(rng, n)
    result = smooth(points, d, method)
    assert_optimal(points, result.points, d, method)
    expected = reference(points, d, method)
    # Both objectives from the points, evaluated alike (the solver's own value is rounded
    # differently).
    reference_objective = objective(expected)
    assert objective(result.points) <= reference_objective + REFERENCE_TOLERANCE * max(
        1.0, reference_objective
    )
    if points_atol is not None:
        np.testing.assert_allclose(result.points, expected, rtol=0, atol=points_atol)


@BOTH
def test_far_from_origin_keeps_the_digits(method):
    # Map-projected coordinates: working in displacements loses nothing to the offset.
    rng = np.random.default_rng(7)
    local = random_path(rng, 300)
    shifted = (np.asarray(local) + [5e5, 5.5e6]).tolist()
    near = np.asarray(smooth(local, 0.3, method).points)
    far = np.asarray(smooth(shifted, 0.3, method).points) - [5e5, 5.5e6]
    np.testing.assert_allclose(far, near, rtol=0, atol=1e-8)
    assert_optimal(shifted, smooth(shifted, 0.3, method).points, 0.3, method)


@BOTH
def test_long_path_is_exact(method):
    # Long free runs: the loose stop alone would leave points off by units here.
    rng = np.random.default_rng(11)
    points = random_path(rng, 20000, spacing=0.1)
    assert_optimal(points, smooth(points, 0.05, method).points, 0.05, method)


# Paths long enough to be solved window by window before the whole is pivoted: the families of
# the benchmark, each with spacing about 1.
def noisy_line(rng, n):
    return np.column_stack([np.arange(n), 0.5 * np.arange(n)]) / math.hypot(1, 0.5) + rng.normal(
        scale=0.1, size=(n, 2)
    )


def track(rng, n):
    """Noisy fixes every 10 along a winding curve, joined by straight runs of points 1 apart."""
    heading = np.cumsum(rng.uniform(-0.1, 0.1, size=n // 10 + 1))
    fixes = np.cumsum(10.0 * np.column_stack([np.cos(heading), np.sin(heading)]), axis=0)
    fixes += rng.normal(size=fixes.shape)
    t = np.arange(n) / 10.0
    return np.column_stack([np.interp(t, np.arange(len(fixes)), fixes[:, k]) for k in (0, 1)])


def repeated_points(rng, n):
    return np.repeat(np.asarray(random_path(rng, n)), rng.integers(1, 5, size=n), axis=0)[:n]


def walk_then_line(rng, n):
    """A noisy walk, then a noisy line from where it ends: at small deviations the windows of the
    first half have most values on a bound, those of the second long free runs, and one window
    holds both."""
    walk = np.asarray(random_path(rng, n // 2))
    return np.concatenate([walk, walk[-1] + noisy_line(rng, n - n // 2)])


LONG_FAMILIES = {
    "walk": lambda rng, n: np.asarray(random_path(rng, n)),
    "line": noisy_line,
    "track": track,
    "repeats": repeated_points,
    "walk then line": walk_then_line,
}


@BOTH
@pytest.mark.parametrize("family", LONG_FAMILIES)
# At 0.05 most values sit on a bound and the blocks between them are short. At 0.3 the noisy
# line's windows hold a sixth of their values on a bound, between short free runs: their
# guesses at the decision tolerance are handed over as they are. At 10 the noisy line's
# minimisers without bounds lie inside the box: x and y side by side take them before any
# window. The windows of the walk then line's second half guess no bound active, and the
# whole's first round solves their free run.
@pytest.mark.parametrize("d", [0.05, 0.3, 10.0])
def test_paths_longer_than_a_window_are_exact(method, family, d):
    points = LONG_FAMILIES[family](np.random.default_rng(5), 40000)
    result = smooth(points, d, method)
    assert result is not None
    assert_optimal(points, result.points, d, method)


def assert_family_exact(family, n, factor, seed, method):
    """The family's path of n points, with a deviation of `factor` times its mean spacing."""
    points = LONG_FAMILIES[family](np.random.default_rng(seed), n)
    d = factor * float(np.hypot(*np.diff(points, axis=0).T).mean())
    result = smooth(points, d, method)
    assert result is not None
    assert_optimal(points, result.points, d, method)


# The interior-point method appends its records uninitialised: a field read before it is
# written would take whatever the memory held before, here NaNs and then other values freed just
# before each call. A noisy line at three times its spacing runs windows that only estimate and
# windows that iterate; the walk at 0.3 times iterates everywhere.
@pytest.mark.parametrize(("family", "factor"), [("line", 3.0), ("walk", 0.3)])
def test_calls_agree_to_the_bit_whatever_memory_held_before(family, factor):
    points = LONG_FAMILIES[family](np.random.default_rng(5), 40000)
    d = factor * float(np.hypot(*np.diff(points, axis=0).T).mean())
    results = []
    for fill in (np.nan, -1e300, 0.0):
        np.full(4_000_000, fill).sum()  # freed again before the call
        result = smooth(points, d, OB)
        assert result is not None
        results.append(result.points_np)
    for other in results[1:]:
        np.testing.assert_array_equal(other, results[0])
    assert_optimal(points, results[0], d, OB)


# A single problem's windows decided within three iterations guess nearly every bound active
# from the iterate (repeated points at a hundredth of their spacing and half that): they hand
# their guess over looking ahead, as a problem solved whole does, and pivoting on the whole
# starts from it.
@pytest.mark.parametrize("factor", [0.005, 0.01])
def test_windows_decided_early_guess_looking_ahead_and_are_exact(factor):
    assert_family_exact("repeats", 40000, factor, 5, OB)


# A round of pivoting whose first exchange lies far into a long block that begins where the
# round before solved resumes that solve's factorisation just before the exchange: a walk at
# three times its spacing (one exchange), a walk then line at three times (x and y, two rounds
# in a row resumed) and a noisy line at 0.3 times.
@pytest.mark.parametrize(
    ("family", "factor", "seed", "method"),
    [("walk", 3.0, 5, OB), ("walk then line", 3.0, 0, SQ), ("line", 0.3, 5, SQ)],
)
def test_rounds_resuming_the_last_factorisation_are_exact(family, factor, seed, method):
    assert_family_exact(family, 40000, factor, seed, method)


# x and y whose first round of pivoting would exchange several values in blocks that span most
# of the path go on with the active-set search from that round's solve: a noisy line at 0.3
# times its spacing (where pivoting's exchanges overshot and it stalled after six rounds) and a
# walk at ten times, both before x and y guessed from ahead of their iterate; since, a walk at
# its spacing (4 exchanges) and a walk then line at 0.35 times (hundreds).
@pytest.mark.parametrize(
    "family, n, factor, seed",
    [
        ("line", 10000, 0.3, 12345),
        ("walk", 1000, 10.0, 12345),
        ("walk", 3000, 1.0, 2),
        ("walk then line", 10000, 0.35, 0),
    ],
)
def test_search_from_the_first_round_of_long_blocks_is_exact(family, n, factor, seed):
    assert_family_exact(family, n, factor, seed, SQ)


def benchmark_input(family, n, seed):
    """The elastic-band benchmark's input of that family, and its mean spacing."""
    inputs = runpy.run_path(Path(__file__).parents[1] / "benchmarks" / "_elastic_band_inputs.py")
    return inputs["make_input"](family, n, seed)


# After the windows of x and y, pivoting on the whole hands over to the search after its first
# round where many of its exchanges lie next to a long free run, though no block holds most of
# the path: the benchmark's GPS-like track of 10^5 points at ten times its spacing (seed 3),
# whose first round exchanges 230 values next to a free run of 37,098.
def test_search_after_many_exchanges_next_to_a_long_run_is_exact():
    points, spacing = benchmark_input("gps", 100_000, 3)
    result = smooth(points, 10.0 * spacing, SQ)
    assert result is not None
    assert_optimal(points, result.points_np, 10.0 * spacing, SQ)


# x and y side by side, solved whole, take the guess of a lane whose bounds are densely active
# without running it on to the tighter gap, except beside the other lane while that one still
# iterates: x a noisy walk, y a noisy line. At 0.1 both are dense, and the walk's lane goes on
# until the line's is decided; at 0.3 only the walk's is, and it goes on beside the line's run.
@pytest.mark.parametrize("n", [1000, 5000])
@pytest.mark.parametrize("d", [0.1, 0.3])
def test_x_and_y_guessed_where_the_other_lane_stops_are_exact(n, d):
    rng = np.random.default_rng(5)
    x = np.cumsum(rng.normal(size=n))
    y = 0.5 * np.arange(n) + rng.normal(scale=0.1, size=n)
    points = np.column_stack([x, y])
    result = smooth(points, d, SQ)
    assert result is not None
    assert_optimal(points, result.points, d, SQ)


# The search's steps along one free run that spans the path, each stopped by a bound, take the
# run's next minimiser from the factor of its last exact solve, updated for the values fixed
# since, and solve it exactly again once a step stops at no bound. Noisy lines at a third of
# their spacing, with one such step (1 000 points), up to eight in a row, the most before the
# factor is solved anew (10 000 points), and more than eight (20 000 points, 22 steps so), all
# before x and y guessed from ahead of their iterate; since, a walk then line of 10 000 points
# at 0.35 times its spacing (27 minimisers updated so).
@pytest.mark.parametrize(
    "family, n, factor, seed",
    [
        ("line", 1000, 0.3, 5),
        ("line", 10000, 0.35, 4),
        ("line", 20000, 0.35, 6),
        ("walk then line", 10000, 0.35, 4),
    ],
)
def test_search_with_updated_minimisers_is_exact(family, n, factor, seed):
    assert_family_exact(family, n, factor, seed, SQ)


# Pivoting that stalls after its first round, its count of exchanges no longer falling where a
# few exchanges go on along a winding track at small deviations, leaves the active-set search to
# go on from where it stopped: the free values beyond their bound are fixed there first. (Where
# the count rises from many, the exchanges overshoot and the search starts from the guess, as
# on the same track of 40 000 points at 0.05 above.)
@pytest.mark.parametrize("n, factor", [(2000, 0.01), (5000, 0.01)])
def test_search_after_pivoting_stalls_is_exact(n, factor):
    points = track(np.random.default_rng(5), n)
    d = factor * float(np.hypot(*np.diff(points, axis=0).T).mean())
    result = smooth(points, d, OB)
    assert result is not None
    assert_optimal(points, result.points, d, OB)


# ---- one problem on both lanes ------------------------------------------------------------------

# From 8 unknowns (interior points) on, OrthogonalBounds runs the first half of its problem in
# one SIMD lane and the second half, from the far end backwards, in the other. The halves meet
# between unknowns m - 1 and m, m = ⌈n/2⌉; an odd n leaves a dummy at the far end of the second
# lane. Sizes on both sides of the switch, odd and even.
FOLDED_UNKNOWNS = [6, 7, 8, 9, 10, 11, 128, 129]


def seam_points(n_points):
    """Indices of the two points whose normal offsets meet at the fold."""
    m = (n_points - 2 + 1) // 2
    return m, m + 1  # unknown j is point j + 1


def spike_at_seam(n_points):
    """A straight line but for a zigzag of unit height over the points around the fold."""
    points = np.column_stack([np.arange(n_points, dtype=float), np.zeros(n_points)])
    first, second = seam_points(n_points)
    for i in range(first - 2, second + 3):
        points[i, 1] = (-1.0) ** i
    return points, 0.1


def smooth_across_seam(n_points):
    """A noisy straight line far inside wide bounds: one free run over the whole, fold included."""
    rng = np.random.default_rng(n_points)
    points = np.column_stack([np.arange(n_points, dtype=float), np.zeros(n_points)])
    return points + rng.normal(scale=0.1, size=points.shape), 3.0


def normal_offsets(points, result):
    theta = np.asarray(Path2D(points.tolist()).orientation)
    delta = np.asarray(result.points) - points
    return delta[:, 0] * np.sin(theta) - delta[:, 1] * np.cos(theta)


@pytest.mark.parametrize("unknowns", FOLDED_UNKNOWNS)
@pytest.mark.parametrize(
    ("shape", "on_bound_at_seam"),
    [(spike_at_seam, True), (smooth_across_seam, False)],
    ids=["bounds-at-seam", "free-run-across-seam"],
)
def test_problem_split_across_lanes_is_exact(unknowns, shape, on_bound_at_seam):
    points, d = shape(unknowns + 2)
    result = smooth(points.tolist(), d)
    assert_optimal(points, result.points, d, OB)
    reference_objective = objective(reference(points, d, OB))
    assert objective(result.points) <= reference_objective + REFERENCE_TOLERANCE * max(
        1.0, reference_objective
    )
    # The case is what it claims to be at the two unknowns beside the fold.
    beside = np.abs(normal_offsets(points, result)[list(seam_points(len(points)))])
    if on_bound_at_seam:
        np.testing.assert_allclose(beside, d, rtol=1e-12)
    else:
        assert (beside < 0.9 * d).all()


# ---- exact solves split at their middle ---------------------------------------------------------

# Polishing solves a run of at least 64 free values in two halves reduced side by side, the
# first from its start and the second from its end, which meet in a small system of the four
# values around the middle. Runs either side of the switch, odd and even, free across the middle
# (all values free) or with bounds active around it (and longer, so that the free values left
# still number 64 or more), for both variants (one row and two rows per unknown).
SPLIT_CASES = [
    *[(smooth_across_seam, unknowns) for unknowns in (63, 64, 65, 66, 301)],
    *[(spike_at_seam, unknowns) for unknowns in (80, 81, 301)],
]


@BOTH
@pytest.mark.parametrize(
    ("shape", "unknowns"),
    SPLIT_CASES,
    ids=[f"{shape.__name__}-{unknowns}" for shape, unknowns in SPLIT_CASES],
)
def test_exact_solve_split_at_its_middle_is_exact(method, shape, unknowns):
    points, d = shape(unknowns + 2)
    result = smooth(points.tolist(), d, method)
    assert_optimal(points, result.points, d, method)
    reference_objective = objective(reference(points, d, method))
    assert objective(result.points) <= reference_objective + REFERENCE_TOLERANCE * max(
        1.0, reference_objective
    )


# ---- scale invariance ---------------------------------------------------------------------------

# Map projections (UTM-like offsets) and unit changes by 10^±6: neither may change whether a
# result comes back nor its accuracy relative to the path's extent.
TRANSFORMS = pytest.mark.parametrize(
    ("factor", "offset"),
    [(1.0, (5e5, 5e6)), (1e6, (0.0, 0.0)), (1e-6, (0.0, 0.0)), (1e6, (5e5, 5e6))],
    ids=["utm", "times-1e6", "times-1e-6", "times-1e6-utm"],
)


# Path size, deviation, what the result is compared with in the original units, and the absolute
# part of the tolerance (1e-9 of the path's extent is added to it): the reference pins the points
# of short paths; longer ones are compared with our own answer, which the full-problem test
# checks.
SCALE_CASES = [
    (7, 0.3, "reference", 1e-7),
    (20, 2.0, "reference", 1e-7),
    (300, 0.05, "own", 0.0),
    (300, 3.0, "own", 0.0),
]


@BOTH
@TRANSFORMS
@pytest.mark.parametrize(
    ("n", "d", "compared_with", "atol"),
    SCALE_CASES,
    ids=[f"{n}-{d}" for n, d, _, _ in SCALE_CASES],
)
def test_moved_and_scaled_paths_give_the_same_optimum(
    method, factor, offset, n, d, compared_with, atol
):
    rng = np.random.default_rng(31 * n + int(10 * d))
    local = np.asarray(random_path(rng, n))
    moved = local * factor + offset
    result = smooth(moved.tolist(), d * factor, method)
    assert result is not None
    unit = extent(moved)
    assert_optimal(moved, result.points, d * factor, method, unit=unit)
    back = (np.asarray(result.points) - offset) / factor
    expected = (
        reference(local, d, method)
        if compared_with == "reference"
        else np.asarray(smooth(local, d, method).points)
    )
    np.testing.assert_allclose(back, expected, rtol=0, atol=1e-9 * extent(local) + atol)


@pytest.mark.parametrize(
    ("points", "d", "method", "expected_middle"),
    [
        # The normal at the middle point runs across the line of the points: moving along it
        # only bends the path, so the optimum leaves the points where they are.
        ([[0.0, 0.0], [1e12, 1e12], [1e12, 1e12]], 5e11, OB, [1e12, 1e12]),
        # In a box the middle point can reach the straight line between the ends.
        ([[0.0, 0.0], [1e12, 1e12], [1e12, 1e12]], 5e11, SQ, [5e11, 5e11]),
        ([[6e12, -6e12], [-5.0, 10.0], [-5.0, 8.0]], 1e11, OB, None),
        ([[6e12, -6e12], [-5.0, 10.0], [-5.0, 8.0]], 1e11, SQ, None),
    ],
    ids=["diagonal-normal", "diagonal-box", "far-end-normal", "far-end-box"],
)
def test_feasible_problem_at_large_coordinates_is_solved(points, d, method, expected_middle):
    result = smooth(points, d, method)
    assert result is not None
    assert_optimal(points, result.points, d, method, unit=extent(points))
    if expected_middle is not None:
        np.testing.assert_allclose(result.points[1], expected_middle, rtol=1e-12)


TINY_DEVIATIONS = pytest.mark.parametrize(
    "d", [1e-200, 1e-300, 1e-310], ids=["1e-200", "1e-300", "denormal"]
)
# Interior points at the origin, where displacements of any size are representable: the ends pull
# hard, the middle settles on free values of the deviation's own size.
PULLED_AT_THE_ORIGIN = [[-1.0, 1.0]] + [[0.0, 0.0]] * 8 + [[1.0, 2.0]]


@BOTH
@TINY_DEVIATIONS
def test_overflow_of_tiny_deviation_beside_unit_steps(method, d):
    # Measured in the deviation, the offsets of a walk with unit steps square to infinity. Every
    # displacement is far below the points' last digit, so the rounded optimum is the input.
    rng = np.random.default_rng(13)
    steps = rng.normal(size=(12, 2))
    walk = np.cumsum(steps / np.linalg.norm(steps, axis=1)[:, None], axis=0)
    result = smooth(walk.tolist(), d, method)
    assert result is not None
    assert_optimal(walk, result.points, d, method, unit=extent(walk))
    np.testing.assert_array_equal(result.points_np, walk)


@BOTH
@TINY_DEVIATIONS
def test_overflow_of_tiny_deviation_keeps_the_optimum_in_its_units(method, d):
    # The optimum scales with the deviation once the ends' pull holds every bound it reaches, so
    # in units of d it is the one at 1e-100, which is solved without the overflow.
    result = smooth(PULLED_AT_THE_ORIGIN, d, method)
    assert result is not None
    assert_optimal(PULLED_AT_THE_ORIGIN, result.points, d, method, unit=d)
    expected = np.asarray(smooth(PULLED_AT_THE_ORIGIN, 1e-100, method).points) / 1e-100
    np.testing.assert_allclose(result.points_np[1:-1] / d, expected[1:-1], rtol=0, atol=1e-12)


def back_and_forth_path(rng, sizes):
    """Points on one line through the origin or near it, in random order along it."""
    n = int(rng.integers(*sizes))
    size = 10.0 ** rng.uniform(-3, 17)
    along = rng.uniform(-1.0, 1.0, size=n) * size
    start = rng.uniform(-1.0, 1.0, size=2) * size * rng.integers(0, 2)
    return along[:, None] * rng.normal(size=2)[None, :] + start, size


def general_path(rng, sizes):
    """A few points whose coordinates differ in size by up to six orders."""
    n = int(rng.integers(*sizes))
    size = 10.0 ** rng.uniform(-3, 17)
    spread = 10.0 ** rng.uniform(-6.0, 0.0, size=(n, 2))
    return rng.uniform(-1.0, 1.0, size=(n, 2)) * size * spread, size


@BOTH
@pytest.mark.parametrize("family", [back_and_forth_path, general_path])
# Point counts: up to 7, and from 10 on, where a single problem is split across the SIMD lanes.
@pytest.mark.parametrize(
    ("sizes", "seed"), [((3, 8), 2024), ((10, 40), 4048)], ids=["few", "split"]
)
def test_random_paths_of_any_size_are_solved_exactly(method, family, sizes, seed):
    # Coordinates from 1e-3 to 1e17 and deviations from 1e-8 to 10 times the path's size.
    rng = np.random.default_rng(seed + int(method))
    for _ in range(300):
        points, size = family(rng, sizes)
        d = size * 10.0 ** rng.uniform(-8.0, 1.0)
        result = smooth(points.tolist(), d, method)
        assert result is not None, (points.tolist(), d)
        assert_optimal(points, result.points, d, method, unit=max(extent(points), d))


# ---- analytic answers -------------------------------------------------------------------------


@BOTH
def test_inactive_bounds_give_the_straight_line(method):
    # A zigzag around y = 1 whose interior headings are all horizontal (so the normals are
    # vertical): with room enough, every point reaches the line, F = 0.
    n = 9
    points = [[float(i), 1.0 if i % 2 == 0 else -1.0] for i in range(n)]
    result = smooth(points, 3.0, method).points
    np.testing.assert_allclose(result, [[float(i), 1.0] for i in range(n)], rtol=0, atol=1e-12)


def test_infinite_deviation_in_boxes_is_the_even_line_between_the_ends():
    rng = np.random.default_rng(3)
    points = random_path(rng, 50)
    result = np.asarray(smooth(points, math.inf, SQ).points)
    fraction = np.linspace(0.0, 1.0, 50)[:, None]
    line = (1.0 - fraction) * points[0] + fraction * np.asarray(points[-1])
    np.testing.assert_allclose(result, line, rtol=0, atol=1e-9)


@pytest.mark.parametrize("d", [math.inf, -math.inf])
def test_infinite_deviation_along_normals_is_unconstrained(d):
    rng = np.random.default_rng(5)
    points = random_path(rng, 200)
    result = smooth(points, d, OB).points
    assert_optimal(points, result, 1e300, OB)  # no bound is reached: all slopes vanish


@BOTH
@pytest.mark.parametrize("d", [1e6, 1e99, 1e200, 1.7e308])
def test_huge_deviation_is_no_bound(method, d):
    # Far beyond the coordinates, products of bounds and multipliers would overflow.
    rng = np.random.default_rng(8)
    points = random_path(rng, 100)
    unbounded = smooth(points, math.inf, method).points
    np.testing.assert_allclose(smooth(points, d, method).points, unbounded, rtol=0, atol=1e-9)


# A single problem whose minimiser without bounds lies inside its box is that minimiser, from one
# exact solve before any iteration, the same as without bounds; just below the minimiser's
# largest offset a bound is active and the interior-point method decides. Whether that solve is
# tried comes from an estimate by the normal equations, which may err either way at the edge (on
# the noisy line at 1 - 1e-14 it says inside, and the exact solve does not): on both sides the
# answer is the optimum. Paths longer than the interior-point method takes whole (a noisy walk
# solved in windows, a noisy line whole from the decision's tight end) try that solve where
# every window's estimate finds its minimiser without bounds inside.
@pytest.mark.parametrize(
    ("family", "n"),
    [("walk", 12), ("walk", 1000), ("line", 1000), ("walk", 40000), ("line", 20000)],
    ids=["walk-12", "walk", "line", "walk-windows", "line-whole"],
)
@pytest.mark.parametrize("factor", [1 - 1e-6, 1 - 1e-14, 1 + 1e-14, 1 + 1e-6, 2.0])
def test_deviation_at_the_reach_of_the_minimiser_without_bounds(family, n, factor):
    points = np.asarray(LONG_FAMILIES[family](np.random.default_rng(7), n))
    free = smooth(points.tolist(), math.inf, OB)
    d = factor * float(np.abs(normal_offsets(points, free)).max())
    result = smooth(points.tolist(), d, OB)
    if factor > 1.0:
        assert result.points == free.points
    else:
        assert_optimal(points, result.points, d, OB)
        # No lower than without bounds, up to the rounding of the objective's sum.
        assert objective(result.points) >= objective(free.points) * (1.0 - 1e-12)


# A single problem solved in windows whose first window finds the minimiser without bounds far
# beyond the box (a spike in its middle), while the windows away from it estimate theirs
# inside: those windows guess no bound active from the estimate alone, and the whole problem's
# pivoting puts right what the guess got wrong. Deviations at the reach of the minimiser away
# from the spike put those estimates at the edge of the box.
@pytest.mark.parametrize("factor", [1 - 1e-6, 1 - 1e-14, 1 + 1e-14, 2.0])
def test_windows_guessing_no_bound_from_the_estimate_are_exact(factor):
    points = noisy_line(np.random.default_rng(9), 50000)
    points[4096] += [0.0, 50.0]
    free = smooth(points.tolist(), math.inf, OB)
    d = factor * float(np.abs(normal_offsets(points, free))[8192:].max())
    result = smooth(points.tolist(), d, OB)
    assert_optimal(points, result.points, d, OB)


# x and y side by side whose minimisers without bounds both lie inside the box are those
# minimisers, from two exact solves before any iteration, the same as without bounds; just below
# the larger coordinate's largest offset, or between the two coordinates' (one minimiser inside,
# the other not), a bound is active and the interior-point method decides. Whether the solves
# are tried comes from an estimate, which may err either way at the edge: on both sides the
# answer is the optimum.
REACHES = {
    "1 - 1e-6": lambda reach: (1 - 1e-6) * reach.max(),
    "1 - 1e-14": lambda reach: (1 - 1e-14) * reach.max(),
    "1 + 1e-14": lambda reach: (1 + 1e-14) * reach.max(),
    "1 + 1e-6": lambda reach: (1 + 1e-6) * reach.max(),
    "2": lambda reach: 2.0 * reach.max(),
    "between x and y": lambda reach: reach.mean(),
}


@pytest.mark.parametrize(("family", "n"), [("walk", 12), ("line", 1000), ("line", 20000)])
@pytest.mark.parametrize("reach_to_deviation", REACHES.values(), ids=REACHES.keys())
def test_deviation_at_the_reach_of_both_minimisers_without_bounds(family, n, reach_to_deviation):
    points = np.asarray(LONG_FAMILIES[family](np.random.default_rng(7), n))
    free = smooth(points.tolist(), math.inf, SQ)
    reach = np.abs(np.asarray(free.points) - points).max(axis=0)  # per coordinate
    d = reach_to_deviation(reach)
    result = smooth(points.tolist(), d, SQ)
    if d > reach.max():
        assert result.points == free.points
    else:
        assert_optimal(points, result.points, d, SQ)


# ---- edge cases -------------------------------------------------------------------------------


@BOTH
@pytest.mark.parametrize("points", [[], ONE_POINT, TWO_POINTS], ids=["empty", "one", "two"])
def test_short_paths_come_back_unchanged(method, points):
    result = smooth(points, 0.5, method)
    assert result.points == points
    assert result.associated_values(0) is None


@BOTH
@pytest.mark.parametrize(
    "points",
    [[[math.nan, 1.0]], [[math.inf, -math.inf]], [[1e308, -1e-308]]],
    ids=["nan", "infinite", "extreme"],
)
def test_one_point_path_comes_back_whatever_its_coordinates(method, points):
    result = smooth(points, 0.5, method)
    np.testing.assert_array_equal(result.points, points)


@BOTH
@pytest.mark.parametrize("d", [0.0, -0.0])
def test_zero_deviation_returns_the_input(method, d):
    rng = np.random.default_rng(2)
    points = random_path(rng, 30)
    assert smooth(points, d, method).points == points


@BOTH
def test_straight_evenly_spaced_path_is_unchanged(method):
    assert smooth(STRAIGHT_LINE, 0.5, method).points == STRAIGHT_LINE
    diagonal = [[0.1 * i, 0.3 * i - 2.0] for i in range(40)]
    np.testing.assert_allclose(smooth(diagonal, 0.5, method).points, diagonal, rtol=0, atol=1e-13)


def test_negative_deviation_along_normals_is_its_magnitude():
    rng = np.random.default_rng(4)
    points = random_path(rng, 40)
    assert smooth(points, -0.3, OB).points == smooth(points, 0.3, OB).points


def test_negative_deviation_in_boxes_is_infeasible():
    assert smooth([[0.0, 0.0], [1.0, 1.0], [2.0, 0.0]], -0.3, SQ) is None


def test_coincident_neighbours_move_only_along_y():
    # Point 1's neighbours coincide: heading 0, so its normal is (0, -1).
    points = [[0.0, 0.0], [0.5, 1.0], [0.0, 0.0], [1.0, 3.0]]
    result = smooth(points, 0.4, OB).points
    assert result[1][0] == 0.5
    assert result[1][1] != 1.0
    assert_optimal(points, result, 0.4, OB)


@BOTH
@pytest.mark.parametrize(
    ("points", "d"),
    [
        ([[0.0, 0.0], [1.0, math.nan], [2.0, 0.0]], 0.5),
        ([[0.0, 0.0], [math.inf, 1.0], [2.0, 0.0]], 0.5),
        ([[0.0, 0.0], [1.0, 1.0], [2.0, -math.inf]], 0.0),
        ([[math.nan, 0.0], [1.0, 1.0]], 0.5),
        ([[0.0, 0.0], [1.0, 1.0], [2.0, 0.0]], math.nan),
    ],
    ids=["nan-point", "inf-point", "inf-end-zero-d", "nan-two-points", "nan-deviation"],
)
def test_not_numbers_give_none(method, points, d):
    assert smooth(points, d, method) is None


# ---- the Python method ------------------------------------------------------------------------


@pytest.mark.parametrize("variant", [OB, SQ])
def test_result_is_a_new_path_without_series_and_receiver_gains_orientation(variant):
    points = [[0.0, 0.0], [1.0, 1.0], [2.0, 0.0], [3.0, 1.0]]
    path = Path2D(points)
    path.add_associated_values([1.0, 2.0, 3.0, 4.0])
    before = repr(path)
    result = path.smoothed_path_elastic_band(0.2, variant)
    assert len(result.points) == 4
    assert result.associated_values(0) is None
    assert path.points == points
    assert repr(path) == before.replace(
        "orientation: Cached(<not computed>)", f"orientation: Cached({path.orientation!r})"
    )


def test_default_variant_is_orthogonal_bounds():
    rng = np.random.default_rng(6)
    path = Path2D(random_path(rng, 60))
    default = path.smoothed_path_elastic_band(0.3).points
    assert default == path.smoothed_path_elastic_band(0.3, OB).points
    assert default == path.smoothed_path_elastic_band(max_deviation=0.3).points
    assert default != path.smoothed_path_elastic_band(0.3, elastic_band_type=SQ).points


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (("a",), "argument 'max_deviation': must be real number, not str"),
        (
            (1.0, None),
            "argument 'elastic_band_type': 'NoneType' object cannot be converted to "
            "'ElasticBandMethod'",
        ),
        (
            (1.0, 1),
            "argument 'elastic_band_type': 'int' object cannot be converted to 'ElasticBandMethod'",
        ),
        (
            (),
            "Path2D.smoothed_path_elastic_band() missing 1 required positional argument: "
            "'max_deviation'",
        ),
    ],
)
def test_argument_errors(args, message):
    with pytest.raises(TypeError) as info:
        Path2D(TWO_POINTS).smoothed_path_elastic_band(*args)
    assert str(info.value) == message


def test_doc_string():
    method = Path2D.smoothed_path_elastic_band
    assert method.__text_signature__ == "($self, max_deviation, elastic_band_type=...)"
    lines = method.__doc__.split("\n")
    assert lines[0] == (
        "smoothed_path_elastic_band(max_deviation, "
        "elastic_band_type=ElasticBandMethod.OrthogonalBounds)"
    )
    assert lines[1] == "" and lines[4] == "" and lines[7] == ""
    assert lines[5].startswith("[1] ") and lines[6].startswith("[2] ")
    assert lines[8:] == [
        ":param max_deviation: Maximum deviation from the original path",
        ":param elastic_band_type: Type of constraining the deviation to the original path",
        "",
        ":type max_deviation: float",
        ":type elastic_band_type: ElasticBandType",
        "",
        ":returns: The smoothed path",
        ":rtype: Path2D",
    ]
