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


class _ThreadProbe:
    """A Python thread that counts only while the main thread lets go of the interpreter lock."""

    def __init__(self):
        import threading

        self.count = 0
        self._stop = threading.Event()
        started = threading.Event()
        never = threading.Lock()
        never.acquire()

        def spin():
            started.set()
            while not self._stop.is_set():
                self.count += 1
                # A timed wait on a lock that is never free releases the interpreter lock for 1 ms.
                never.acquire(timeout=0.001)

        self._old_interval = sys.getswitchinterval()
        # The main thread then hands the lock over only inside calls that release it (or block).
        sys.setswitchinterval(30)
        self._thread = threading.Thread(target=spin)
        self._thread.start()
        started.wait()

    def ran_during(self, call, attempts=200):
        """True when the probe advanced while `call()` ran, trying up to `attempts` times."""
        for _ in range(attempts):
            before = self.count
            call()
            if self.count != before:
                return True
        return False

    def close(self):
        self._stop.set()
        sys.setswitchinterval(self._old_interval)
        self._thread.join(60)


@pytest.fixture
def thread_probe():
    probe = _ThreadProbe()
    try:
        yield probe
    finally:
        probe.close()
