"""A tour of wayform on a noisy vehicle track, drawn with matplotlib.

The track goes through repair, resampling, both elastic bands and Chaikin smoothing; then come
curvature profiles, projection of free points and a sub-path that carries a per-point series.
Each figure shows one behaviour that the guide (docs/guide.md) explains.

    python -m pip install ".[examples]"
    python examples/tour.py [output folder, default docs/images]
"""

import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # files only, no window

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import numpy.typing as npt  # noqa: E402
from matplotlib.axes import Axes  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.patches import Rectangle  # noqa: E402

from wayform import ElasticBandMethod, InterpolationMethod, Path2D, ResamplingMethod  # noqa: E402

Array = npt.NDArray[np.float64]

RAW = "0.55"
RESAMPLED = "tab:blue"
ORTHOGONAL = "tab:orange"
SQUARE = "tab:green"
CHAIKIN = "tab:purple"
REMOVED = "tab:red"


def synthetic_track(seed: int = 7) -> tuple[Array, Array, list[int]]:
    """A vehicle drives straight, turns left, then right, slowing in the turns. GPS fixes come
    once per second with 0.3 m of noise, and two pairs of fixes arrive swapped.

    Returns the points, the speed at each fix and the indices of the swapped pairs."""
    rng = np.random.default_rng(seed)
    # Heading rate (rad/s) and speed (m/s) for each second of the drive.
    turn_rate = np.concatenate([np.zeros(15), np.full(20, 0.1), np.zeros(10), np.full(20, -0.1)])
    speed = np.concatenate([np.full(15, 6.0), np.full(20, 3.0), np.full(10, 6.0), np.full(20, 3.0)])
    speed = np.convolve(speed, np.ones(5) / 5, mode="same")  # gentle braking and accelerating
    speed[:2] = 6.0
    speed[-2:] = 3.0
    heading = np.cumsum(turn_rate)
    steps = np.column_stack((speed * np.cos(heading), speed * np.sin(heading)))
    points = np.vstack(([0.0, 0.0], np.cumsum(steps, axis=0)))
    points += rng.normal(scale=0.3, size=points.shape)
    speeds = np.concatenate(([speed[0]], speed))
    swapped = [8, 50]
    for i in swapped:
        points[[i, i + 1]] = points[[i + 1, i]]
    return points, speeds, swapped


def save(figure: Figure, folder: Path, name: str) -> None:
    figure.savefig(folder / name, dpi=110, bbox_inches="tight")
    plt.close(figure)


def plot_path(axes: Axes, path: Path2D, style: str, **options: object) -> None:
    points = path.points_np
    axes.plot(points[:, 0], points[:, 1], style, **options)  # type: ignore[arg-type]


def tour_figure(raw: Path2D, even: Path2D, folder: Path) -> None:
    """The whole pipeline: repair and resampling, both bands and Chaikin at a turn, and the
    curvature profiles along the track."""
    orthogonal = even.smoothed_path_elastic_band(1.0)
    square = even.smoothed_path_elastic_band(1.0, ElasticBandMethod.SquareBounds)
    assert orthogonal is not None and square is not None
    chaikin = even.smoothed_path_chaikin(2)

    figure, (track, turn, profile) = plt.subplots(1, 3, figsize=(15, 4.6))
    plot_path(track, raw, ".", color=RAW, markersize=4, label="GPS fixes")
    plot_path(track, even, "-", color=RESAMPLED, linewidth=1.2, label="repaired, resampled (2 m)")
    plot_path(track, orthogonal, "-", color=ORTHOGONAL, linewidth=1.2, label="elastic band")
    track.set_title("repair → resample → elastic band")
    track.set_aspect("equal")
    track.legend(loc="lower right", fontsize=8)

    plot_path(turn, raw, "o", color=RAW, markersize=5, label="GPS fixes")
    plot_path(turn, even, ".", color=RESAMPLED, markersize=4, label="resampled")
    plot_path(turn, orthogonal, "-", color=ORTHOGONAL, label="band, OrthogonalBounds (1 m)")
    plot_path(turn, square, "--", color=SQUARE, label="band, SquareBounds (1 m)")
    plot_path(turn, chaikin, ":", color=CHAIKIN, linewidth=2, label="Chaikin, 2 passes")
    # A 24 m square around the fix in the middle of the left turn.
    middle = raw.points_np[25]
    turn.set_xlim(middle[0] - 12, middle[0] + 12)
    turn.set_ylim(middle[1] - 12, middle[1] + 12)
    turn.set_aspect("equal")
    turn.set_title("at the left turn")
    turn.legend(loc="upper left", fontsize=8)

    s = even.path_length_per_point_np
    profile.plot(s, even.curvature_np, color=RESAMPLED, linewidth=0.8, label="resampled .curvature")
    profile.plot(
        orthogonal.path_length_per_point_np,
        orthogonal.curvature_np,
        color=ORTHOGONAL,
        label="band .curvature (signed)",
    )
    profile.plot(
        orthogonal.path_length_per_point_np,
        orthogonal.compute_circle_fit_curvature(0.05),
        color="black",
        linewidth=1.5,
        label="band compute_circle_fit_curvature (unsigned)",
    )
    profile.axhline(0.0, color="0.8", linewidth=0.8)
    profile.set_ylim(-0.16, 0.16)
    profile.set_xlabel("arc length (m)")
    profile.set_ylabel("curvature (1/m)")
    profile.set_title("curvature profiles")
    profile.legend(loc="lower left", fontsize=8)
    save(figure, folder, "tour.png")


def repair_figure(raw: Path2D, swapped: int, folder: Path) -> None:
    """Both points of a swapped pair are suspicious, and both are removed."""
    repaired = raw.repair_corrupted_point_order()
    window = slice(swapped - 3, swapped + 5)
    points = raw.points_np[window]
    suspicious = [i for i in raw.detect_corrupted_point_order() if window.start <= i < window.stop]

    figure, axes = plt.subplots(figsize=(7, 3.2))
    axes.plot(points[:, 0], points[:, 1], "-o", color=RAW, label="received order")
    for index in range(window.start, window.stop):
        x, y = raw.points_np[index]
        axes.annotate(str(index), (x, y), textcoords="offset points", xytext=(0, 7), ha="center")
    marked = raw.points_np[suspicious]
    axes.plot(
        marked[:, 0],
        marked[:, 1],
        "x",
        color=REMOVED,
        markersize=12,
        mew=2,
        label=f"detect_corrupted_point_order(): {suspicious}",
    )
    kept = repaired.points_np
    inside = (kept[:, 0] >= points[:, 0].min() - 1) & (kept[:, 0] <= points[:, 0].max() + 1)
    axes.plot(
        kept[inside, 0],
        kept[inside, 1] - 3,
        "-o",
        color=RESAMPLED,
        label="repair_corrupted_point_order() (drawn 3 m lower)",
    )
    axes.set_title(f"fixes {swapped} and {swapped + 1} arrived swapped: both are removed")
    axes.set_ylim(points[:, 1].min() - 5, points[:, 1].max() + 5)
    axes.set_xlabel("x (m)")
    axes.set_ylabel("y (m)")
    axes.legend(loc="upper right", fontsize=8)
    save(figure, folder, "repair.png")


def band_spacing_figure(folder: Path) -> None:
    """The band minimises second differences of the points, so uneven spacing reads as bending:
    resample first."""
    rng = np.random.default_rng(3)
    # A gentle arc sampled densely in its first half and sparsely in its second.
    t = np.concatenate([np.linspace(0.0, 0.5, 40, endpoint=False), np.linspace(0.5, 1.0, 8)])
    arc = np.column_stack((60.0 * t, 8.0 * np.sin(np.pi * t)))
    noisy = Path2D(arc + rng.normal(scale=0.1, size=arc.shape))
    direct = noisy.smoothed_path_elastic_band(1.0)
    even = noisy.resampled_path(ResamplingMethod.by_sampling_distance(1.0, drop_last=False))
    resampled_first = even.smoothed_path_elastic_band(1.0)
    assert direct is not None and resampled_first is not None

    figure, axes = plt.subplots(figsize=(9, 3.4))
    plot_path(axes, noisy, "o", color=RAW, markersize=3, label="input, uneven spacing")
    plot_path(axes, direct, "-", color=REMOVED, label="band on the input (1 m)")
    plot_path(
        axes,
        resampled_first,
        "-",
        color=ORTHOGONAL,
        label="band after resampled_path(by_sampling_distance(1.0))",
    )
    axes.set_title("the elastic band expects evenly spaced points")
    axes.set_aspect("equal")
    axes.legend(loc="lower center", fontsize=8)
    save(figure, folder, "band_spacing.png")


def band_bounds_figure(folder: Path) -> None:
    """OrthogonalBounds moves each point along its normal; SquareBounds within a box."""
    corner = Path2D([[0, 0], [2, 0], [4, 0], [6, 0], [8, 0], [8, 2], [8, 4], [8, 6], [8, 8]])
    d = 0.8
    orthogonal = corner.smoothed_path_elastic_band(d)
    square = corner.smoothed_path_elastic_band(d, ElasticBandMethod.SquareBounds)
    assert orthogonal is not None and square is not None

    figure, axes = plt.subplots(1, 2, figsize=(10, 5), sharey=True)
    points = corner.points_np
    for panel, result, color, name in [
        (axes[0], orthogonal, ORTHOGONAL, "OrthogonalBounds (default)"),
        (axes[1], square, SQUARE, "SquareBounds"),
    ]:
        panel.plot(points[:, 0], points[:, 1], "o-", color=RAW, label="input")
        for i in range(1, len(points) - 1):
            x, y = points[i]
            if result is orthogonal:
                theta = corner.orientation[i]
                normal = np.array([np.sin(theta), -np.cos(theta)]) * d
                panel.plot(
                    [x - normal[0], x + normal[0]],
                    [y - normal[1], y + normal[1]],
                    color=color,
                    alpha=0.5,
                    linewidth=4,
                )
            else:
                panel.add_patch(Rectangle((x - d, y - d), 2 * d, 2 * d, color=color, alpha=0.2))
        plot_path(panel, result, "o-", color=color, label=f"smoothed_path_elastic_band({d})")
        panel.set_title(name)
        panel.set_aspect("equal")
        panel.legend(loc="upper left", fontsize=8)
    save(figure, folder, "band_bounds.png")


def curvature_sign_figure(folder: Path) -> None:
    """.curvature is signed; the circle-fit curvature is not."""
    t = np.linspace(0.0, 2.0 * np.pi, 120)
    s_curve = Path2D(np.column_stack((10.0 * t, 10.0 * np.sin(t))))
    s = s_curve.path_length_per_point_np

    figure, (shape, profile) = plt.subplots(1, 2, figsize=(11, 3.4))
    plot_path(shape, s_curve, "-", color=RESAMPLED)
    # Travelling to the right, the crest is a turn to the right, the trough one to the left.
    shape.annotate("right turn", (8, 12))
    shape.annotate("left turn", (40, -15))
    shape.set_ylim(-18, 18)
    shape.set_aspect("equal")
    shape.set_title("an S-curve")
    profile.plot(s, s_curve.curvature_np, color=ORTHOGONAL, label=".curvature: + left, − right")
    profile.plot(
        s,
        s_curve.compute_circle_fit_curvature(0.01),
        color="black",
        label="compute_circle_fit_curvature(): always ≥ 0",
    )
    profile.axhline(0.0, color="0.8", linewidth=0.8)
    profile.set_xlabel("arc length")
    profile.set_ylabel("curvature")
    profile.legend(loc="lower right", fontsize=8)
    profile.set_ylim(-0.16, 0.12)
    profile.set_title("signed and unsigned curvature")
    save(figure, folder, "curvature_sign.png")


def projection_figure(folder: Path) -> None:
    """The projection is the perpendicular foot, never clamped to a segment; only the two end
    points snap, within ε per coordinate."""
    path = Path2D([[0, 0], [10, 0], [10, 10], [20, 10]])
    epsilon = 0.8  # exaggerated, to be seen
    queries = [(4.0, 3.0), (12.5, 5.0), (12.0, -2.0), (14.0, -3.0), (-0.5, 0.6), (-2.0, -1.0)]

    figure, axes = plt.subplots(figsize=(7.5, 5.2))
    plot_path(axes, path, "o-", color=RESAMPLED, linewidth=2, label="path")
    for x, y in [path.points[0], path.points[-1]]:
        axes.add_patch(
            Rectangle(
                (x - epsilon, y - epsilon),
                2 * epsilon,
                2 * epsilon,
                fill=False,
                linestyle="--",
                color=RESAMPLED,
            )
        )
    axes.fill([10, 16, 16, 10], [0, 0, -6, -6], color=REMOVED, alpha=0.08)
    axes.annotate("outer wedge of the corner", (11, -5.5), color=REMOVED)
    for query in queries:
        index = path.index_from_point(query, epsilon)
        length = path.path_length_from_point(query, epsilon)
        axes.plot(*query, "s", color="black")
        if index is None or length is None:
            axes.annotate("None", query, textcoords="offset points", xytext=(6, -4))
            continue
        foot = position_at(path, length)
        axes.annotate("", foot, query, arrowprops={"arrowstyle": "->", "color": ORTHOGONAL})
        axes.annotate(f"index {index}", query, textcoords="offset points", xytext=(6, -4))
    axes.set_title(f"index_from_point(q, epsilon={epsilon}): perpendicular feet, never clamped")
    axes.set_aspect("equal")
    axes.legend(loc="upper left", fontsize=8)
    save(figure, folder, "projection.png")


def position_at(path: Path2D, length: float) -> tuple[float, float]:
    """The point of `path` at arc length `length`, for drawing."""
    s = path.path_length_per_point_np
    points = path.points_np
    return float(np.interp(length, s, points[:, 0])), float(np.interp(length, s, points[:, 1]))


def series_figure(raw: Path2D, speed: int, folder: Path) -> None:
    """Resampling and sub_path carry associated values; the smoothers drop them."""
    even = raw.resampled_path(ResamplingMethod.by_sampling_distance(2.0), InterpolationMethod.Cubic)
    piece = even.sub_path(start=even.points[20], end=even.points[-25])
    band = even.smoothed_path_elastic_band(0.5)
    chaikin = even.smoothed_path_chaikin(1)
    assert piece is not None and band is not None

    figure, axes = plt.subplots(figsize=(14, 4.2))
    values_seen = raw.associated_value_np(speed)
    assert values_seen is not None
    scale = {"vmin": float(values_seen.min()), "vmax": float(values_seen.max()), "cmap": "viridis"}
    for column, (name, path) in enumerate(
        [
            ("raw", raw),
            ("resampled_path", even),
            ("sub_path", piece),
            ("elastic band", band),
            ("Chaikin", chaikin),
        ]
    ):
        points = path.points_np + [150.0 * column, 0.0]  # side by side
        values = path.associated_value_np(speed)
        if values is None:
            axes.plot(points[:, 0], points[:, 1], ".", color="0.7", markersize=3)
            title = f"{name}:\nassociated_values({speed})\nis None"
        else:
            shown = axes.scatter(points[:, 0], points[:, 1], c=values, s=6, **scale)  # type: ignore[arg-type]
            title = name
        axes.annotate(title, (150.0 * column + 60, 150), ha="center", va="bottom", fontsize=9)
    figure.colorbar(shown, ax=axes, label="speed (m/s), an associated series", shrink=0.8)
    axes.set_aspect("equal")
    axes.set_ylim(-10, 200)
    axes.set_xticks([])
    axes.set_yticks([])
    axes.set_title("associated values: carried by resampling and sub_path, dropped by smoothing")
    save(figure, folder, "series.png")


def main(folder: Path) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    points, speeds, swapped = synthetic_track()
    raw = Path2D(points)
    speed = raw.add_associated_values(speeds)
    print("swapped pairs at", swapped, "; suspicious:", raw.detect_corrupted_point_order())

    repaired = raw.repair_corrupted_point_order()
    even = repaired.resampled_path(ResamplingMethod.by_sampling_distance(2.0))
    print(
        f"{len(raw.points)} fixes, {len(repaired.points)} after repair, "
        f"{len(even.points)} after resampling to 2 m; length {even.length:.1f} m"
    )

    tour_figure(raw, even, folder)
    repair_figure(raw, swapped[0], folder)
    band_spacing_figure(folder)
    band_bounds_figure(folder)
    curvature_sign_figure(folder)
    projection_figure(folder)
    series_figure(raw, speed, folder)
    print("figures written to", folder)


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parents[1] / "docs" / "images")
