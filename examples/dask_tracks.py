"""Many paths, many machines: smooth a table of vehicle tracks on a Dask cluster.

The tracks live in one Parquet table (one row per GPS fix: track, x, y, speed). Each track
becomes a Path2D with its speed as an associated series, and the paths travel to worker
processes and back by pickling. On the workers each track is repaired, resampled to 1 m and
smoothed with the elastic band, and its curvature is summarised. The results are the same, bit
for bit, as those of a plain loop in one process.

    python -m pip install ".[dask]"
    python examples/dask_tracks.py [number of tracks, default 10000]

Dask ships functions defined in a script (or a notebook) by value, together with the globals
they name. wayform's classes report "builtins" as their module, so a class object cannot be
pickled by name: such functions reach the classes through the module (wayform.Path2D), and
annotations stay strings (the __future__ import below). Paths themselves pickle as values.
"""

from __future__ import annotations

import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pandas as pd
from dask.distributed import Client, LocalCluster

import wayform


@dataclass(frozen=True)
class TrackSummary:
    track: int
    fixes: int  # GPS fixes received
    kept: int  # fixes left after repair
    length: float  # metres, of the smoothed track
    mean_abs_curvature: float  # 1/m
    max_abs_curvature: float  # 1/m
    mean_speed: float  # m/s, from the resampled speed series


@dataclass(frozen=True)
class TrackResult:
    summary: TrackSummary
    smoothed: wayform.Path2D  # comes back from the worker by pickling


def write_tracks(path: Path, tracks: int, seed: int = 1) -> None:
    """Writes `tracks` synthetic drives, 40 to 120 fixes each, to a Parquet file."""
    rng = np.random.default_rng(seed)
    tables = []
    for track in range(tracks):
        n = int(rng.integers(40, 121))
        turn_rate = np.repeat(rng.normal(scale=0.08, size=n // 10 + 1), 10)[:n]
        speed = np.clip(8.0 - 30.0 * np.abs(turn_rate) + rng.normal(scale=0.3, size=n), 2.0, None)
        heading = rng.uniform(-np.pi, np.pi) + np.cumsum(turn_rate)
        x = np.cumsum(speed * np.cos(heading)) + rng.normal(scale=0.3, size=n)
        y = np.cumsum(speed * np.sin(heading)) + rng.normal(scale=0.3, size=n)
        swap = int(rng.integers(5, n - 5))  # one pair of fixes arrives in the wrong order
        x[[swap, swap + 1]] = x[[swap + 1, swap]]
        y[[swap, swap + 1]] = y[[swap + 1, swap]]
        tables.append(pd.DataFrame({"track": track, "x": x, "y": y, "speed": speed}))
    pd.concat(tables, ignore_index=True).to_parquet(path, engine="pyarrow", index=False)


def read_tracks(path: Path) -> list[tuple[int, wayform.Path2D]]:
    """One path per track, in track order, with its speed as associated series 0."""
    table = pd.read_parquet(path, engine="pyarrow")
    paths = []
    for track, rows in table.groupby("track", sort=True):
        path2d = wayform.Path2D(x=rows["x"].to_numpy(), y=rows["y"].to_numpy())
        path2d.add_associated_values(rows["speed"].to_numpy())
        paths.append((int(track), path2d))
    return paths


def process_track(track: int, raw: wayform.Path2D) -> TrackResult:
    """Repair, resample to 1 m, smooth within 0.5 m, and summarise the curvature."""
    repaired = raw.repair_corrupted_point_order()
    even = repaired.resampled_path(wayform.ResamplingMethod.by_sampling_distance(1.0))
    smoothed = even.smoothed_path_elastic_band(0.5)
    if smoothed is None:  # no solution (for example NaN input): keep the resampled track
        smoothed = even
    curvature = np.abs(smoothed.curvature_np)
    speed = even.associated_value_np(0)  # the band drops series; resampling carries them
    assert speed is not None
    summary = TrackSummary(
        track=track,
        fixes=len(raw.points),
        kept=len(repaired.points),
        length=smoothed.length,
        mean_abs_curvature=float(curvature.mean()),
        max_abs_curvature=float(curvature.max()),
        mean_speed=float(speed.mean()),
    )
    return TrackResult(summary, smoothed)


def process_batch(batch: list[tuple[int, wayform.Path2D]]) -> list[TrackResult]:
    return [process_track(track, path) for track, path in batch]


def process_serially(tracks: list[tuple[int, wayform.Path2D]]) -> list[TrackResult]:
    return process_batch(tracks)


def process_on_cluster(
    client: Client, tracks: list[tuple[int, wayform.Path2D]], batch_size: int = 250
) -> list[TrackResult]:
    """Sends the paths to the workers in batches (one task per batch keeps the scheduler's
    per-task cost small against the work) and gathers the results in track order."""
    batches = [tracks[i : i + batch_size] for i in range(0, len(tracks), batch_size)]
    # The batches go straight to the workers instead of inside the task graph. hash=False and
    # pure=False: each batch is used once, so Dask need not hash it (by pickling it a second
    # time) to find duplicates.
    data = client.scatter(batches, hash=False)
    futures = client.map(process_batch, data, pure=False)
    return [result for batch in client.gather(futures) for result in batch]


def same_results(a: list[TrackResult], b: list[TrackResult]) -> bool:
    """Equal summaries and bit-identical smoothed points."""
    return len(a) == len(b) and all(
        x.summary == y.summary and x.smoothed.points_np.tobytes() == y.smoothed.points_np.tobytes()
        for x, y in zip(a, b, strict=True)
    )


def main(tracks: int) -> None:
    with tempfile.TemporaryDirectory() as folder:
        table = Path(folder) / "tracks.parquet"
        write_tracks(table, tracks)
        paths = read_tracks(table)
    print(f"{len(paths)} tracks, {sum(len(p.points) for _, p in paths)} fixes")

    start = time.perf_counter()
    serial = process_serially(paths)
    print(f"serial loop: {time.perf_counter() - start:.1f} s")

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True) as cluster:
        with Client(cluster) as client:
            start = time.perf_counter()
            distributed = process_on_cluster(client, paths)
            print(f"2 worker processes: {time.perf_counter() - start:.1f} s")

    assert same_results(serial, distributed), "the cluster disagrees with the serial loop"
    summaries = pd.DataFrame([r.summary for r in distributed])
    print("results equal the serial loop, bit for bit")
    print(summaries.describe().loc[["mean", "min", "max"]].round(3).to_string())


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10_000)
