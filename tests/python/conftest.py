import json
import os
import pathlib
import select
import signal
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


REPO_ROOT = pathlib.Path(__file__).resolve().parents[2]
NETNS_SCRIPT = REPO_ROOT / "tests" / "netns" / "netns.sh"


class SourceTreeCheck:
    """Runs one of the source-tree checks of scripts/ (check-includes, check-names) on a folder, and writes
    small trees, {relative path: text}, in which a test plants what the check must refuse."""

    @staticmethod
    def write(root, files):
        for rel, text in files.items():
            path = root / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)

    @staticmethod
    def run(script, root):
        return subprocess.run([PYTHON, str(REPO_ROOT / "scripts" / script), str(root)], capture_output=True,
                              text=True, timeout=120)


@pytest.fixture(scope="session")
def source_tree_check():
    return SourceTreeCheck


@pytest.fixture(scope="session")
def build_dir(package_root):
    """The build tree that holds the package under test (build/python -> build)."""
    return package_root.parent


class PrivateNetwork:
    """Network namespaces owned by this test process, named so that netns.sh removes them (and its gc
    removes them should this process die). Every host, camera and library run that may broadcast lives
    in here; nothing is ever sent from the machine's own namespace."""

    def __init__(self, package_root):
        self.tag = f"{os.getpid()}-{os.urandom(4).hex()}"
        self.package_root = package_root
        self.hosts = []
        self.processes = []

    def up(self, hosts):
        """Hosts 0..hosts-1 on one bridge: veth0 = 198.18.0.<i+1>/24."""
        result = subprocess.run(
            [str(NETNS_SCRIPT), "up", self.tag, str(hosts)], capture_output=True, text=True, timeout=120
        )
        if result.returncode != 0:
            pytest.fail(f"cannot create network namespaces: {result.stderr.strip()}")
        self.hosts = [line.split()[0] for line in result.stdout.splitlines() if line.strip()]
        return self.hosts

    def bare(self):
        """One namespace with nothing but a loopback that is down: no usable adapter at all."""
        result = subprocess.run(
            [str(NETNS_SCRIPT), "bare", self.tag, "1"], capture_output=True, text=True, timeout=120
        )
        if result.returncode != 0:
            pytest.fail(f"cannot create a network namespace: {result.stderr.strip()}")
        self.hosts = result.stdout.split()
        return self.hosts[0]

    def spawn(self, host, argv, ready_word="ready"):
        """Starts a program inside a host and waits for its line that starts with `ready_word` (not at all
        when it is None: an outside peer that says nothing). Its standard input stays open (the Python
        peers under sim/ end when it closes)."""
        process = subprocess.Popen(
            ["ip", "netns", "exec", self.hosts[host], *argv],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.processes.append(process)
        if ready_word is None:
            return process
        ready, _, _ = select.select([process.stdout], [], [], 60)
        line = process.stdout.readline() if ready else ""
        if not line.startswith(ready_word):
            process.kill()
            pytest.fail(f"{argv[0]} did not start: {line!r} {process.stderr.read()}")
        return process

    @staticmethod
    def stop(process):
        """Ends a spawned program and returns what it printed after "ready"."""
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        try:
            out, _ = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            out, _ = process.communicate()
        return out

    def run_python(self, host, code, timeout=180):
        """Runs a snippet with /usr/bin/python3 inside a host; returns the JSON it prints last."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
        env["PYTHONPATH"] = str(self.package_root)
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        result = subprocess.run(
            ["ip", "netns", "exec", self.hosts[host], PYTHON, "-c", textwrap.dedent(code)],
            env=env,
            cwd="/",
            capture_output=True,
            text=True,
            timeout=timeout,
        )
        assert result.returncode == 0, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"
        return json.loads(result.stdout.strip().splitlines()[-1])

    def down(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        subprocess.run([str(NETNS_SCRIPT), "down", self.tag], capture_output=True, timeout=120)


@pytest.fixture
def private_network(package_root):
    network = PrivateNetwork(package_root)
    try:
        yield network
    finally:
        network.down()
