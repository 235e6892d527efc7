import os
import sys

import pytest

# Make the shared helpers in tests/common.py importable whatever pytest's import mode is.
sys.path.insert(0, os.path.dirname(__file__))

from common import RIGHT_ANGLE  # noqa: E402


@pytest.fixture
def three_point_path():
    from wayform import Path2D

    return Path2D(points=RIGHT_ANGLE)
