"""Paths of the build under test; ctest sets them, the defaults suit build/default."""

import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VARNEL_BUILD_DIR", ROOT / "build" / "default"))
EXAMPLES = ROOT / "examples"
SHARED = ROOT.parent / "shared"


@pytest.fixture(scope="session")
def varnel_exe() -> Path:
    return BUILD / "varnel"


@pytest.fixture(scope="session")
def cli(varnel_exe):
    """Runs the varnel command; returns the completed process."""

    def run(*args, check=True):
        p = subprocess.run([str(varnel_exe), *map(str, args)], capture_output=True, text=True)
        if check and p.returncode != 0:
            raise AssertionError(f"varnel {' '.join(map(str, args))}: {p.stderr}")
        return p

    return run


def cli_error(process) -> str:
    """The message of "varnel: error: MESSAGE"."""
    prefix = "varnel: error: "
    lines = [l for l in process.stderr.splitlines() if l.startswith(prefix)]
    assert process.returncode == 2 and lines, process.stderr
    return lines[0][len(prefix):]
