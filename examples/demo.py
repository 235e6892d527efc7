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

print(
    "method choices:  ",
    wayform.InterpolationMethod.Cubic,
    wayform.ElasticBandMethod.OrthogonalBounds,
)
