"""Finding the libraries, and the package installed with pip into a fresh venv."""
import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[1]

PRINT = """
import sys, tilloroex
with tilloroex.open(sys.argv[1]) as printer:
    r = tilloroex.Receipt("80mm")
    r.line("Hello from an installed package").cut().confirm("0002")
    printer.write(r)
    printer.wait_printed("0002", timeout_ms=10000)
print(tilloroex.__file__)
"""


def run(python, code, *arguments, cwd, **environment):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "TILLORORECEIPT_LIBRARY")}
    env.update(environment)
    return subprocess.run([python, "-c", code, *arguments], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=60)


def test_the_receipt_library_is_found_beside_tilloroex(tmp_path):
    # TILLORORECEIPT_LIBRARY unset: the receipt library beside TILLOROEX_LIBRARY.
    env = {"PYTHONPATH": str(PACKAGE / "src")}
    done = run(sys.executable, "import tilloroex; print(len(tilloroex.Receipt().bytes()))", cwd=tmp_path, **env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "2"


def test_a_wrong_library_path_is_reported_not_replaced(tmp_path):
    done = run(sys.executable, "import tilloroex; tilloroex.version()", cwd=tmp_path,
               PYTHONPATH=str(PACKAGE / "src"), TILLOROEX_LIBRARY=str(tmp_path / "libTilloroEx.so.1"))
    assert done.returncode != 0
    assert "LibraryNotFound" in done.stderr and "TILLOROEX_LIBRARY" in done.stderr


def test_pip_installs_the_package_that_then_prints(tmp_path, virtual_printer):
    if importlib.util.find_spec("ensurepip") is None:
        pytest.skip("no venv support (Debian: python3-venv)")
    source = tmp_path / "source"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    venv = tmp_path / "venv"
    # The system's setuptools builds it: no network needed.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    python = str(venv / ("Scripts/python.exe" if os.name == "nt" else "bin/python"))
    pip = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "-q", str(source)],
                         capture_output=True, text=True, timeout=120)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    printer = virtual_printer()
    done = run(python, PRINT, printer.address, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert Path(done.stdout.strip()).is_relative_to(venv)
    assert b"Hello from an installed package" in printer.wait_for_job()
