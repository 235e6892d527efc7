"""Argument binding, argument conversion, borrows and the Path2D class object."""

import math
import weakref
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import wayform
from common import (
    RIGHT_ANGLE,
    FloatOnly,
    Holder,
    IndexOnly,
    LyingLengthSequence,
    RaisingFloat,
    Reentrant,
    ReentrantSequence,
)
from wayform import ElasticBandMethod, InterpolationMethod, Path2D, ResamplingMethod


def raises_exactly(exc_type, message, call):
    with pytest.raises(exc_type) as info:
        call()
    assert type(info.value) is exc_type
    assert str(info.value) == message
    return info.value


# --- argument binding ---------------------------------------------------------------------

P = Path2D(points=RIGHT_ANGLE)

BINDING_ERRORS = [
    pytest.param(
        lambda: Path2D(1, 2, 3, 4),
        "Path2D.__new__() takes from 0 to 3 positional arguments but 4 were given",
        id="new_too_many",
    ),
    pytest.param(
        lambda: Path2D([[0, 0]], points=[[0, 0]]),
        "Path2D.__new__() got multiple values for argument 'points'",
        id="new_multiple",
    ),
    pytest.param(
        lambda: Path2D(None, [0], [0], x=[0]),
        "Path2D.__new__() got multiple values for argument 'x'",
        id="new_multiple_none_counts_as_given",
    ),
    pytest.param(
        lambda: Path2D(Points=[[0, 0]]),
        "Path2D.__new__() got an unexpected keyword argument 'Points'",
        id="new_unexpected",
    ),
    pytest.param(
        lambda: Path2D(foo=1, points=[[0, 0]], bar=2),
        "Path2D.__new__() got an unexpected keyword argument 'foo'",
        id="new_keywords_in_given_order",
    ),
    pytest.param(
        lambda: Path2D([[0, 0]], points=1, foo=2),
        "Path2D.__new__() got multiple values for argument 'points'",
        id="new_multiple_before_later_unexpected",
    ),
    pytest.param(
        lambda: Path2D(1, 2, 3, 4, foo=1),
        "Path2D.__new__() takes from 0 to 3 positional arguments but 4 were given",
        id="new_positional_count_first",
    ),
    pytest.param(
        lambda: Path2D(5, foo=1),
        "Path2D.__new__() got an unexpected keyword argument 'foo'",
        id="new_binding_before_conversion",
    ),
    pytest.param(
        lambda: P.associated_values(),
        "Path2D.associated_values() missing 1 required positional argument: 'handle'",
        id="associated_values_missing",
    ),
    pytest.param(
        lambda: P.associated_values(0, 1),
        "Path2D.associated_values() takes 1 positional arguments but 2 were given",
        id="associated_values_too_many",
    ),
    pytest.param(
        lambda: P.associated_values(0, handle=1),
        "Path2D.associated_values() got multiple values for argument 'handle'",
        id="associated_values_multiple",
    ),
    pytest.param(
        lambda: P.associated_values(-1, handle=1),
        "Path2D.associated_values() got multiple values for argument 'handle'",
        id="associated_values_binding_before_conversion",
    ),
    pytest.param(
        lambda: P.associated_value_np(handel=0),
        "Path2D.associated_value_np() got an unexpected keyword argument 'handel'",
        id="associated_value_np_unexpected",
    ),
    pytest.param(
        lambda: P.associated_value_np(),
        "Path2D.associated_value_np() missing 1 required positional argument: 'handle'",
        id="associated_value_np_missing",
    ),
    pytest.param(
        lambda: P.add_associated_values(),
        "Path2D.add_associated_values() missing 1 required positional argument: 'values'",
        id="add_missing",
    ),
    pytest.param(
        lambda: P.add_associated_values([1, 2, 3], [1, 2, 3], [4, 5, 6]),
        "Path2D.add_associated_values() takes 1 positional arguments but 3 were given",
        id="add_too_many",
    ),
    pytest.param(
        lambda: P.add_associated_values(value=[1, 2, 3]),
        "Path2D.add_associated_values() got an unexpected keyword argument 'value'",
        id="add_unexpected",
    ),
    pytest.param(
        lambda: ResamplingMethod.BySamplingDistance(),
        "ResamplingMethod_BySamplingDistance.__new__() missing 2 required positional arguments:"
        " 'sampling_distance' and 'drop_last'",
        id="variant_missing_two",
    ),
    pytest.param(
        lambda: ResamplingMethod.BySamplingDistance(drop_last=True),
        "ResamplingMethod_BySamplingDistance.__new__() missing 1 required positional argument:"
        " 'sampling_distance'",
        id="variant_missing_first_only",
    ),
    pytest.param(
        lambda: ResamplingMethod.BySamplingDistance(1.0, True, 3),
        "ResamplingMethod_BySamplingDistance.__new__() takes 2 positional arguments"
        " but 3 were given",
        id="variant_too_many",
    ),
    pytest.param(
        lambda: ResamplingMethod.by_sampling_distance(1.0, True, 3),
        "ResamplingMethod.by_sampling_distance() takes from 1 to 2 positional arguments"
        " but 3 were given",
        id="static_too_many",
    ),
    pytest.param(
        lambda: ResamplingMethod.by_sampling_distance(drop_last=False),
        "ResamplingMethod.by_sampling_distance() missing 1 required positional argument:"
        " 'sampling_distance'",
        id="static_missing",
    ),
    pytest.param(
        lambda: ResamplingMethod.by_sampling_distance(1.0, sampling_distance=2.0),
        "ResamplingMethod.by_sampling_distance() got multiple values for argument"
        " 'sampling_distance'",
        id="static_multiple",
    ),
]


@pytest.mark.parametrize("call, message", BINDING_ERRORS)
def test_binding_errors(call, message):
    raises_exactly(TypeError, message, call)


# Callables of each binding form: a method (vector call), the constructor and a variant
# constructor (tuple and dict), and a static method; each with its full name.
KEYWORD_TARGETS = [
    pytest.param(lambda **kw: Path2D(RIGHT_ANGLE).sub_path(**kw), "Path2D.sub_path()", id="method"),
    pytest.param(lambda **kw: Path2D(RIGHT_ANGLE, **kw), "Path2D.__new__()", id="constructor"),
    pytest.param(
        lambda **kw: ResamplingMethod.BySamplingDistance(1.0, True, **kw),
        "ResamplingMethod_BySamplingDistance.__new__()",
        id="variant",
    ),
    pytest.param(
        lambda **kw: ResamplingMethod.by_number_points(3, **kw),
        "ResamplingMethod.by_number_points()",
        id="static",
    ),
]


@pytest.mark.parametrize("name", ["\ud800", "x\udcff", "a\x00b", "start\x00", "\x00"])
@pytest.mark.parametrize("call, full_name", KEYWORD_TARGETS)
def test_keyword_names_with_surrogates_or_nul_were_mangled(call, full_name, name):
    # A lone surrogate raised UnicodeEncodeError, and a NUL cut the message short.
    raises_exactly(
        TypeError,
        f"{full_name} got an unexpected keyword argument '{name}'",
        lambda: call(**{name: 1}),
    )


def test_every_parameter_can_be_passed_by_keyword(three_point_path):
    p = three_point_path
    assert p.add_associated_values(values=[1, 2, 3]) == 0
    assert p.associated_values(handle=0) == [1.0, 2.0, 3.0]
    assert p.associated_value_np(handle=0).tolist() == [1.0, 2.0, 3.0]
    m = ResamplingMethod.BySamplingDistance(drop_last=False, sampling_distance=0.5)
    assert (m.sampling_distance, m.drop_last) == (0.5, False)


# --- constructor combinations -------------------------------------------------------------

COMBINATION_ERRORS = [
    pytest.param(lambda: Path2D(), id="nothing"),
    pytest.param(lambda: Path2D(None, None, None), id="all_none"),
    pytest.param(lambda: Path2D(x=[0, 1]), id="only_x"),
    pytest.param(lambda: Path2D(y=[0, 1]), id="only_y"),
    pytest.param(lambda: Path2D(None, [0, 1], None), id="only_x_positional"),
    pytest.param(lambda: Path2D(points=[[0, 0]], x=[0]), id="points_and_x"),
    pytest.param(lambda: Path2D(points=[[0, 0]], y=[0]), id="points_and_y"),
    pytest.param(lambda: Path2D([[0, 0]], [0], [0]), id="points_x_and_y"),
]


@pytest.mark.parametrize("call", COMBINATION_ERRORS)
def test_constructor_needs_points_or_both_coordinates(call):
    raises_exactly(TypeError, "Create path either from points or coordinates", call)


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: Path2D([[0, 0], [1, 1]]), id="positional_points"),
        pytest.param(lambda: Path2D(points=((0, 0), (1, 1))), id="tuples"),
        pytest.param(lambda: Path2D(points=[[0, 0], [1, 1]], x=None, y=None), id="none_xy"),
        pytest.param(lambda: Path2D(points=None, x=[0, 1], y=[0, 1]), id="none_points"),
        pytest.param(lambda: Path2D(None, (0, 1), range(2)), id="positional_coordinates"),
    ],
)
def test_constructor_forms_build_the_same_path(make):
    p = make()
    assert p.points == [[0.0, 0.0], [1.0, 1.0]]
    assert p.x == [0.0, 1.0] and p.y == [0.0, 1.0]


def test_conversion_comes_before_combination_check():
    raises_exactly(
        ValueError,
        "expected a sequence of length 2 (got 3)",
        lambda: Path2D(points=[[0, 0, 0]], x=[0]),
    )
    with pytest.raises(TypeError, match=r"^argument 'x': "):
        Path2D(x=[0, "a"])
    with pytest.raises(TypeError, match=r"^argument 'y': "):
        Path2D(x=[0, 1], y=[0, None])


def test_arguments_are_converted_in_parameter_order():
    raises_exactly(
        TypeError,
        "argument 'points': 'int' object cannot be converted to 'Sequence'",
        lambda: Path2D(x=[0, 1], y=[5, "a"], points=3),
    )
    with pytest.raises(TypeError, match=r"^argument 'x': "):
        Path2D(y=["b"], x=["a"])
    with pytest.raises(TypeError, match=r"^argument 'sampling_distance': "):
        ResamplingMethod.by_sampling_distance(drop_last=1, sampling_distance="x")


# --- conversion: sequences and points -----------------------------------------------------

SEQUENCE_REFUSALS = [
    pytest.param(lambda: Path2D(points=5), "points", "int", id="points_int"),
    pytest.param(lambda: Path2D(points=[5]), "points", "int", id="point_int"),
    pytest.param(lambda: Path2D(points=[[0, 0], None]), "points", "NoneType", id="point_none"),
    pytest.param(lambda: Path2D(points={1: 2}), "points", "dict", id="points_dict"),
    pytest.param(lambda: Path2D(points=[{0, 1}]), "points", "set", id="point_set"),
    pytest.param(lambda: Path2D(x={0, 1}, y=[0, 1]), "x", "set", id="x_set"),
    pytest.param(lambda: Path2D(x=[0], y=iter([0])), "y", "list_iterator", id="y_iterator"),
    pytest.param(lambda: Path2D(x=(i for i in [0]), y=[0]), "x", "generator", id="x_generator"),
    pytest.param(lambda: Path2D(x=Holder.Inner(), y=[0]), "x", "Holder.Inner", id="qualname"),
    pytest.param(lambda: P.add_associated_values(None), "values", "NoneType", id="values_none"),
    pytest.param(lambda: P.add_associated_values(3), "values", "int", id="values_int"),
]


@pytest.mark.parametrize("call, argument, type_name", SEQUENCE_REFUSALS)
def test_non_sequences_are_refused(call, argument, type_name):
    error = raises_exactly(
        TypeError,
        f"argument '{argument}': '{type_name}' object cannot be converted to 'Sequence'",
        call,
    )
    assert error.__cause__ is None


@pytest.mark.parametrize(
    "call, argument",
    [
        pytest.param(lambda: Path2D(points="ab"), "points", id="points_str"),
        pytest.param(lambda: Path2D(x="ab", y=[0, 0]), "x", id="x_str"),
        pytest.param(lambda: Path2D(x=[0, 0], y="ab"), "y", id="y_str"),
        pytest.param(lambda: P.add_associated_values("abc"), "values", id="values_str"),
    ],
)
def test_strings_are_not_lists(call, argument):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert str(info.value).startswith(f"argument '{argument}': ")


@pytest.mark.parametrize(
    "points, got",
    [
        ([[0, 0, 0]], 3),
        ([[0, 0], [1]], 1),
        ([[]], 0),
        ([(0, 1, 2, 3)], 4),
        (["abc"], 3),
    ],
)
def test_point_of_wrong_length_is_value_error_without_prefix(points, got):
    raises_exactly(
        ValueError, f"expected a sequence of length 2 (got {got})", lambda: Path2D(points=points)
    )


def test_two_character_string_is_a_point_whose_elements_fail():
    with pytest.raises(TypeError, match=r"^argument 'points': ") as info:
        Path2D(points=["ab"])
    assert type(info.value) is TypeError


def test_bytes_range_and_tuple_are_lists_of_floats():
    p = Path2D(x=b"\x01\x02\x03", y=range(3))
    assert p.x == [1.0, 2.0, 3.0]
    assert p.y == [0.0, 1.0, 2.0]
    assert p.add_associated_values((7, 8, 9)) == 0
    assert p.add_associated_values(range(3)) == 1
    assert p.associated_values(1) == [0.0, 1.0, 2.0]


def test_reported_length_is_not_trusted():
    p = Path2D(x=LyingLengthSequence([0, 1, 2], 1000), y=LyingLengthSequence([3, 4, 5], 0))
    assert p.points == [[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]]


# --- conversion: floats -------------------------------------------------------------------


def test_float_conversion_accepts_numbers():
    values = [
        1,
        True,
        np.float32(0.5),
        np.int64(-2),
        Fraction(1, 4),
        Decimal("2.5"),
        IndexOnly(3),
        FloatOnly(1.25),
        2**53 + 1,
    ]
    p = Path2D(x=values, y=[0] * len(values))
    assert p.x == [1.0, 1.0, 0.5, -2.0, 0.25, 2.5, 3.0, 1.25, 9007199254740992.0]


@pytest.mark.parametrize(
    "bad, type_name",
    [
        ("1.5", "str"),
        (None, "NoneType"),
        ([1.0], "list"),
        (object(), "object"),
        (1 + 2j, "complex"),
    ],
)
def test_float_conversion_refusals_are_wrapped(bad, type_name):
    with pytest.raises(TypeError) as info:
        Path2D(x=[0.0, bad], y=[0.0, 0.0])
    error = info.value
    assert type(error) is TypeError
    assert str(error).startswith("argument 'x': ")
    assert type_name in str(error)
    assert error.__cause__ is None


def test_float_conversion_refusal_inside_a_point_names_points():
    with pytest.raises(TypeError, match=r"^argument 'points': .*NoneType") as info:
        Path2D(points=[[0.0, None]])
    assert info.value.__cause__ is None


def test_float_overflow_is_not_wrapped():
    with pytest.raises(OverflowError) as info:
        Path2D(x=[10**400], y=[0])
    assert not str(info.value).startswith("argument")
    with pytest.raises(OverflowError) as info:
        ResamplingMethod.by_sampling_distance(-(10**400))
    assert not str(info.value).startswith("argument")


def test_type_error_from_user_conversion_is_wrapped_with_its_cause():
    root = ValueError("root cause")
    try:
        raise TypeError("boom") from root
    except TypeError as exc:
        failing = exc
    with pytest.raises(TypeError) as info:
        Path2D(x=[RaisingFloat(failing)], y=[0.0])
    assert type(info.value) is TypeError
    assert str(info.value) == "argument 'x': boom"
    assert info.value.__cause__ is root


class CustomTypeError(TypeError):
    pass


@pytest.mark.parametrize(
    "exc",
    [
        CustomTypeError("subclass passes unchanged"),
        ZeroDivisionError("user failure"),
        ValueError("value failure"),
    ],
    ids=lambda e: type(e).__name__,
)
def test_other_conversion_failures_are_raised_unchanged(exc):
    with pytest.raises(type(exc)) as info:
        Path2D(points=[[0.0, RaisingFloat(exc)]])
    assert info.value is exc


def test_failure_raised_by_iteration_is_raised_unchanged():
    class Broken:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            raise KeyError("broken item")

        def __iter__(self):
            raise KeyError("broken iteration")

    with pytest.raises(KeyError):
        Path2D(x=Broken(), y=[0.0, 0.0])


# --- conversion: unsigned integers ----------------------------------------------------------


@pytest.fixture
def two_series_path():
    p = Path2D(points=RIGHT_ANGLE)
    p.add_associated_values([1.0, 2.0, 3.0])
    p.add_associated_values([4.0, 5.0, 6.0])
    return p


@pytest.mark.parametrize(
    "handle, expected",
    [
        (0, [1.0, 2.0, 3.0]),
        (True, [4.0, 5.0, 6.0]),
        (False, [1.0, 2.0, 3.0]),
        (IndexOnly(1), [4.0, 5.0, 6.0]),
        (np.int64(1), [4.0, 5.0, 6.0]),
        (np.uint8(0), [1.0, 2.0, 3.0]),
        (2, None),
        (2**64 - 1, None),
    ],
)
def test_handle_conversion(two_series_path, handle, expected):
    assert two_series_path.associated_values(handle) == expected
    array = two_series_path.associated_value_np(handle)
    assert (array is None) if expected is None else (array.tolist() == expected)


@pytest.mark.parametrize("handle", [-1, 2**64, IndexOnly(-1), -(2**70)])
@pytest.mark.parametrize("method", ["associated_values", "associated_value_np"])
def test_negative_or_huge_handle_is_overflow_error_without_prefix(two_series_path, method, handle):
    with pytest.raises(OverflowError) as info:
        getattr(two_series_path, method)(handle)
    assert type(info.value) is OverflowError
    assert not str(info.value).startswith("argument")


@pytest.mark.parametrize("handle", [1.5, 1.0, "0", None, np.float64(0.0), [0]])
@pytest.mark.parametrize("method", ["associated_values", "associated_value_np"])
def test_non_integer_handle_is_wrapped_type_error(two_series_path, method, handle):
    with pytest.raises(TypeError) as info:
        getattr(two_series_path, method)(handle)
    assert type(info.value) is TypeError
    assert str(info.value).startswith("argument 'handle': ")
    assert info.value.__cause__ is None


# --- conversion: booleans -------------------------------------------------------------------


class FakeNumpyBool:
    """Named like NumPy's boolean scalar but living elsewhere."""

    def __bool__(self):
        return True


FakeNumpyBool.__name__ = FakeNumpyBool.__qualname__ = "bool_"


@pytest.mark.parametrize(
    "value, expected",
    [
        (True, True),
        (False, False),
        (np.bool_(True), True),
        (np.bool_(False), False),
        ((np.arange(3) > 1)[0], False),
    ],
)
def test_boolean_accepts_bool_and_numpy_bool(value, expected):
    for make in (
        lambda: ResamplingMethod.by_sampling_distance(1.0, value),
        lambda: ResamplingMethod.by_sampling_distance(1.0, drop_last=value),
        lambda: ResamplingMethod.BySamplingDistance(1.0, value),
    ):
        m = make()
        assert m.drop_last is expected


@pytest.mark.parametrize(
    "value, type_name",
    [
        (1, "int"),
        (0, "int"),
        (None, "NoneType"),
        (1.0, "float"),
        ("True", "str"),
        (np.int64(1), "int64"),
        (np.array(True), "ndarray"),
        (FakeNumpyBool(), "bool_"),
    ],
)
def test_boolean_refuses_everything_else(value, type_name):
    for make in (
        lambda: ResamplingMethod.by_sampling_distance(1.0, drop_last=value),
        lambda: ResamplingMethod.BySamplingDistance(1.0, value),
    ):
        error = raises_exactly(
            TypeError,
            f"argument 'drop_last': '{type_name}' object cannot be converted to 'bool'",
            make,
        )
        assert error.__cause__ is None


# --- borrows ----------------------------------------------------------------------------------


def _snapshot(p):
    return p.points, p.x, p.y, [p.associated_values(h) for h in range(3)]


@pytest.mark.parametrize(
    "touch, message",
    [
        pytest.param(lambda p: p.x, "Already mutably borrowed", id="property"),
        pytest.param(lambda p: p.points_np, "Already mutably borrowed", id="np_property"),
        pytest.param(lambda p: repr(p), "Already mutably borrowed", id="repr"),
        pytest.param(lambda p: p.associated_values(0), "Already mutably borrowed", id="method"),
        pytest.param(lambda p: p.add_associated_values([0, 0, 0]), "Already borrowed", id="add"),
    ],
)
@pytest.mark.parametrize("via", ["float", "sequence"])
def test_reentrant_access_during_add_associated_values(touch, message, via):
    p = Path2D(points=RIGHT_ANGLE)
    p.add_associated_values([9.0, 9.0, 9.0])
    before = _snapshot(p)
    if via == "float":
        values = [Reentrant(lambda: touch(p), 1.0), 2.0, 3.0]
    else:
        values = ReentrantSequence(lambda: touch(p), [1.0, 2.0, 3.0])
    raises_exactly(RuntimeError, message, lambda: p.add_associated_values(values))
    assert _snapshot(p) == before
    # The borrow was released: the path can be used and changed again.
    assert p.add_associated_values([1.0, 2.0, 3.0]) == 1


@pytest.mark.parametrize("method", ["associated_values", "associated_value_np"])
def test_reentrant_change_during_shared_borrow(method):
    p = Path2D(points=RIGHT_ANGLE)
    p.add_associated_values([1.0, 2.0, 3.0])
    before = _snapshot(p)
    handle = Reentrant(lambda: p.add_associated_values([4.0, 5.0, 6.0]), 0)
    raises_exactly(RuntimeError, "Already borrowed", lambda: getattr(p, method)(handle))
    assert _snapshot(p) == before
    assert p.add_associated_values([4.0, 5.0, 6.0]) == 1


def test_shared_borrows_can_nest():
    p = Path2D(points=RIGHT_ANGLE)
    p.add_associated_values([1.0, 2.0, 3.0])
    seen = []
    handle = Reentrant(lambda: seen.append((p.x, p.curvature, repr(p), p.associated_values(0))), 0)
    assert p.associated_values(handle) == [1.0, 2.0, 3.0]
    assert seen[0][0] == [0.0, 1.0, 1.0]
    assert seen[0][3] == [1.0, 2.0, 3.0]


def test_reentrant_access_of_another_path_is_allowed():
    p = Path2D(points=RIGHT_ANGLE)
    q = Path2D(points=RIGHT_ANGLE)
    values = [Reentrant(lambda: q.add_associated_values([0, 0, 0]), 1.0), 2.0, 3.0]
    assert p.add_associated_values(values) == 0
    assert q.associated_values(0) == [0.0, 0.0, 0.0]


# --- the Path2D class object --------------------------------------------------------------

PROPERTIES = [
    "points",
    "points_np",
    "x",
    "x_np",
    "y",
    "y_np",
    "path_length_per_point",
    "path_length_per_point_np",
    "length",
    "orientation",
    "orientation_np",
    "unit_tangent_vector",
    "unit_tangent_vector_np",
    "curvature",
    "curvature_np",
]


@pytest.mark.parametrize("name", PROPERTIES)
def test_properties_are_read_only(three_point_path, name):
    before = getattr(three_point_path, name)
    with pytest.raises(AttributeError):
        setattr(three_point_path, name, [1.0])
    with pytest.raises(AttributeError):
        delattr(three_point_path, name)
    np.testing.assert_array_equal(getattr(three_point_path, name), before)
    assert getattr(Path2D, name).__doc__ == ""


def test_no_instance_dict_and_no_weak_references(three_point_path):
    assert not hasattr(three_point_path, "__dict__")
    with pytest.raises(AttributeError):
        three_point_path.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(three_point_path)


@pytest.mark.parametrize(
    "cls",
    [
        Path2D,
        InterpolationMethod,
        ElasticBandMethod,
        ResamplingMethod.ByNumberPoints,
        ResamplingMethod.BySamplingDistance,
    ],
)
def test_classes_cannot_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_identity_equality_and_hash():
    p = Path2D(points=RIGHT_ANGLE)
    q = Path2D(points=RIGHT_ANGLE)
    assert p == p
    assert not (p != p)
    assert p != q
    assert not (p == q)
    assert hash(p) == hash(p)
    assert {p: 1, q: 2}[p] == 1
    with pytest.raises(TypeError):
        p < q  # noqa: B015


def test_class_names_and_module():
    for cls, name in [
        (Path2D, "Path2D"),
        (ResamplingMethod, "ResamplingMethod"),
        (InterpolationMethod, "InterpolationMethod"),
        (ElasticBandMethod, "ElasticBandMethod"),
        (ResamplingMethod.ByNumberPoints, "ResamplingMethod_ByNumberPoints"),
        (ResamplingMethod.BySamplingDistance, "ResamplingMethod_BySamplingDistance"),
    ]:
        assert cls.__module__ == "builtins"
        assert cls.__name__ == name
        assert cls.__qualname__ == name


def test_module_contents():
    assert wayform.__doc__ == "Useful tools for working with paths"
    assert wayform.__all__ == [
        "Path2D",
        "ResamplingMethod",
        "InterpolationMethod",
        "ElasticBandMethod",
    ]
    # InternalFailure is public but, like __version__, not listed in __all__.
    public = {name for name in dir(wayform) if not name.startswith("_")}
    assert public == {*wayform.__all__, "InternalFailure"}


def test_version_is_the_package_version():
    from importlib.metadata import version

    assert wayform.__version__ == version("wayform")


def test_internal_failure_is_a_direct_base_exception_subclass_of_the_module():
    failure = wayform.InternalFailure
    assert failure.__bases__ == (BaseException,)
    assert failure.__module__ == "wayform"
    assert failure.__name__ == "InternalFailure"


# --- doc strings --------------------------------------------------------------------------


def test_path2d_doc_and_signature():
    assert Path2D.__text_signature__ == "(points=None, x=None, y=None)"
    assert Path2D.__doc__ == "\n".join(
        [
            "Path2D(points=None, x=None, y=None)",
            "",
            "Class storing a 2D path.",
            "",
            ":param points: List of points",
            ":param x: List of x coordinates",
            ":param y: List of y coordinates",
            "",
            ":type points: list[list[float]]",
            ":type x: list[float]",
            ":type y: list[float]",
        ]
    )


ASSOCIATED_DOCS = {
    "add_associated_values": (
        "($self, values)",
        [
            "add_associated_values(values)",
            "",
            "Adds an associated value.",
            "",
            ":param values: The values that should be added as associated to the path",
            "",
            ":type values: list[float]",
            "",
            ":returns: The handle for accessing the associated values again",
            ":rtype: int",
        ],
    ),
    "associated_values": (
        "($self, handle)",
        [
            "associated_values(handle)",
            "",
            "Returns the respective associated values.",
            "",
            ":param handle: The handle of the associated values",
            "",
            ":type handle: int",
            "",
            ":returns: The associated values",
            ":rtype: list[float]",
        ],
    ),
    "associated_value_np": (
        "($self, handle)",
        [
            "associated_values_np(handle)",
            "",
            "Returns the respective associated values.",
            "",
            ":param handle: The handle of the associated values",
            "",
            ":type handle: int",
            "",
            ":returns: The associated values",
            ":rtype: numpy.ndarray",
        ],
    ),
}


@pytest.mark.parametrize("name", sorted(ASSOCIATED_DOCS))
def test_associated_value_method_docs(name):
    signature, lines = ASSOCIATED_DOCS[name]
    method = getattr(Path2D, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == "\n".join(lines)


def test_no_crash_on_odd_inputs():
    odd = [
        np.array(5.0),
        np.zeros((2, 2, 2)),
        memoryview(b"ab"),
        [[np.nan, math.inf]],
        [[1e308, -1e308]],
    ]
    for value in odd:
        try:
            Path2D(points=value)
        except (TypeError, ValueError):
            pass
        try:
            Path2D(x=value, y=value)
        except (TypeError, ValueError):
            pass


def test_failed_conversion_releases_the_exclusive_borrow(three_point_path):
    p = three_point_path
    with pytest.raises(TypeError):
        p.add_associated_values([1.0, "a", 3.0])
    with pytest.raises(ValueError):
        p.add_associated_values(
            ReentrantSequence(lambda: None, [1.0, 2.0, RaisingFloat(ValueError("bad value"))])
        )
    assert p.associated_values(0) is None
    assert p.x == [0.0, 1.0, 1.0]
    assert p.add_associated_values([1.0, 2.0, 3.0]) == 0


def test_methods_in_class_order():
    methods = [
        name
        for name, member in vars(Path2D).items()
        if type(member).__name__ == "method_descriptor" and not name.startswith("__")
    ]
    assert methods == [
        "compute_circle_fit_curvature",
        "find_circle_segments",
        "resampled_path",
        "smoothed_path_elastic_band",
        "smoothed_path_chaikin",
        "index_from_point",
        "path_length_from_point",
        "sub_path",
        "detect_corrupted_point_order",
        "repair_corrupted_point_order",
        "add_associated_values",
        "associated_values",
        "associated_value_np",
    ]
