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
REPO_ROOT = pathlib.Path(__file__).resolve().parents[2]
USER, PASSWORD = "operator", "stress pass"
NETWORK_CAMERAS = {"hxs": ("HX-100", "02:5a:48:00:00:61"), "jwd": ("JW-200", "02:5a:4a:00:00:62")}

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
    check_harness(argv, env, f"target {target}, seed {seed}")


def check_harness(argv, env, case):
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


@pytest.fixture(scope="module")
def network_media(tmp_path_factory):
    """The test PKI for the camera's address and one small JPEG frame."""
    folder = tmp_path_factory.mktemp("thread-harness-cameras")
    subprocess.run(["/bin/bash", str(REPO_ROOT / "sim" / "pki" / "make_test_pki.sh"), str(folder / "pki"),
                    "198.18.0.2", "198.18.0.99"], check=True, capture_output=True, timeout=120)
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=64x48:rate=10", "-frames:v", "1", str(folder / "frame.jpg")],
                   check=True, capture_output=True, timeout=120)
    return folder


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("family", sorted(NETWORK_CAMERAS))
def test_threads_sharing_one_network_camera(family, seed, package_root, private_network, network_media):
    """The camera-state target against a simulated HXS or JWD camera in a network namespace (the library
    in host 0, the camera in host 1), connected by password."""
    private_network.up(2)
    model, mac = NETWORK_CAMERAS[family]
    pki = network_media / "pki"
    argv = [PYTHON, str(REPO_ROOT / "sim" / family / f"{family}_sim.py"), "--address", "0.0.0.0", "--port", "443",
            "--camera-address", "198.18.0.2", "--cert", str(pki / "camera.pem"), "--key", str(pki / "camera.key"),
            "--user", USER, "--password", PASSWORD, "--discovery", "--device", "veth0", "--mac", mac,
            "--serial", f"{family.upper()}-T1", "--model", model, "--stream-port", "4902", "--width", "64",
            "--height", "48", "--fps", "60", "--payload", "jpeg", "--frame", str(network_media / "frame.jpg"),
            "--description", str(REPO_ROOT / "sim" / "common_py" / "https_camera.xml")]
    if family == "hxs":
        argv += ["--login-key", str(pki / "login.key"), "--login-public", str(pki / "login-pub.pem")]
    private_network.spawn(1, argv, ready_word="READY")
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env.update(PYTHONPATH=str(package_root), PYTHONDONTWRITEBYTECODE="1", ZBK_HARNESS_USER=USER,
               ZBK_HARNESS_PASSWORD=PASSWORD, ZEMBRAK_CAMERATRUSTFILE=str(pki / "ca.pem"))
    harness = ["ip", "netns", "exec", private_network.hosts[0], PYTHON, str(HARNESS), "camera-network",
               str(seed), str(max(SECONDS, 2.5))]
    check_harness(harness, env, f"{family} camera, seed {seed}")
