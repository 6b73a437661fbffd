# What an editor and a reader see: the stub beside the module lists the keywords the module takes,
# the docstrings name every setting, and the settings table agrees with the settings in effect.
import ast
import importlib.metadata
import inspect
import os
import sys
from pathlib import Path

import pytest

import zd_deess

PACKAGE = Path(zd_deess.__file__).parent
NAMES = ["preset"] + [s["keyword"] for s in zd_deess.SETTINGS]


def stub_keywords():
    tree = ast.parse((PACKAGE / "__init__.pyi").read_text())
    found = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    found[f"{node.name}.{item.name}"] = [a.arg for a in item.args.kwonlyargs]
        elif isinstance(node, ast.FunctionDef) and node.col_offset == 0:
            found[node.name] = [a.arg for a in node.args.kwonlyargs]
    return found


def test_the_stub_lists_the_module_keywords():
    assert (PACKAGE / "py.typed").exists()
    stub = stub_keywords()
    assert stub["process"] == ["bits"] + NAMES
    assert stub["process_file"] == ["force"] + NAMES
    assert stub["DeEsser.__init__"] == NAMES
    assert stub["DeEsser.set"] == [n for n in NAMES if n != "stereo"]
    public = {n for n in dir(zd_deess) if not n.startswith("_")} - {"annotations"}
    assert set(zd_deess.__all__) <= public
    for name in zd_deess.__all__:
        assert name in (PACKAGE / "__init__.pyi").read_text(), name


def test_docstrings_name_every_setting():
    for doc in (zd_deess.process.__doc__, zd_deess.process_file.__doc__, zd_deess.DeEsser.__doc__):
        for name in NAMES:
            assert f"    {name}: " in doc, name
    assert "    stereo: " not in zd_deess.DeEsser.set.__doc__ and "    delta: " in zd_deess.DeEsser.set.__doc__
    for item in (zd_deess.DeEsser.process, zd_deess.DeEsser.reset, zd_deess.DeEsser.report,
                 zd_deess.soundfile_dtype, zd_deess):
        assert len(inspect.getdoc(item)) > 40


def test_the_table_defaults_are_those_in_effect():
    effective = zd_deess.DeEsser(48000, 2).settings
    assert list(effective) == NAMES[1:]
    for setting in zd_deess.SETTINGS:
        assert effective[setting["keyword"]] == setting["default"], setting["keyword"]
        if setting["kind"] == "choice":
            assert setting["default"] in setting["choices"]
    assert zd_deess.PRESETS == ("speech", "vocals", "gentle", "low-sibilants")


def test_soundfile_dtypes_follow_deess_paths():
    cases = {"PCM_S8": ("int16", None), "PCM_U8": ("int16", None), "PCM_16": ("int16", None),
             "PCM_24": ("int32", 24), "PCM_32": ("int32", 32), "FLOAT": ("float32", None),
             "DOUBLE": ("float64", None), "VORBIS": ("float32", None), "ULAW": ("float32", None)}
    for subtype, expected in cases.items():
        assert zd_deess.soundfile_dtype(subtype) == expected, subtype


def test_the_version_is_the_project_version():
    # The build writes it from the project's version; pip's metadata takes it from the same place.
    expected = os.environ.get("ZD_PROJECT_VERSION")
    if expected is None:
        pytest.skip("CTest passes the project's version")
    assert zd_deess.__version__ == expected
    if os.path.realpath(os.environ.get("ZD_PACKAGE_ROOT", "")) == os.path.realpath(sys.prefix):
        assert importlib.metadata.version("zd_deess") == expected  # what pip installed says so too
