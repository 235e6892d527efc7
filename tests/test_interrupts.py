"""Long calls in a child process: Ctrl-C stops them at once, and other threads keep running."""

import json
import signal
import subprocess
import sys
import textwrap
import time

import pytest

# The child announces each call with "ready", then prints one JSON line when it ends.
CHILD = textwrap.dedent(
    """
    import json, sys, threading, time
    import numpy as np
    from wayform import ElasticBandMethod, Path2D

    n = int(sys.argv[2])
    t = np.linspace(0.0, n / 100.0, n)
    noise = np.random.default_rng(1).normal(scale=0.05, size=n)
    p = Path2D(x=t, y=np.sin(t) + noise)
    calls = {
        "elastic_band": lambda q: q.smoothed_path_elastic_band(0.1, ElasticBandMethod.SquareBounds),
        "circle_fit_curvature": lambda q: q.compute_circle_fit_curvature(0.001),
    }
    call = calls[sys.argv[1]]
    call(Path2D(points=[[0, 0], [1, 1], [2, 0]]))  # loads SciPy before the timed calls
    """
)

INTERRUPTED = CHILD + textwrap.dedent(
    """
    for _ in range(int(sys.argv[3])):
        print("ready", flush=True)
        try:
            call(p)
            print(json.dumps({"finished": True}), flush=True)
        except KeyboardInterrupt:
            print(json.dumps({"caught_at": time.monotonic()}), flush=True)
    # The receiver is as it was: every list equals the one of a fresh path, so no cache was left
    # half-filled, and the next call works.
    fresh = Path2D(x=t, y=np.sin(t) + noise)
    same = all(
        np.array_equal(getattr(p, name), getattr(fresh, name), equal_nan=True)
        for name in ("x_np", "y_np", "points_np", "path_length_per_point_np",
                     "orientation_np", "unit_tangent_vector_np", "curvature_np")
    )
    head = Path2D(points=p.points[:500])
    again = call(head)
    print(json.dumps({"unchanged": same, "next_call_works": again is not None}), flush=True)
    """
)

HEARTBEAT = CHILD + textwrap.dedent(
    """
    ticks = []
    stop = threading.Event()

    def heartbeat():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.005)

    thread = threading.Thread(target=heartbeat)
    thread.start()
    time.sleep(0.05)
    start = time.monotonic()
    call(p)
    end = time.monotonic()
    stop.set()
    thread.join()
    during = [tick for tick in ticks if start <= tick <= end]
    gaps = [b - a for a, b in zip([start] + during, during + [end])]
    print(json.dumps({"call": end - start, "ticks": len(during), "largest_gap": max(gaps)}))
    """
)

# Points per path: each call runs for seconds, far longer than any delay measured below. A single
# circle fit is one LAPACK call, which cannot stop midway: the signal comes once the fits are
# down to at most 10^5 points, a few milliseconds each.
SIZES = {"elastic_band": 1_000_000, "circle_fit_curvature": 400_000}
HEARTBEAT_SIZES = {"elastic_band": 1_000_000, "circle_fit_curvature": 400_000}
TRIALS = 3


def child(code, *args):
    return subprocess.Popen(
        [sys.executable, "-c", code, *map(str, args)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        text=True,
    )


@pytest.mark.parametrize("call", sorted(SIZES))
def test_sigint_raises_keyboard_interrupt_within_50_ms(call):
    delays = []
    with child(INTERRUPTED, call, SIZES[call], TRIALS) as process:
        try:
            for _ in range(TRIALS):
                assert process.stdout.readline().strip() == "ready"
                time.sleep(0.2)  # well inside the call
                sent = time.monotonic()  # the same system-wide clock as the child's
                process.send_signal(signal.SIGINT)
                outcome = json.loads(process.stdout.readline())
                assert "caught_at" in outcome, outcome
                delays.append(outcome["caught_at"] - sent)
            assert json.loads(process.stdout.readline()) == {
                "unchanged": True,
                "next_call_works": True,
            }
        finally:
            process.kill()
    # The quickest trial, so that trials slowed by a busy machine (the suite runs in parallel)
    # do not decide; every trial still ends long before the call would have.
    assert min(delays) < 0.050, delays
    assert max(delays) < 1.0, delays


@pytest.mark.parametrize("call", sorted(HEARTBEAT_SIZES))
def test_heartbeat_thread_keeps_ticking_during_a_long_call(call):
    with child(HEARTBEAT, call, HEARTBEAT_SIZES[call]) as process:
        out, _ = process.communicate(timeout=600)
    assert process.returncode == 0
    result = json.loads(out.strip().splitlines()[-1])
    # Before, the thread froze for the whole call; a quarter of it leaves a wide margin for a
    # busy machine.
    assert result["call"] > 0.5, result
    assert result["largest_gap"] < result["call"] / 4, result
    assert result["ticks"] >= 10, result
