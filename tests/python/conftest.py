import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

PYTHON = "/usr/bin/python3"


@pytest.fixture(scope="session")
def package_root():
    """The sys.path entry that holds the ZembrakCameraAPI package under test."""
    import ZembrakCameraAPI

    return pathlib.Path(ZembrakCameraAPI.__file__).resolve().parent.parent


@pytest.fixture(scope="session")
def native_path():
    import ZembrakCameraAPI._native as native

    return pathlib.Path(native.__file__).resolve()


@pytest.fixture
def run_python(package_root):
    """Runs a snippet in a fresh interpreter that sees only the given sys.path root."""

    def run(code, root=None, cwd=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
        env["PYTHONPATH"] = str(root or package_root)
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        result = subprocess.run(
            [PYTHON, "-c", textwrap.dedent(code)],
            env=env,
            cwd=cwd or "/",
            capture_output=True,
            text=True,
            timeout=120,
        )
        assert result.returncode == 0, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"
        return result.stdout

    return run


def pytest_report_header():
    return f"python under test: {sys.executable}"
