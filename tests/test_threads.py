"""Several threads at once: results equal the serial ones, and conflicting calls wait."""

import operator
import threading

import numpy as np
import pytest

from common import LIST_PROPERTIES
from wayform import ElasticBandMethod, InterpolationMethod, Path2D, ResamplingMethod

# Long enough that every call below runs its core computation without the GIL.
N = 20_000
THREADS = 3


def make_path():
    t = np.linspace(0.0, 40.0, N)
    noise = np.random.default_rng(7).normal(scale=1e-3, size=N)
    p = Path2D(x=t, y=np.sin(t) + noise)
    p.add_associated_values(t * 2.0)
    return p


QUERY = [20.3, 0.9]

# Every member of Path2D, as a call on a path.
CALLS = {
    **{name: operator.attrgetter(name) for name in LIST_PROPERTIES},
    **{name + "_np": operator.attrgetter(name + "_np") for name in LIST_PROPERTIES},
    "length": lambda p: p.length,
    "index_from_point": lambda p: p.index_from_point(QUERY),
    "path_length_from_point": lambda p: p.path_length_from_point(QUERY),
    "sub_path": lambda p: p.sub_path([5.0, 0.0], QUERY),
    "smoothed_path_chaikin": lambda p: p.smoothed_path_chaikin(3),
    "detect_corrupted_point_order": lambda p: p.detect_corrupted_point_order(0.5),
    "repair_corrupted_point_order": lambda p: p.repair_corrupted_point_order(0.5),
    "compute_circle_fit_curvature": lambda p: p.compute_circle_fit_curvature(0.001),
    "find_circle_segments": lambda p: p.find_circle_segments(0, N, 0.001),
    "resampled_path_linear": lambda p: p.resampled_path(ResamplingMethod.ByNumberPoints(3 * N)),
    "resampled_path_cubic": lambda p: p.resampled_path(
        ResamplingMethod.BySamplingDistance(0.01, False), InterpolationMethod.Cubic
    ),
    "elastic_band_orthogonal": lambda p: p.smoothed_path_elastic_band(0.05),
    "elastic_band_square": lambda p: p.smoothed_path_elastic_band(
        0.05, ElasticBandMethod.SquareBounds
    ),
    "associated_values": lambda p: p.associated_values(0),
    "associated_value_np": lambda p: p.associated_value_np(0),
}


def comparable(result):
    """A text that two results share exactly when they are equal, NaN included."""
    if isinstance(result, Path2D):
        return repr((result.points, result.associated_values(0)))
    if isinstance(result, np.ndarray):
        return repr((result.dtype, result.shape, result.tolist()))
    return repr(result)


def run_in_threads(count, work):
    """Runs work(i) for i < count in threads started together; returns the results in order."""
    barrier = threading.Barrier(count)
    results = [None] * count
    errors = []

    def run(i):
        barrier.wait()
        try:
            results[i] = work(i)
        except BaseException as exc:  # reported below, with the thread's own traceback
            errors.append(exc)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    return results


@pytest.fixture(scope="module")
def serial_results():
    # Each call on a fresh path, so that each fills the caches it reads, as in the threads.
    return {name: comparable(call(make_path())) for name, call in CALLS.items()}


@pytest.mark.parametrize("sharing", ["shared", "separate"])
def test_every_call_from_many_threads_equals_serial(serial_results, sharing):
    names = list(CALLS)
    shared = make_path()
    paths = [shared] * THREADS if sharing == "shared" else [make_path() for _ in range(THREADS)]

    def work(i):
        # Each thread starts at another call, so different calls overlap on the shared path.
        order = names[i * len(names) // THREADS :] + names[: i * len(names) // THREADS]
        return {name: comparable(CALLS[name](paths[i])) for name in order}

    for results in run_in_threads(THREADS, work):
        assert results == serial_results
    # Every cache of the shared path is complete: its text, which shows them, is the one of a
    # path that made every call in turn.
    reference = make_path()
    for call in CALLS.values():
        call(reference)
    assert repr(shared if sharing == "shared" else paths[0]) == repr(reference)


@pytest.mark.parametrize("name", ["curvature_np", "orientation_np", "elastic_band_square"])
def test_one_cache_filled_by_many_threads_at_once(serial_results, name):
    p = make_path()
    results = run_in_threads(THREADS, lambda i: comparable(CALLS[name](p)))
    assert results == [serial_results[name]] * THREADS


class SlowSequence:
    """A sequence whose first element read announces itself and gives up the GIL a while."""

    def __init__(self, values, started):
        self.values = values
        self.started = started

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        if i == 0:
            self.started.set()
            threading.Event().wait(0.2)  # drops the GIL inside the borrow
        return self.values[i]


@pytest.mark.parametrize(
    "read",
    [
        pytest.param(lambda p: p.length, id="property"),
        pytest.param(lambda p: p.associated_values(0), id="method"),
        pytest.param(lambda p: p.add_associated_values(list(range(N))), id="add"),
    ],
)
def test_call_of_another_thread_waits_for_add_associated_values(read):
    """Regression: such calls were refused with 'Already mutably borrowed' / 'Already borrowed'."""
    p = make_path()
    started = threading.Event()
    added = threading.Event()
    seen = {}

    def reader():
        started.wait()
        read(p)
        seen["add_had_ended"] = added.is_set()

    thread = threading.Thread(target=reader)
    thread.start()
    assert p.add_associated_values(SlowSequence([1.0] * N, started)) == 1
    added.set()
    thread.join()
    # The reader waited for the whole conversion instead of being refused or cutting in.
    assert seen == {"add_had_ended": True}


@pytest.mark.parametrize("dtype", [np.int64, np.float32])
def test_reads_wait_while_numpy_casts_the_values_being_added(dtype):
    """Regression: NumPy drops the GIL during the cast; the reading thread was refused."""
    p = make_path()
    values = np.arange(N, dtype=dtype)
    started = threading.Event()
    stop = threading.Event()
    lengths = []
    errors = []

    def reader():
        started.set()
        try:
            while not stop.is_set():
                lengths.append(p.length)
        except RuntimeError as exc:
            errors.append(exc)

    thread = threading.Thread(target=reader)
    thread.start()
    started.wait()
    try:
        handles = [p.add_associated_values(values) for _ in range(5)]
    finally:
        stop.set()
        thread.join()
    assert errors == []
    assert handles == [1, 2, 3, 4, 5]
    assert set(lengths) <= {p.length}
    assert p.associated_value_np(5).tolist() == values.astype(float).tolist()


def test_add_associated_values_waits_for_a_long_computation_on_another_thread(serial_results):
    p = make_path()

    def work(i):
        if i == 0:
            return comparable(p.smoothed_path_elastic_band(0.05))
        return p.add_associated_values(np.full(N, float(i)))

    smoothed, *handles = run_in_threads(3, work)
    assert smoothed == serial_results["elastic_band_orthogonal"]
    assert sorted(handles) == [1, 2]
    assert {p.associated_values(h)[0] for h in handles} == {1.0, 2.0}
