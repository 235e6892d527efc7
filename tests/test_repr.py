"""Debug text of Path2D (repr)."""

import math

import numpy as np
import pytest

from common import LIST_PROPERTIES
from wayform import Path2D, ResamplingMethod

# The record's fields in the order the debug text shows them.
FIELDS = [*LIST_PROPERTIES, "associated_values"]


def field_texts(text):
    """Split the debug text into its eight field values, checking the frame and field order."""
    head = "Path2D { path: Path2D { "
    tail = " } }"
    assert text.startswith(head) and text.endswith(tail), text
    body = text[len(head) : -len(tail)]
    values = {}
    for i, name in enumerate(FIELDS):
        prefix = f"{name}: " if i == 0 else f", {name}: "
        assert body.startswith(prefix), (name, body)
        body = body[len(prefix) :]
        if i + 1 < len(FIELDS):
            end = body.index(f", {FIELDS[i + 1]}: ")
            values[name], body = body[:end], body[end:]
        else:
            values[name] = body
    return values


def test_example_prefix_and_suffix():
    text = repr(Path2D(points=[[0, 0], [1, 0.5]]))
    assert text.startswith(
        "Path2D { path: Path2D { points: [[0.0, 0.0], [1.0, 0.5]], x: [0.0, 1.0], y: [0.0, 0.5],"
        " path_length_per_point: "
    )
    assert text.endswith(", associated_values: [] } }")
    field_texts(text)


def test_str_is_repr():
    p = Path2D(points=[[0, 0], [1, 0.5]])
    assert str(p) == repr(p)


def test_empty_path_text():
    fields = field_texts(repr(Path2D(points=[])))
    assert fields["points"] == "[]"
    assert fields["x"] == "[]"
    assert fields["y"] == "[]"
    assert fields["associated_values"] == "[]"


def test_unequal_coordinates_text():
    fields = field_texts(repr(Path2D(x=[0, 1, 2], y=[3, 4])))
    assert fields["points"] == "[[0.0, 3.0], [1.0, 4.0]]"
    assert fields["x"] == "[0.0, 1.0, 2.0]"
    assert fields["y"] == "[3.0, 4.0]"


# property read, cache field, list text once filled (3-4-5 triangle: all values exact)
CACHES = [
    ("path_length_per_point", "path_length_per_point", "[0.0, 5.0]"),
    ("length", "path_length_per_point", "[0.0, 5.0]"),
    ("path_length_per_point_np", "path_length_per_point", "[0.0, 5.0]"),
    ("unit_tangent_vector", "unit_tangent_vector", "[[0.6, 0.8], [0.6, 0.8]]"),
    ("curvature", "curvature", "[0.0, 0.0]"),
    ("orientation", "orientation", "[%r, %r]" % ((math.atan2(4, 3),) * 2)),
]


@pytest.mark.parametrize("prop, field, filled", CACHES)
def test_cache_is_shown_once_filled(prop, field, filled):
    p = Path2D(points=[[0, 0], [3, 4]])
    before = field_texts(repr(p))
    assert filled not in before[field]
    assert before[field] == field_texts(repr(p))[field]  # repr itself fills nothing
    getattr(p, prop)
    after = field_texts(repr(p))
    assert after[field] != before[field]
    assert filled in after[field]
    for name in ("points", "x", "y", "associated_values"):
        assert after[name] == before[name]


# Each gives a path made from points only, whose x and y are copied out of them when first read.
DERIVATIONS = {
    "from points": lambda p: p,
    "chaikin": lambda p: p.smoothed_path_chaikin(2),
    "resampled": lambda p: p.resampled_path(ResamplingMethod.ByNumberPoints(7)),
    "sub path": lambda p: p.sub_path((0.5, 0.2), (2.5, 0.1)),
    "elastic band": lambda p: p.smoothed_path_elastic_band(0.1),
}


def bits(values):
    return np.array(values, dtype=np.float64).view(np.uint64).tolist()


@pytest.mark.parametrize("derive", DERIVATIONS.values(), ids=DERIVATIONS.keys())
def test_derived_path_coordinates_match_a_path_from_coordinate_lists(derive):
    path = derive(Path2D(points=[[0, 0], [1, 0.3], [2, -0.2], [3, 0.1], [4.5, 0.7]]))
    points = path.points
    twin = Path2D(x=[p[0] for p in points], y=[p[1] for p in points])
    # Quantities over x and y, read before x and y themselves.
    assert bits(path.curvature) == bits(twin.curvature)
    assert bits(path.unit_tangent_vector) == bits(twin.unit_tangent_vector)
    text = repr(path)
    assert text == repr(twin)
    assert bits(path.x) == bits(twin.x)
    assert bits(path.y_np) == bits(twin.y_np)
    assert repr(path) == text


def test_empty_cache_marker_does_not_depend_on_path():
    p = Path2D(points=[[0, 0], [3, 4]])
    q = Path2D(points=[[1, 1]])
    empty_p = field_texts(repr(p))
    empty_q = field_texts(repr(q))
    # The not-yet-computed marker does not depend on the path.
    for name in ("path_length_per_point", "orientation", "unit_tangent_vector", "curvature"):
        assert empty_p[name] == empty_q[name]


def test_associated_values_text():
    p = Path2D(points=[[0, 0], [3, 4]])
    p.add_associated_values([1, 2])
    assert repr(p).endswith(", associated_values: [[1.0, 2.0]] } }")
    p.add_associated_values([-0.5, 1e20])
    assert repr(p).endswith(", associated_values: [[1.0, 2.0], [-0.5, 1e20]] } }")


FLOATS = [
    (1e-5, "1e-5"),
    (2.5e-7, "2.5e-7"),
    (-2.5e-7, "-2.5e-7"),
    (1e16, "1e16"),
    (1.2345e20, "1.2345e20"),
    (0.1, "0.1"),
    (1.0, "1.0"),
    (1234.5, "1234.5"),
    (1e15, "1000000000000000.0"),
    (9999999999999998.0, "9999999999999998.0"),
    (0.0, "0.0"),
    (-0.0, "-0.0"),
    (math.nan, "NaN"),
    (math.inf, "inf"),
    (-math.inf, "-inf"),
    (1e-4, "0.0001"),
    (1.5e-4, "0.00015"),
    (-1.5e-300, "-1.5e-300"),
    (5e-324, "5e-324"),
    (1.7976931348623157e308, "1.7976931348623157e308"),
    (123456789.125, "123456789.125"),
    (0.30000000000000004, "0.30000000000000004"),
]


@pytest.mark.parametrize("value, expected", FLOATS, ids=[f[1] for f in FLOATS])
def test_float_format(value, expected):
    text = repr(Path2D(points=[[value, 0.0]]))
    assert f"points: [[{expected}, 0.0]]" in text
    assert f"x: [{expected}]" in text
