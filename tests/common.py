"""Shared named paths, helper objects and a slow NumPy reference for the derived quantities."""

import math

import numpy as np

# Named point lists used across the test modules.
EMPTY = []
ONE_POINT = [[1.0, 1.0]]
TWO_POINTS = [[0.0, 0.0], [2.0, 1.0]]
RIGHT_ANGLE = [[0.0, 0.0], [1.0, 0.0], [1.0, 1.0]]
STRAIGHT_LINE = [[0.0, 0.0], [1.0, 0.0], [2.0, 0.0], [3.0, 0.0]]
CCW_SQUARE = [[1.0, 0.0], [0.0, 1.0], [-1.0, 0.0], [0.0, -1.0]]
REPEATED_FIRST = [[0.0, 0.0], [0.0, 0.0], [1.0, 0.0]]

# The list-valued properties of a path, in the order the class defines them.
LIST_PROPERTIES = (
    "points",
    "x",
    "y",
    "path_length_per_point",
    "orientation",
    "unit_tangent_vector",
    "curvature",
)

NAN = math.nan
SQRT_HALF = math.sqrt(0.5)


class IndexOnly:
    """An integer-like object that only implements __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class FloatOnly:
    """A number-like object that only implements __float__."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class RaisingFloat:
    """An object whose float conversion raises the given exception."""

    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


class Holder:
    """Container so that the nested class has a dotted qualified name."""

    class Inner:
        pass


class Reentrant:
    """A number whose conversion runs `action` first (used to touch a path mid-call)."""

    def __init__(self, action, value):
        self.action = action
        self.value = value

    def __float__(self):
        self.action()
        return float(self.value)

    def __index__(self):
        self.action()
        return int(self.value)


class ReentrantSequence:
    """A sequence whose iteration and item access run `action` first."""

    def __init__(self, action, items):
        self.action = action
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        self.action()
        return self.items[i]

    def __iter__(self):
        self.action()
        return iter(self.items)


class LyingLengthSequence:
    """A sequence whose __len__ does not match the number of items its iteration yields."""

    def __init__(self, items, reported_length):
        self.items = list(items)
        self.reported_length = reported_length

    def __len__(self):
        return self.reported_length

    def __getitem__(self, i):
        return self.items[i]


# --- slow reference for the derived quantities -------------------------------------------


def _quiet(fn):
    """Non-finite inputs are allowed: the formulas give NaN or infinities without warning."""

    def wrapper(*args):
        with np.errstate(all="ignore"):
            return fn(*args)

    wrapper.__name__ = fn.__name__
    wrapper.__doc__ = fn.__doc__
    return wrapper


@_quiet
def ref_differences(v):
    """One-sided differences at both ends, halved central differences inside."""
    v = np.asarray(v, dtype=np.float64)
    m = len(v)
    d = np.zeros(m)
    if m < 2:
        return d
    d[0] = v[1] - v[0]
    d[m - 1] = v[m - 1] - v[m - 2]
    d[1 : m - 1] = (v[2:] - v[: m - 2]) * 0.5
    return d


@_quiet
def ref_path_length(points):
    pts = np.asarray(points, dtype=np.float64).reshape(-1, 2)
    if len(pts) == 0:
        return np.zeros(0)
    dx = pts[1:, 0] - pts[:-1, 0]
    dy = pts[1:, 1] - pts[:-1, 1]
    # np.cumsum accumulates sequentially, which is the evaluation order of the path length.
    return np.concatenate(([0.0], np.cumsum(np.sqrt(dx * dx + dy * dy))))


@_quiet
def ref_orientation(points):
    pts = np.asarray(points, dtype=np.float64).reshape(-1, 2)
    n = len(pts)
    if n == 0:
        return np.zeros(0)
    if n == 1:
        return np.zeros(1)
    x, y = pts[:, 0], pts[:, 1]
    dx = np.empty(n)
    dy = np.empty(n)
    dx[0], dy[0] = x[1] - x[0], y[1] - y[0]
    dx[-1], dy[-1] = x[-1] - x[-2], y[-1] - y[-2]
    dx[1:-1] = x[2:] - x[:-2]
    dy[1:-1] = y[2:] - y[:-2]
    return np.arctan2(dy, dx)


@_quiet
def ref_unit_tangent(x, y):
    dx = ref_differences(x)
    dy = ref_differences(y)
    m = min(len(dx), len(dy))
    dx, dy = dx[:m], dy[:m]
    r = np.sqrt(dx * dx + dy * dy)
    return np.stack([dx / r, dy / r], axis=1).reshape(-1, 2)


@_quiet
def ref_curvature(x, y, n):
    dx = ref_differences(x)[:n]
    dy = ref_differences(y)[:n]
    ddx = ref_differences(ref_differences(x))[:n]
    ddy = ref_differences(ref_differences(y))[:n]
    return (dx * ddy - dy * ddx) / np.power(dx * dx + dy * dy, 1.5)


def as_pairs(values):
    """A list of [x, y] lists as an (n, 2) float array (also for an empty list)."""
    return np.asarray(values, dtype=np.float64).reshape(-1, 2)
