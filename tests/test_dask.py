"""Paths on a real Dask cluster with worker processes: the example's results equal a serial loop,
and paths cross to the workers and back by pickling unchanged."""

import copy
import sys
from pathlib import Path

import numpy as np
from dask.distributed import Client, LocalCluster

# The example is the code under test; worker processes inherit this search path.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))

import dask_tracks  # noqa: E402


def test_cluster_results_equal_the_serial_loop_and_paths_round_trip(tmp_path):
    table = tmp_path / "tracks.parquet"
    dask_tracks.write_tracks(table, tracks=16)
    tracks = dask_tracks.read_tracks(table)
    serial = dask_tracks.process_serially(tracks)
    track, path = tracks[3]

    with (
        LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
        ) as cluster,
        Client(cluster) as client,
    ):
        # Under load a worker process may register after the cluster has started.
        client.wait_for_workers(2, timeout=120)
        assert len(client.scheduler_info()["workers"]) == 2
        distributed = dask_tracks.process_on_cluster(client, tracks, batch_size=4)
        echoed = client.submit(copy.deepcopy, path, pure=False).result()

    assert [r.summary.track for r in distributed] == list(range(16))
    assert dask_tracks.same_results(serial, distributed)
    # Every track lost its swapped pair of fixes to the repair.
    assert all(r.summary.kept == r.summary.fixes - 2 for r in serial)
    assert echoed is not path
    np.testing.assert_array_equal(echoed.x_np, path.x_np)
    np.testing.assert_array_equal(echoed.y_np, path.y_np)
    np.testing.assert_array_equal(echoed.associated_value_np(0), path.associated_value_np(0))
    assert echoed.associated_values(1) is None
