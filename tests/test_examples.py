"""The examples run as documented: the tour draws every picture the guide shows."""

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def run_example(name, *args):
    result = subprocess.run(
        [sys.executable, str(ROOT / "examples" / name), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_tour_draws_every_picture_of_the_guide(tmp_path):
    output = run_example("tour.py", tmp_path)
    drawn = sorted(p.name for p in tmp_path.iterdir())
    shown = sorted(
        set(re.findall(r"images/([\w-]+\.png)", (ROOT / "docs" / "guide.md").read_text()))
    )
    assert drawn == shown
    assert sorted(p.name for p in (ROOT / "docs" / "images").iterdir()) == drawn
    for picture in tmp_path.iterdir():
        assert picture.read_bytes().startswith(PNG_SIGNATURE)
    # Both fixes of each swapped pair are found.
    assert "swapped pairs at [8, 50] ; suspicious: [8, 9, 50, 51]" in output


def test_demo_runs():
    output = run_example("demo.py")
    assert "repaired:         [[0.0, 0.0], [1.0, 0.0], [4.0, 0.0]]" in output
