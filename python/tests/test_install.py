"""pip install of the package into a virtual environment, offline."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

PACKAGE = Path(__file__).resolve().parent.parent


def test_pip_installs_a_working_typed_module(tmp_path, emulator):
    # Build from a copy, so that setuptools leaves nothing in the tree.
    source = tmp_path / "source"
    shutil.copytree(
        PACKAGE, source, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__")
    )
    venv = tmp_path / "venv"
    # Debian's pip and setuptools (python3-pip, python3-setuptools) serve the
    # environment from the system's site-packages; no index is asked.
    subprocess.run(
        [sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)],
        check=True,
    )
    python = venv / "bin" / "python"
    pip = subprocess.run(
        [str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
         "--disable-pip-version-check", str(source)],
        capture_output=True,
        text=True,
        check=False,
    )
    assert pip.returncode == 0, pip.stdout + pip.stderr
    script = (
        "import kvq7720, pathlib, sys\n"
        "module = pathlib.Path(kvq7720.__file__).parent\n"
        "print(module.parent.name, (module / 'py.typed').exists())\n"
        f"with kvq7720.Board({emulator.address!r}) as board:\n"
        "    board.write(0x42)\n"
        "    print(hex(board.read()))\n"
    )
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    run = subprocess.run(
        [str(python), "-c", script], cwd=tmp_path, env=environment, capture_output=True, text=True
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout == "site-packages True\n0x42\n"
