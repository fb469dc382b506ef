"""Random calls from several threads on one shared object, one target (object and starting state) and seed
per case, each in its own interpreter (thread_harness.py): a crash or hang fails the case and names the
target and seed instead of ending pytest.

ZBK_HARNESS_SECONDS (default 1.5) sets how long each case calls, ZBK_HARNESS_SEEDS (default "1,2") the
seeds, for longer runs by hand."""

import os
import pathlib
import signal
import subprocess

import pytest

PYTHON = "/usr/bin/python3"
HARNESS = pathlib.Path(__file__).resolve().parent / "thread_harness.py"
SECONDS = float(os.environ.get("ZBK_HARNESS_SECONDS", "1.5"))
SEEDS = [int(seed) for seed in os.environ.get("ZBK_HARNESS_SEEDS", "1,2").split(",")]

# Target -> needs the test build of the library with the simulated camera family.
TARGETS = {
    "image-fresh": False,
    "image-created": False,
    "image-viewed": False,
    "image-released": False,
    "camera-unconnected": False,
    "camera-connected": True,
    "interface-fresh": False,
    "interface-opened": False,
    "interface-closed": False,
    "interface-camera": True,
    "interface-camera-reconnect": True,
    "features": False,
    "enumeration": False,
    "camera-state": True,
}

@pytest.fixture(scope="module")
def sim_library(build_dir):
    path = build_dir / "tests" / "pysim" / "libZembrakCameraAPI.so.0"
    return path if path.exists() else None


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("target", sorted(TARGETS))
def test_threads_sharing_one_object(target, seed, package_root, sim_library):
    argv = [PYTHON, str(HARNESS), target, str(seed), str(SECONDS)]
    if TARGETS[target]:
        if sim_library is None:
            pytest.skip("the test build of the library (tests/pysim) is not built")
        argv.append(str(sim_library))
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONPATH"] = str(package_root)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    case = f"target {target}, seed {seed}"
    try:
        result = subprocess.run(argv, env=env, cwd="/", capture_output=True, text=True,
                                timeout=SECONDS + 180)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"{case}: no answer after {SECONDS + 180:.0f} s (hung)\n{(e.stdout or '')[-2000:]}")
    tail = f"\nstdout (end):\n{result.stdout[-2000:]}\nstderr (end):\n{result.stderr[-4000:]}"
    if result.returncode < 0:
        pytest.fail(f"{case}: killed by {signal.Signals(-result.returncode).name}{tail}")
    assert result.returncode != 3, f"{case}: a thread did not come back{tail}"
    assert result.returncode != 5, f"{case}: the camera was not what its answers said{tail}"
    assert result.returncode == 0, f"{case}: exit status {result.returncode}{tail}"
