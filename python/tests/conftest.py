"""Shared set-up: the package from this folder's parent, the library from ZVCAM_LIBRARY (set by CTest), a scratch
working directory (the library writes its log folder there) and, for the camera tests, the network test bench."""
from __future__ import annotations

import os
import sys
from pathlib import Path

import pytest

PACKAGE_DIR = str(Path(__file__).resolve().parents[1])
sys.path.insert(0, PACKAGE_DIR)
# Child processes (python -m zvcam, the README example) import the same package.
os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (PACKAGE_DIR, os.environ.get("PYTHONPATH")) if p)


@pytest.fixture(autouse=True, scope="session")
def scratch_working_directory(tmp_path_factory):
    previous = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    yield
    os.chdir(previous)


@pytest.fixture(scope="session")
def bench() -> list[str]:
    """The simulated cameras' addresses; the camera tests run only inside scripts/netbench.sh."""
    cameras = os.environ.get("ZV_NETBENCH_CAMERAS", "").split()
    if not cameras:
        pytest.skip("runs inside the network test bench (scripts/netbench.sh)")
    return cameras
