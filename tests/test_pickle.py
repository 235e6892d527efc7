"""Pickling and copying of paths and method-selection values, and the restorers' checks."""

import copy
import math
import pickle

import numpy as np
import pytest

import wayform
from common import CCW_SQUARE, EMPTY, LIST_PROPERTIES, ONE_POINT, RIGHT_ANGLE
from wayform import ElasticBandMethod, InterpolationMethod, Path2D, ResamplingMethod

PROTOCOLS = range(2, pickle.HIGHEST_PROTOCOL + 1)
DERIVED = ("path_length_per_point", "orientation", "unit_tangent_vector", "curvature")
# How repr() shows a cache that has not been filled yet.
NOT_COMPUTED = "Cached(<not computed>)"


def with_series(path, *series):
    for values in series:
        path.add_associated_values(values)
    return path


def make_paths():
    """Paths of every construction, named; built afresh for each test."""
    zigzag = [[0.0, 0.0], [1.0, 0.0], [0.5, 0.0], [2.0, 0.0], [3.0, 0.1], [4.0, 0.0]]
    return {
        "points": with_series(Path2D(points=CCW_SQUARE), [1, 2, 3, 4], [-0.0, math.inf, 7, 8]),
        "x-longer": with_series(Path2D(x=[0.0, 1.0, 2.0, 5.5], y=[0.0, 1.0, 0.0]), [1, 2, 3]),
        "y-longer": Path2D(x=[0.0, 1.0], y=[0.0, 2.0, 4.0, 8.0]),
        "empty": with_series(Path2D(points=EMPTY), [], []),
        "one-point": Path2D(points=ONE_POINT),
        "non-finite": with_series(
            Path2D(points=[[math.nan, 0.0], [1.0, math.inf], [2.0, -1e308]]), [math.nan, 1.0, 2.0]
        ),
        # Repair builds its result from all of the record's lists.
        "repaired": with_series(Path2D(points=zigzag), range(6)).repair_corrupted_point_order(),
    }


PATH_NAMES = list(make_paths())


def bits(values):
    """The exact bytes of a list of floats or points, so that NaN and -0.0 compare too."""
    return np.asarray(values, dtype=np.float64).tobytes()


def series_of(path):
    result = []
    while (values := path.associated_values(len(result))) is not None:
        result.append(values)
    return result


def assert_same_path(restored, original):
    assert type(restored) is Path2D
    assert restored is not original
    for name in LIST_PROPERTIES:
        assert bits(getattr(restored, name)) == bits(getattr(original, name)), name
    assert bits(restored.length) == bits(original.length)
    assert [bits(s) for s in series_of(restored)] == [bits(s) for s in series_of(original)]


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("name", PATH_NAMES)
def test_pickle_round_trip_keeps_lists_series_and_derived_bits(name, protocol):
    original = make_paths()[name]
    restored = pickle.loads(pickle.dumps(original, protocol=protocol))
    assert_same_path(restored, original)


@pytest.mark.parametrize("name", PATH_NAMES)
def test_pickled_caches_are_recomputed(name):
    original = make_paths()[name]
    for quantity in DERIVED:
        getattr(original, quantity)  # fills every cache of the original
    restored = pickle.loads(pickle.dumps(original))
    assert NOT_COMPUTED not in repr(original)
    assert repr(restored).count(NOT_COMPUTED) == len(DERIVED)
    assert_same_path(restored, original)
    assert repr(restored) == repr(original)


def test_unequal_coordinate_lists_keep_their_lengths():
    restored = pickle.loads(pickle.dumps(make_paths()["x-longer"]))
    assert restored.x == [0.0, 1.0, 2.0, 5.5]
    assert restored.y == [0.0, 1.0, 0.0]
    assert restored.points == [[0.0, 0.0], [1.0, 1.0], [2.0, 0.0]]


def test_restored_path_takes_further_series_under_the_next_handle():
    restored = pickle.loads(pickle.dumps(make_paths()["points"]))
    assert restored.add_associated_values([9, 9, 9, 9]) == 2
    assert restored.associated_values(0) == [1.0, 2.0, 3.0, 4.0]


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
@pytest.mark.parametrize("name", PATH_NAMES)
def test_copies_are_independent_paths_with_the_same_caches(name, copier):
    original = make_paths()[name]
    _ = original.curvature  # a filled cache stays filled in the copy
    duplicate = copier(original)
    assert_same_path(duplicate, original)
    assert repr(duplicate) == repr(original)
    n = len(original.points)
    handles = len(series_of(original))
    assert duplicate.add_associated_values([1.0] * n) == handles
    assert original.associated_values(handles) is None
    assert original.add_associated_values([2.0] * n) == handles
    assert duplicate.associated_values(handles) == [1.0] * n


def test_deepcopy_of_a_container_shares_a_path_seen_twice():
    p = Path2D(points=RIGHT_ANGLE)
    first, second = copy.deepcopy([p, p])
    assert first is second
    assert first is not p


METHOD_VALUES = [
    InterpolationMethod.Cubic,
    InterpolationMethod.Linear,
    ElasticBandMethod.SquareBounds,
    ElasticBandMethod.OrthogonalBounds,
    ResamplingMethod.by_number_points(0),
    ResamplingMethod.by_number_points(2**64 - 1),
    ResamplingMethod.by_sampling_distance(0.25),
    ResamplingMethod.by_sampling_distance(-1.5, drop_last=False),
    ResamplingMethod.by_sampling_distance(math.inf),
]


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("value", METHOD_VALUES, ids=repr)
def test_method_values_round_trip(value, protocol):
    restored = pickle.loads(pickle.dumps(value, protocol=protocol))
    assert type(restored) is type(value)
    assert restored == value
    if isinstance(value, ResamplingMethod):
        assert restored is not value
        assert [getattr(restored, f) for f in value.__match_args__] == [
            getattr(value, f) for f in value.__match_args__
        ]
    else:
        # Every reference to a variant names the one class attribute.
        assert restored is value


def test_nan_sampling_distance_round_trips():
    restored = pickle.loads(pickle.dumps(ResamplingMethod.by_sampling_distance(math.nan)))
    assert math.isnan(restored.sampling_distance)
    assert restored.drop_last is True


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
@pytest.mark.parametrize("value", METHOD_VALUES, ids=repr)
def test_method_values_copy(value, copier):
    duplicate = copier(value)
    assert type(duplicate) is type(value)
    assert duplicate == value


def test_a_pickled_resampling_call_gives_the_same_path():
    path, method = pickle.loads(
        pickle.dumps((make_paths()["points"], ResamplingMethod.by_sampling_distance(0.3)))
    )
    expected = make_paths()["points"].resampled_path(
        ResamplingMethod.by_sampling_distance(0.3), InterpolationMethod.Cubic
    )
    assert_same_path(path.resampled_path(method, InterpolationMethod.Cubic), expected)


# --- what the restorers refuse ------------------------------------------------------------

# The restorers take what a pickle gives them: these calls stand for damaged or forged pickles.
RESTORE_PATH_REFUSALS = [
    (
        ([0, 1], [0, 1], [[1.0]]),
        TypeError,
        "The associated value has length 1, although 2 was expected",
    ),
    (([0, 1], [0, 1, 2], [[1.0, 2.0, 3.0]]), TypeError, "The associated value has length 3"),
    (([0, 1], [0, 1], [["a", 1.0]]), TypeError, "argument 'associated_values': "),
    (([0, 1], [0, 1], "ab"), TypeError, "argument 'associated_values': a str cannot"),
    (([0, 1], [0, 1], [5]), TypeError, "argument 'associated_values': 'int' object cannot be"),
    ((5, [0, 1], []), TypeError, "argument 'x': 'int' object cannot be converted to 'Sequence'"),
    (([0, 1], None, []), TypeError, "argument 'y': 'NoneType' object cannot be converted"),
    (([0, 1], [0, 1]), TypeError, "missing 1 required positional argument: 'associated_values'"),
    (([0], [0], [], 4), TypeError, "takes 3 positional arguments but 4 were given"),
]
RESTORE_METHOD_REFUSALS = [
    ((), TypeError, "wayform._restore_method() missing its first argument, the class name"),
    ((3, 1), TypeError, "'int' object cannot be converted to 'str'"),
    (("Path2D", 1), ValueError, "'Path2D' is no method-selection class of wayform"),
    (("ResamplingMethod", 1), ValueError, "'ResamplingMethod' is no method-selection class"),
    (("InterpolationMethod", 2), ValueError, "InterpolationMethod has no variant with value 2"),
    (("ElasticBandMethod", -1), OverflowError, "can't convert negative int to unsigned"),
    (("InterpolationMethod", "Linear"), TypeError, "argument 'value': "),
    (("InterpolationMethod",), TypeError, "missing 1 required positional argument: 'value'"),
    (("ElasticBandMethod", 0, 1), TypeError, "takes 1 positional arguments but 2 were given"),
    (("ResamplingMethod_ByNumberPoints", 2.5), TypeError, "argument 'number_points': "),
    (
        ("ResamplingMethod_BySamplingDistance", 1.0),
        TypeError,
        "ResamplingMethod_BySamplingDistance.__new__() missing 1 required positional argument: "
        "'drop_last'",
    ),
    (("ResamplingMethod_BySamplingDistance", 1.0, 1), TypeError, "argument 'drop_last': "),
]


@pytest.mark.parametrize(
    "restorer, arguments, exc_type, message",
    [(wayform._restore_path, *row) for row in RESTORE_PATH_REFUSALS]
    + [(wayform._restore_method, *row) for row in RESTORE_METHOD_REFUSALS],
)
def test_restorers_refuse_bad_state(restorer, arguments, exc_type, message):
    with pytest.raises(exc_type) as info:
        restorer(*arguments)
    assert type(info.value) is exc_type
    assert message in str(info.value)


class Forged:
    """Pickles as a call of a restorer with arguments of our choosing."""

    def __init__(self, restorer, *arguments):
        self.reduced = (restorer, arguments)

    def __reduce__(self):
        return self.reduced


@pytest.mark.parametrize(
    "forged, exc_type",
    [
        (Forged(wayform._restore_path, [0.0, 1.0], [0.0, 1.0], [[1.0, 2.0, 3.0]]), TypeError),
        (Forged(wayform._restore_path, [[0.0, 1.0]], [0.0], []), TypeError),
        (Forged(wayform._restore_method, "InterpolationMethod", 7), ValueError),
        (Forged(wayform._restore_method, "ResamplingMethod_ByNumberPoints", "5"), TypeError),
    ],
)
def test_forged_pickles_fail_to_load_with_an_exception(forged, exc_type):
    data = pickle.dumps(forged)
    with pytest.raises(exc_type):
        pickle.loads(data)


def test_restore_path_accepts_lists_as_well_as_arrays():
    from_lists = wayform._restore_path([0, 1, 3], [0, 1, 0], [[5, 6, 7]])
    from_arrays = wayform._restore_path(
        np.array([0.0, 1.0, 3.0]), np.array([0.0, 1.0, 0.0]), np.array([[5.0, 6.0, 7.0]])
    )
    assert_same_path(from_lists, from_arrays)
    assert from_lists.associated_values(0) == [5.0, 6.0, 7.0]
