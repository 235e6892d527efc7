"""The type stubs: installed where type checkers look, true to the module, and enough for the
examples to type-check strictly."""

import subprocess
import sys
from pathlib import Path

import wayform

ROOT = Path(__file__).resolve().parents[1]


def run_module(*args, cwd):
    return subprocess.run(
        [sys.executable, "-m", *args], capture_output=True, text=True, cwd=cwd, timeout=600
    )


def test_stubs_are_installed_beside_the_module_and_as_a_stub_package():
    module = Path(wayform.__file__)
    beside = module.with_name("wayform.pyi")
    package = module.with_name("wayform-stubs") / "__init__.pyi"
    assert beside.read_text() == package.read_text()
    assert "class Path2D:" in beside.read_text()


def test_stubtest_finds_no_difference_between_stubs_and_module(tmp_path):
    # Run outside the source tree, so that only the installed module and stubs are seen.
    result = run_module("mypy.stubtest", "wayform", cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success" in result.stdout


def test_examples_type_check_strictly():
    # pyproject.toml holds the settings; the cache stays in the tree for fast reruns.
    result = run_module("mypy", "examples", cwd=ROOT)
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubs_reject_misuse(tmp_path):
    misuse = tmp_path / "misuse.py"
    misuse.write_text(
        "from wayform import InterpolationMethod, Path2D\n"
        "p = Path2D([[0, 0], [1, 1]])\n"
        "Path2D()\n"  # neither points nor coordinates
        "Path2D([[0, 0]], x=[0], y=[0])\n"  # both
        "p.resampled_path(3)\n"  # not a ResamplingMethod
        "p.sub_path().points\n"  # the result may be None
        "int(InterpolationMethod.Cubic) + p.length\n"  # fine
    )
    result = run_module("mypy", "--strict", "--no-incremental", str(misuse), cwd=tmp_path)
    errors = [line.split(":")[1] for line in result.stdout.splitlines() if ": error:" in line]
    assert errors == ["3", "4", "5", "6"], result.stdout
