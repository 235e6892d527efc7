"""Method-selection classes: InterpolationMethod, ElasticBandMethod, ResamplingMethod."""

import math
import operator
import re

import numpy as np
import pytest

from common import IndexOnly
from wayform import ElasticBandMethod, InterpolationMethod, ResamplingMethod

ENUM_VALUES = [
    (InterpolationMethod.Cubic, "InterpolationMethod.Cubic", 0),
    (InterpolationMethod.Linear, "InterpolationMethod.Linear", 1),
    (ElasticBandMethod.SquareBounds, "ElasticBandMethod.SquareBounds", 0),
    (ElasticBandMethod.OrthogonalBounds, "ElasticBandMethod.OrthogonalBounds", 1),
]


@pytest.mark.parametrize("value, text, number", ENUM_VALUES, ids=[v[1] for v in ENUM_VALUES])
def test_enum_repr_str_and_int(value, text, number):
    assert repr(value) == text
    assert str(value) == text
    assert int(value) == number
    assert type(int(value)) is int


def test_enum_class_attributes_are_single_instances():
    assert InterpolationMethod.Cubic is InterpolationMethod.Cubic
    assert ElasticBandMethod.OrthogonalBounds is ElasticBandMethod.OrthogonalBounds
    assert type(InterpolationMethod.Linear) is InterpolationMethod
    assert type(ElasticBandMethod.SquareBounds) is ElasticBandMethod
    assert InterpolationMethod.Cubic is not InterpolationMethod.Linear


@pytest.mark.parametrize("cls", [InterpolationMethod, ElasticBandMethod, ResamplingMethod])
def test_no_constructor(cls):
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"No constructor defined for {cls.__name__}"


L = InterpolationMethod.Linear
C = InterpolationMethod.Cubic
SQ = ElasticBandMethod.SquareBounds
OB = ElasticBandMethod.OrthogonalBounds

# a, b, expected a == b
ENUM_EQUALITY = [
    (L, L, True),
    (L, C, False),
    (OB, OB, True),
    (OB, SQ, False),
    (L, 1, True),
    (C, 0, True),
    (C, 1, False),
    (L, True, True),
    (C, False, True),
    (OB, 1, True),
    (SQ, 0, True),
    (L, IndexOnly(1), True),
    (L, np.int64(1), True),
    (L, 2, False),
    (L, -1, False),
    (L, 2**64 + 1, False),
    (L, 1.0, False),
    (C, 0.0, False),
    (L, "1", False),
    (L, None, False),
    (C, SQ, False),
    (L, OB, False),
]


@pytest.mark.parametrize("a, b, expected", ENUM_EQUALITY)
def test_enum_equality(a, b, expected):
    assert (a == b) is expected
    assert (a != b) is (not expected)
    if not isinstance(b, np.generic):  # NumPy scalars answer with their own boolean type
        assert (b == a) is expected  # reflected comparison from the other operand


@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge])
@pytest.mark.parametrize("b", [C, 0, 1.0, SQ])
def test_enum_ordering_is_refused(op, b):
    with pytest.raises(TypeError):
        op(L, b)


def test_enum_has_no_hash_index_or_float():
    for value in (L, OB):
        with pytest.raises(TypeError):
            hash(value)
        with pytest.raises(TypeError):
            operator.index(value)
        with pytest.raises(TypeError):
            float(value)
        with pytest.raises(TypeError):
            {value}  # noqa: B018


def test_enum_class_docs_are_empty():
    assert InterpolationMethod.__doc__ == ""
    assert ElasticBandMethod.__doc__ == ""
    assert ResamplingMethod.__doc__ == ""


# --- ResamplingMethod -------------------------------------------------------------------------


def test_variant_classes():
    by_count = ResamplingMethod.by_number_points(3)
    assert type(by_count) is ResamplingMethod.ByNumberPoints
    assert isinstance(by_count, ResamplingMethod)
    by_distance = ResamplingMethod.by_sampling_distance(0.5)
    assert type(by_distance) is ResamplingMethod.BySamplingDistance
    assert isinstance(by_distance, ResamplingMethod)
    assert issubclass(ResamplingMethod.ByNumberPoints, ResamplingMethod)
    assert issubclass(ResamplingMethod.BySamplingDistance, ResamplingMethod)
    assert ResamplingMethod.by_number_points(3) is not ResamplingMethod.by_number_points(3)


def test_resampling_method_can_be_subclassed():
    derived = type("Derived", (ResamplingMethod,), {})
    assert issubclass(derived, ResamplingMethod)


@pytest.mark.parametrize(
    "make, count",
    [
        (lambda: ResamplingMethod.by_number_points(3), 3),
        (lambda: ResamplingMethod.by_number_points(number_points=0), 0),
        (lambda: ResamplingMethod.by_number_points(True), 1),
        (lambda: ResamplingMethod.by_number_points(IndexOnly(7)), 7),
        (lambda: ResamplingMethod.by_number_points(np.uint64(2**64 - 1)), 2**64 - 1),
        (lambda: ResamplingMethod.ByNumberPoints(5), 5),
        (lambda: ResamplingMethod.ByNumberPoints(number_points=2**64 - 1), 2**64 - 1),
    ],
)
def test_number_points(make, count):
    m = make()
    assert m.number_points == count
    assert type(m.number_points) is int


@pytest.mark.parametrize(
    "make, distance, drop_last",
    [
        (lambda: ResamplingMethod.by_sampling_distance(0.25), 0.25, True),
        (
            lambda: ResamplingMethod.by_sampling_distance(sampling_distance=0.25, drop_last=False),
            0.25,
            False,
        ),
        (lambda: ResamplingMethod.by_sampling_distance(2), 2.0, True),
        (lambda: ResamplingMethod.by_sampling_distance(-1.0), -1.0, True),
        (
            lambda: ResamplingMethod.by_sampling_distance(np.float32(0.5), np.bool_(False)),
            0.5,
            False,
        ),
        (lambda: ResamplingMethod.BySamplingDistance(math.inf, True), math.inf, True),
        (lambda: ResamplingMethod.BySamplingDistance(IndexOnly(3), drop_last=False), 3.0, False),
    ],
)
def test_sampling_distance(make, distance, drop_last):
    m = make()
    assert m.sampling_distance == distance
    assert type(m.sampling_distance) is float
    assert m.drop_last is drop_last


@pytest.mark.parametrize(
    "make, attribute",
    [
        (lambda: ResamplingMethod.by_number_points(1), "number_points"),
        (lambda: ResamplingMethod.by_sampling_distance(1.0), "sampling_distance"),
        (lambda: ResamplingMethod.by_sampling_distance(1.0), "drop_last"),
    ],
)
def test_variant_properties_are_read_only(make, attribute):
    m = make()
    before = getattr(m, attribute)
    with pytest.raises(AttributeError):
        setattr(m, attribute, before)
    assert getattr(m, attribute) == before
    assert getattr(type(m), attribute).__doc__ == ""


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (
            lambda: ResamplingMethod.by_number_points(),
            TypeError,
            "ResamplingMethod.by_number_points() missing 1 required positional argument:"
            " 'number_points'",
        ),
        (
            lambda: ResamplingMethod.by_number_points(1, 2),
            TypeError,
            "ResamplingMethod.by_number_points() takes 1 positional arguments but 2 were given",
        ),
        (
            lambda: ResamplingMethod.by_number_points(n=1),
            TypeError,
            "ResamplingMethod.by_number_points() got an unexpected keyword argument 'n'",
        ),
        (
            lambda: ResamplingMethod.ByNumberPoints(),
            TypeError,
            "ResamplingMethod_ByNumberPoints.__new__() missing 1 required positional argument:"
            " 'number_points'",
        ),
        (
            lambda: ResamplingMethod.BySamplingDistance(1.0),
            TypeError,
            "ResamplingMethod_BySamplingDistance.__new__() missing 1 required positional argument:"
            " 'drop_last'",
        ),
        (
            lambda: ResamplingMethod.by_sampling_distance(1.0, drop_last=1),
            TypeError,
            "argument 'drop_last': 'int' object cannot be converted to 'bool'",
        ),
        (
            lambda: ResamplingMethod.by_sampling_distance(1.0, drop_last=None),
            TypeError,
            "argument 'drop_last': 'NoneType' object cannot be converted to 'bool'",
        ),
    ],
    ids=[
        "count_missing",
        "count_too_many",
        "count_unexpected",
        "variant_count_missing",
        "variant_drop_last_missing",
        "drop_last_int",
        "drop_last_none",
    ],
)
def test_resampling_constructor_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda: ResamplingMethod.by_number_points(2.5), "number_points"),
        (lambda: ResamplingMethod.by_number_points("3"), "number_points"),
        (lambda: ResamplingMethod.by_number_points(None), "number_points"),
        (lambda: ResamplingMethod.ByNumberPoints(1.0), "number_points"),
        (lambda: ResamplingMethod.by_sampling_distance("x"), "sampling_distance"),
        (lambda: ResamplingMethod.by_sampling_distance(None), "sampling_distance"),
        (lambda: ResamplingMethod.BySamplingDistance("0.5", True), "sampling_distance"),
    ],
    ids=[
        "count_float",
        "count_str",
        "count_none",
        "variant_count_float",
        "distance_str",
        "distance_none",
        "variant_distance_str",
    ],
)
def test_resampling_conversion_type_errors_are_wrapped(call, argument):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert str(info.value).startswith(f"argument '{argument}': ")
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    "call",
    [
        lambda: ResamplingMethod.by_number_points(-1),
        lambda: ResamplingMethod.by_number_points(2**64),
        lambda: ResamplingMethod.ByNumberPoints(-5),
        lambda: ResamplingMethod.by_sampling_distance(10**400),
    ],
    ids=["negative_count", "count_2_64", "variant_negative_count", "huge_distance"],
)
def test_resampling_overflow_is_not_wrapped(call):
    with pytest.raises(OverflowError) as info:
        call()
    assert not str(info.value).startswith("argument")


# a, b, expected a == b
RESAMPLING_EQUALITY = [
    (ResamplingMethod.by_number_points(5), ResamplingMethod.ByNumberPoints(5), True),
    (ResamplingMethod.by_number_points(5), ResamplingMethod.by_number_points(6), False),
    (
        ResamplingMethod.by_sampling_distance(0.5),
        ResamplingMethod.BySamplingDistance(0.5, True),
        True,
    ),
    (
        ResamplingMethod.by_sampling_distance(0.5, False),
        ResamplingMethod.by_sampling_distance(0.5),
        False,
    ),
    (
        ResamplingMethod.by_sampling_distance(0.5),
        ResamplingMethod.by_sampling_distance(0.25),
        False,
    ),
    (ResamplingMethod.by_sampling_distance(0.0), ResamplingMethod.by_sampling_distance(-0.0), True),
    (
        ResamplingMethod.by_sampling_distance(math.nan),
        ResamplingMethod.by_sampling_distance(math.nan),
        False,
    ),
    (ResamplingMethod.by_number_points(1), ResamplingMethod.by_sampling_distance(1.0), False),
    (ResamplingMethod.by_number_points(1), 1, False),
    (ResamplingMethod.by_number_points(0), 0, False),
    (ResamplingMethod.by_number_points(1), 1.0, False),
    (ResamplingMethod.by_number_points(1), InterpolationMethod.Linear, False),
    (ResamplingMethod.by_sampling_distance(1.0), None, False),
]


@pytest.mark.parametrize("a, b, expected", RESAMPLING_EQUALITY)
def test_resampling_equality(a, b, expected):
    assert (a == b) is expected
    assert (a != b) is (not expected)
    assert (b == a) is expected


def test_nan_distance_is_unequal_even_to_itself():
    # Equality compares the payload as floats, also when both operands are the same object.
    m = ResamplingMethod.by_sampling_distance(math.nan)
    assert (m == m) is False
    assert (m != m) is True


@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge])
def test_resampling_ordering_and_hash_are_refused(op):
    a = ResamplingMethod.by_number_points(1)
    b = ResamplingMethod.by_number_points(2)
    with pytest.raises(TypeError):
        op(a, b)
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        hash(ResamplingMethod.by_sampling_distance(1.0))
    with pytest.raises(TypeError):
        int(a)


def test_variant_repr_is_default_object_repr():
    assert re.fullmatch(
        r"<builtins\.ResamplingMethod_ByNumberPoints object at 0x[0-9a-fA-F]+>",
        repr(ResamplingMethod.by_number_points(1)),
    )
    assert re.fullmatch(
        r"<builtins\.ResamplingMethod_BySamplingDistance object at 0x[0-9a-fA-F]+>",
        str(ResamplingMethod.by_sampling_distance(1.0)),
    )


def test_match_args_and_pattern_matching():
    assert ResamplingMethod.ByNumberPoints.__match_args__ == ("number_points",)
    assert ResamplingMethod.BySamplingDistance.__match_args__ == ("sampling_distance", "drop_last")

    def describe(method):
        match method:
            case ResamplingMethod.ByNumberPoints(n):
                return ("count", n)
            case ResamplingMethod.BySamplingDistance(d, keep):
                return ("distance", d, keep)
        return None

    assert describe(ResamplingMethod.by_number_points(4)) == ("count", 4)
    assert describe(ResamplingMethod.by_sampling_distance(0.5, False)) == ("distance", 0.5, False)
    assert describe(InterpolationMethod.Linear) is None


def test_enum_values_in_match_statement():
    def name(method):
        match method:
            case InterpolationMethod.Cubic:
                return "cubic"
            case InterpolationMethod.Linear:
                return "linear"
        return None

    assert name(InterpolationMethod.Cubic) == "cubic"
    assert name(InterpolationMethod.Linear) == "linear"


def test_variant_classes_are_not_module_attributes():
    import wayform

    assert not hasattr(wayform, "ResamplingMethod_ByNumberPoints")
    assert not hasattr(wayform, "ResamplingMethod_BySamplingDistance")


def test_static_method_docs():
    assert ResamplingMethod.by_number_points.__text_signature__ == "(number_points)"
    assert ResamplingMethod.by_number_points.__doc__ == "\n".join(
        [
            "by_number_points(number_points)",
            "",
            "The path will be equidistantly resampled using the given number of points.",
            "",
            ":param number_points: Number of points",
            "",
            ":type number_points: int",
            "",
            ":returns: The resampling method",
            ":rtype: ResamplingMethod",
        ]
    )
    assert (
        ResamplingMethod.by_sampling_distance.__text_signature__
        == "(sampling_distance, drop_last=True)"
    )
    assert ResamplingMethod.by_sampling_distance.__doc__ == "\n".join(
        [
            "by_sampling_distance(sampling_distance, drop_last=True)",
            "",
            "The path will be resampled using the given sampling_distance.",
            "The distance between the last and second last point will differ from sampling"
            " distance.",
            "Setting drop_last=True will omit the last point.",
            "",
            ":param sampling_distance: Sampling distance",
            ":param drop_last: Omits the last point when true.",
            "",
            ":type sampling_distance: float",
            ":type drop_last: bool",
            "",
            ":returns: The resampling method",
            ":rtype: ResamplingMethod",
        ]
    )


def test_variant_class_signatures():
    assert ResamplingMethod.ByNumberPoints.__text_signature__ == "(number_points)"
    assert ResamplingMethod.ByNumberPoints.__doc__ == ""
    assert (
        ResamplingMethod.BySamplingDistance.__text_signature__ == "(sampling_distance, drop_last)"
    )
    assert ResamplingMethod.BySamplingDistance.__doc__ == ""
