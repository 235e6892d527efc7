"""A short tour of wayform: build a path, read what is derived from it, attach values."""

import numpy as np

import wayform

# A quarter circle of radius 2, sampled at 9 points.
angle = np.linspace(0.0, np.pi / 2, 9)
path = wayform.Path2D(np.column_stack((2.0 * np.cos(angle), 2.0 * np.sin(angle))))

print("points:         ", len(path.points))
print(f"length:          {path.length:.6f} (exact arc: {np.pi:.6f})")
print("orientation:    ", np.round(path.orientation_np, 4))
print("curvature:      ", np.round(path.curvature_np, 4), "(a circle of radius 2 has 0.5)")

# Per-point values travel with the path under an integer handle.
handle = path.add_associated_values(np.arange(9.0))
print("speed limits:   ", path.associated_values(handle))

# Small paths read naturally as lists.
corner = wayform.Path2D([[0, 0], [1, 0], [1, 1]])
print("corner curvature:", corner.curvature)
print(repr(corner))

# Locate a free point on the path and cut the path between two points; series come along.
query = [1.2, 1.3]
print("index before foot:", path.index_from_point(query))
print(f"length to foot:    {path.path_length_from_point(query):.6f}")
piece = path.sub_path(start=[1.9, 0.6], end=[0.6, 1.9])
assert piece is not None  # None when an end point cannot be placed or start lies after end
carried = piece.associated_value_np(handle)  # None only for a handle that names no series
assert carried is not None
print("sub-path series: ", np.round(carried, 4))

# Resample to equidistant points (linear here; Catmull-Rom with InterpolationMethod.Cubic).
fine = path.resampled_path(wayform.ResamplingMethod.BySamplingDistance(0.25, drop_last=False))
spacing = np.diff(fine.path_length_per_point_np)
print("resampled points:", len(fine.points), "spacing", np.round(spacing[:4], 4))

# Circle fits recover the radius: curvature 0.5 along the whole arc.
print("circle segments: ", path.find_circle_segments(0, len(path.points)))

# The smoothest path that keeps every inner point within 0.1 of the corner path, along its normals.
band = corner.smoothed_path_elastic_band(0.1)
assert band is not None  # None when the problem has no solution (e.g. NaN input)
print("elastic band:    ", np.round(band.points_np, 4).tolist())

# Corner cutting, and a path with two swapped points repaired.
print("Chaikin points:  ", len(corner.smoothed_path_chaikin(3).points))
swapped = wayform.Path2D([[0, 0], [1, 0], [3, 0], [2, 0], [4, 0]])
print("suspicious:      ", swapped.detect_corrupted_point_order())
print("repaired:        ", swapped.repair_corrupted_point_order().points)
