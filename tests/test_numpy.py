"""NumPy results of the _np members and NumPy arrays as inputs."""

import numpy as np
import pytest

from common import CCW_SQUARE, ONE_POINT, RIGHT_ANGLE
from wayform import Path2D

ONE_D = ["x", "y", "path_length_per_point", "orientation", "curvature"]
TWO_D = ["points", "unit_tangent_vector"]


def assert_fresh_float64_array(array, shape):
    assert type(array) is np.ndarray
    assert array.dtype == np.float64
    assert array.shape == shape
    assert array.flags.c_contiguous
    assert array.flags.writeable
    assert array.flags.owndata
    assert array.base is None


@pytest.mark.parametrize(
    "points", [RIGHT_ANGLE, ONE_POINT, CCW_SQUARE], ids=["three", "one", "four"]
)
@pytest.mark.parametrize("name", ONE_D + TWO_D)
def test_np_property_matches_list_property(points, name):
    p = Path2D(points=points)
    array = getattr(p, name + "_np")
    listed = getattr(p, name)
    shape = (len(listed), 2) if name in TWO_D else (len(listed),)
    assert_fresh_float64_array(array, shape)
    np.testing.assert_array_equal(array, np.array(listed, dtype=np.float64).reshape(shape))


@pytest.mark.parametrize("name", ONE_D + TWO_D)
def test_np_property_returns_fresh_copy(name):
    p = Path2D(points=RIGHT_ANGLE)
    first = getattr(p, name + "_np")
    expected = first.copy()
    second = getattr(p, name + "_np")
    assert first is not second
    assert not np.shares_memory(first, second)
    first[...] = 99.0
    np.testing.assert_array_equal(getattr(p, name + "_np"), expected)
    np.testing.assert_array_equal(second, expected)
    np.testing.assert_array_equal(np.array(getattr(p, name)).reshape(expected.shape), expected)


LONG = np.stack([np.linspace(0.0, 60.0, 5000), np.sin(np.linspace(0.0, 60.0, 5000))], axis=1)


@pytest.mark.parametrize("name", ONE_D + TWO_D)
@pytest.mark.parametrize(
    "make",
    [
        lambda: Path2D(LONG),
        lambda: Path2D(x=LONG[:, 0], y=LONG[:-3, 1]),
        lambda: Path2D(x=LONG[:-3, 0], y=LONG[:, 1]),
    ],
    ids=["points", "longer x", "longer y"],
)
def test_first_np_read_of_a_long_path_equals_the_cached_list(make, name):
    # The first _np read computes the cache and the array in one pass, block by block.
    first = getattr(make(), name + "_np")
    listed_first = make()
    expected = np.array(getattr(listed_first, name), dtype=np.float64)
    np.testing.assert_array_equal(first, expected.reshape(first.shape))
    np.testing.assert_array_equal(getattr(listed_first, name + "_np"), first)


# Large enough that the cache is written with streaming stores beside the first array.
HUGE_T = np.linspace(0.0, 600.0, 600_001)
HUGE = np.stack([HUGE_T, np.cos(HUGE_T)], axis=1)


@pytest.mark.parametrize("name", ONE_D + TWO_D)
def test_cache_filled_beside_a_huge_first_np_read_equals_it(name):
    p = Path2D(HUGE)
    first = getattr(p, name + "_np")
    from_cache = getattr(p, name + "_np")
    assert first.view(np.uint64).tolist() == from_cache.view(np.uint64).tolist()


def test_empty_path_array_shapes():
    p = Path2D(points=[])
    assert_fresh_float64_array(p.points_np, (0, 0))
    assert_fresh_float64_array(p.unit_tangent_vector_np, (0, 0))
    for name in ONE_D:
        assert_fresh_float64_array(getattr(p, name + "_np"), (0,))


def test_unequal_coordinates_array_shapes():
    p = Path2D(x=[0, 1, 2], y=[0, 1])
    assert p.x_np.shape == (3,)
    assert p.y_np.shape == (2,)
    assert p.points_np.shape == (2, 2)
    assert p.unit_tangent_vector_np.shape == (2, 2)
    assert p.curvature_np.shape == (2,)


def test_associated_value_np(three_point_path):
    p = three_point_path
    p.add_associated_values([1.0, 2.5, -3.0])
    first = p.associated_value_np(0)
    assert_fresh_float64_array(first, (3,))
    assert first.tolist() == [1.0, 2.5, -3.0]
    first[0] = 42.0
    assert p.associated_value_np(0).tolist() == [1.0, 2.5, -3.0]
    assert p.associated_values(0) == [1.0, 2.5, -3.0]
    assert p.associated_value_np(1) is None


def test_associated_value_np_of_empty_path():
    p = Path2D(points=[])
    p.add_associated_values([])
    assert_fresh_float64_array(p.associated_value_np(0), (0,))


# --- arrays as input ------------------------------------------------------------------------

BASE = np.array([[0, 1], [2, 3], [4, 0.5], [1, 0], [3, 2.25], [0.75, 4]])
DTYPES = [
    np.float64,
    np.float32,
    np.float16,
    np.int32,
    np.int64,
    np.uint8,
    np.bool_,
    ">f8",
    "<i2",
    object,
]


def _cast(dtype):
    values = BASE if dtype not in (np.int32, np.int64, np.uint8, "<i2", np.bool_) else BASE * 4
    if dtype is np.bool_:
        values = BASE > 1
    return np.asarray(values).astype(dtype)


LAYOUTS = {
    "c_contiguous": lambda a: a,
    "every_other_row": lambda a: a[::2],
    "reversed_rows": lambda a: a[::-1],
    "swapped_columns": lambda a: a[:, ::-1],
    "fortran": lambda a: np.asfortranarray(a),
    "transposed_view": lambda a: np.ascontiguousarray(a.T).T,
    "inner_columns": lambda a: np.concatenate([a, a, a], axis=1)[:, 2:4],
}


def _same_path(p, q):
    assert p.points == q.points
    assert p.x == q.x
    assert p.y == q.y


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).str)
def test_points_array_matches_list(dtype, layout):
    array = LAYOUTS[layout](_cast(dtype))
    assert array.shape[1] == 2
    expected = Path2D(points=array.tolist())
    _same_path(Path2D(points=array), expected)
    assert expected.points == array.astype(np.float64).tolist()


def _unaligned_copy(array):
    """A writable copy of `array` that starts one byte past an aligned address."""
    buffer = np.zeros(array.nbytes + 1, dtype=np.uint8)
    copy = buffer[1:].view(array.dtype).reshape(array.shape)
    copy[...] = array
    return copy


@pytest.mark.parametrize("dtype", [np.float64, ">f8", np.int64], ids=lambda d: np.dtype(d).str)
def test_unaligned_array_matches_list(dtype):
    points = _unaligned_copy(_cast(dtype))
    assert not points.flags.aligned and points.flags.c_contiguous
    _same_path(Path2D(points=points), Path2D(points=points.tolist()))
    x = _unaligned_copy(np.ascontiguousarray(points[:, 0]))
    y = _unaligned_copy(np.ascontiguousarray(points[:, 1]))
    assert not x.flags.aligned and not y.flags.aligned
    _same_path(Path2D(x=x, y=y), Path2D(x=x.tolist(), y=y.tolist()))


@pytest.mark.parametrize(
    "column",
    {
        "strided_column": lambda a: a[:, 0],
        "every_other": lambda a: a[::2, 1],
        "reversed": lambda a: a[::-1, 1],
        "contiguous": lambda a: np.ascontiguousarray(a[:, 1]),
    }.items(),
    ids=lambda item: item[0],
)
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).str)
def test_coordinate_arrays_match_lists(dtype, column):
    x = column[1](_cast(dtype))
    y = x[::-1]
    expected = Path2D(x=x.tolist(), y=y.tolist())
    p = Path2D(x=x, y=y)
    _same_path(p, expected)
    assert p.x == x.astype(np.float64).tolist()
    n = len(p.points)
    handle = p.add_associated_values(x[:n])
    assert p.associated_values(handle) == x[:n].astype(np.float64).tolist()


def test_list_of_numpy_scalars_and_rows():
    p = Path2D(
        x=[np.float32(0.5), np.int64(2), np.uint8(3), np.bool_(True), np.float16(1.5)],
        y=np.zeros(5),
    )
    assert p.x == [0.5, 2.0, 3.0, 1.0, 1.5]
    q = Path2D(points=[np.array([0, 1]), (2.0, np.float32(3.0)), np.array([4.0, 5.0])[::-1]])
    assert q.points == [[0.0, 1.0], [2.0, 3.0], [5.0, 4.0]]


def test_empty_arrays():
    for points in (np.zeros((0, 2)), np.zeros((0,)), np.zeros((0, 3)), np.zeros((0, 2), np.int8)):
        p = Path2D(points=points)
        assert p.points == [] and p.x == [] and p.length == 0.0
    p = Path2D(x=np.zeros(0), y=np.zeros(0, dtype=np.uint8))
    assert p.points == []


@pytest.mark.parametrize("got", [1, 3, 4])
def test_points_array_of_wrong_width_is_value_error(got):
    message = f"expected a sequence of length 2 (got {got})"
    for points in (
        np.zeros((3, got)),
        np.zeros((3, got), dtype=np.int32),
        np.zeros((got, 3)).T,
        np.zeros((3, got)).tolist(),
    ):
        with pytest.raises(ValueError) as info:
            Path2D(points=points)
        assert type(info.value) is ValueError
        assert str(info.value) == message


def _refusal(call):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    return str(info.value)


@pytest.mark.parametrize(
    "argument, array",
    [
        ("points", np.arange(4.0)),
        ("points", np.zeros((2, 2, 2))),
        ("points", np.array([["1", "2"]])),
        ("x", np.zeros((3, 2))),
        ("x", np.array(["1", "2"])),
        ("x", np.array([1.0, None], dtype=object)),
        ("x", np.array([b"1", b"2"])),
    ],
    ids=["points_1d", "points_3d", "points_str", "x_2d", "x_str", "x_object_none", "x_bytes"],
)
def test_arrays_of_wrong_kind_are_refused_like_lists(argument, array):
    def build(value):
        if argument == "points":
            return lambda: Path2D(points=value)
        return lambda: Path2D(x=value, y=np.zeros(len(value)))

    from_array = _refusal(build(array))
    from_list = _refusal(build(array.tolist()))
    prefix = f"argument '{argument}': "
    assert from_array.startswith(prefix)
    assert from_list.startswith(prefix)
    if argument == "points" and array.ndim == 1:
        assert from_array.endswith("object cannot be converted to 'Sequence'")
        assert from_list == "argument 'points': 'float' object cannot be converted to 'Sequence'"


def test_array_of_floats_with_object_dtype():
    p = Path2D(points=np.array([[0.5, 1], [2, 3]], dtype=object))
    assert p.points == [[0.5, 1.0], [2.0, 3.0]]


def test_non_finite_array_values_are_kept():
    x = np.array([0.0, np.inf, -np.inf, np.nan])
    p = Path2D(x=x, y=np.zeros(4, dtype=np.float32))
    np.testing.assert_array_equal(p.x_np, x)


@pytest.mark.parametrize(
    "array",
    [
        np.array([2**63 - 1, -(2**63), 2**53 + 1, -(2**53) - 1], dtype=np.int64),
        np.array([2**64 - 1, 2**53 + 1, 2**63 + 1025, 0], dtype=np.uint64),
        np.array([1, 3, 5, 7], dtype=np.longdouble) / np.longdouble(3),
        np.array([65504, -65504, 6e-8, 1], dtype=np.float16),
    ],
    ids=["int64_extremes", "uint64_extremes", "longdouble_thirds", "float16_extremes"],
)
def test_block_read_rounds_like_element_conversion(array):
    # Values that float64 cannot hold exactly: the block read must round each one exactly
    # as float() of the element does.
    expected = [float(v) for v in array]
    assert Path2D(x=array, y=array).x == expected
    assert Path2D(points=np.column_stack((array, array))).y == expected
