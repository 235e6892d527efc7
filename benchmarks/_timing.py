"""Small timing helpers shared by the wayform benchmark scripts.

A benchmark is described by two ``Timed`` sides ("ours" and the NumPy peer).
Each side has a ``func`` that performs one call of the operation being
measured, and an optional ``prepare`` that builds, outside the timed region,
the input ``func`` receives, right before each call (for example a fresh
object per call, so that first-access costs can be measured repeatedly with
the object as warm in the caches as it is just after it was made).

``compare`` warms both sides up, picks a per-side repeat count so that each
trial lasts at least ``min_time`` seconds, then runs the trials alternating
the two sides (and alternating which side goes first) in the same process.
It reports the median seconds per call of each side.
"""

from __future__ import annotations

import gc
import itertools
import statistics
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any


@dataclass
class Timed:
    """One side of a comparison.

    ``func(item)`` is called once per repetition; ``item`` comes from
    ``prepare()`` (called untimed just before each call) or is ``None`` when no
    ``prepare`` is given.
    """

    func: Callable[[Any], Any]
    prepare: Callable[[], Any] | None = None


@dataclass
class Result:
    """Median seconds per call of each side, plus the raw per-trial samples."""

    ours: float
    peer: float
    ours_number: int
    peer_number: int
    ours_samples: list = field(default_factory=list)
    peer_samples: list = field(default_factory=list)

    @property
    def ratio(self) -> float:
        return self.ours / self.peer if self.peer > 0 else float("nan")


def run_trial(side: Timed, number: int) -> float:
    """Run ``number`` calls of ``side`` and return seconds per call.

    With ``prepare``, each call is timed on its own right after its input was
    built, and the input is released after the clock stops. The garbage
    collector is paused during timing (as ``timeit`` does).
    """
    func = side.func
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        if side.prepare is None:
            t0 = time.perf_counter()
            for _ in itertools.repeat(None, number):
                func(None)
            total = time.perf_counter() - t0
        else:
            total = 0.0
            for _ in range(number):
                item = side.prepare()
                t0 = time.perf_counter()
                func(item)
                total += time.perf_counter() - t0
                del item
    finally:
        if gc_was_enabled:
            gc.enable()
    return total / number


def calibrate(side: Timed, min_time: float, max_number: int = 1_000_000) -> int:
    """Return a repeat count that makes one trial last at least ``min_time``.

    The measurements made here double as warm-up.
    """
    number = 1
    while True:
        per_call = run_trial(side, number)
        if per_call * number >= min_time or number >= max_number:
            return number
        if per_call <= 0:
            number *= 10
        else:
            # aim a little above the target so one more round is rarely needed
            wanted = int(1.2 * min_time / per_call) + 1
            number = min(max_number, max(number * 2, wanted))


def compare(
    ours: Timed,
    peer: Timed,
    *,
    trials: int = 7,
    warmup: int = 1,
    min_time: float = 2e-3,
) -> Result:
    """Time ``ours`` against ``peer``, alternating them over ``trials`` trials."""
    for _ in range(warmup):
        run_trial(ours, 1)
        run_trial(peer, 1)
    n_ours = calibrate(ours, min_time)
    n_peer = calibrate(peer, min_time)

    ours_samples: list = []
    peer_samples: list = []
    for i in range(trials):
        if i % 2 == 0:
            ours_samples.append(run_trial(ours, n_ours))
            peer_samples.append(run_trial(peer, n_peer))
        else:
            peer_samples.append(run_trial(peer, n_peer))
            ours_samples.append(run_trial(ours, n_ours))

    return Result(
        ours=statistics.median(ours_samples),
        peer=statistics.median(peer_samples),
        ours_number=n_ours,
        peer_number=n_peer,
        ours_samples=ours_samples,
        peer_samples=peer_samples,
    )


def format_table(rows: list, headers: list) -> str:
    """Render rows (lists of strings) as a plain left/right aligned table."""
    widths = [len(h) for h in headers]
    for row in rows:
        for j, cell in enumerate(row):
            widths[j] = max(widths[j], len(cell))

    def fmt(row):
        # first column left-aligned (labels), the rest right-aligned (numbers)
        cells = [row[0].ljust(widths[0])]
        cells += [cell.rjust(w) for cell, w in zip(row[1:], widths[1:], strict=True)]
        return "  ".join(cells)

    lines = [fmt(headers), "  ".join("-" * w for w in widths)]
    lines += [fmt(row) for row in rows]
    return "\n".join(lines)


# One benchmark case at one size: our time, the peer's, and ours ÷ peer.
@dataclass
class Row:
    case: str
    n: int
    ours_s: float
    peer_s: float

    @property
    def ratio(self) -> float:
        return self.ours_s / self.peer_s if self.peer_s > 0 else float("nan")
