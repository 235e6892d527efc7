import os
import sys

import pytest
from hypothesis import HealthCheck, settings

# Make the shared helpers in tests/common.py importable whatever pytest's import mode is.
sys.path.insert(0, os.path.dirname(__file__))

from common import RIGHT_ANGLE  # noqa: E402

# Property tests: "short" keeps the normal run to seconds; "long" (--hypothesis-profile=long)
# runs minutes under the sanitizers, where every call is several times slower. Nothing is
# stored between runs, so a CI run starts from the same state as a fresh clone.
settings.register_profile("short", max_examples=12, deadline=None, database=None)
settings.register_profile(
    "long",
    max_examples=300,
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow],
)
settings.load_profile("short")


@pytest.fixture
def three_point_path():
    from wayform import Path2D

    return Path2D(points=RIGHT_ANGLE)
