"""What the installed distribution carries: the licence, the stubs and the project metadata."""

from importlib.metadata import files, metadata
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def installed(name):
    return [f for f in files("wayform") if f.name == name]


def test_distribution_ships_the_license_and_the_stubs():
    (license_file,) = installed("LICENSE")
    assert license_file.read_text() == (ROOT / "LICENSE").read_text()
    assert len(installed("wayform.pyi")) == 1
    assert [str(f) for f in installed("__init__.pyi")] == ["wayform-stubs/__init__.pyi"]


def test_metadata_names_license_authors_and_keywords():
    meta = metadata("wayform")
    assert meta["License"] == "MIT"
    assert meta["Author"] == "The wayform authors"
    assert "elastic band" in meta["Keywords"].split(",")
    assert "Typing :: Typed" in meta.get_all("Classifier")
