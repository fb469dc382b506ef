"""The example programs take an HXS camera's password from the environment (ZEMBRAK_CAMERA_PASSWORD) or
from a question on the terminal without echo, so that it never has to stand on their command line, where
every user of the machine can read it. Both run against a simulated HXS camera in a private network,
which checks the password itself; --password stays for scripts."""

import os
import pathlib
import pty
import select
import subprocess
import time

import pytest
from PIL import Image

REPO_ROOT = pathlib.Path(__file__).resolve().parents[2]
USER = "operator"
PASSWORD = "terminal-Pa55-e41b"
CAMERA = "198.18.0.2"
VARIABLE = "ZEMBRAK_CAMERA_PASSWORD"


@pytest.fixture
def hxs_camera(private_network, build_dir, tmp_path):
    """A simulated HXS camera on host 1; the programs run on host 0. Returns the trust file."""
    if not (build_dir / "bin" / "zbk-camera").exists():
        pytest.skip("bin/zbk-camera is not built")
    private_network.up(2)
    pki = tmp_path / "pki"
    subprocess.run(["/bin/bash", str(REPO_ROOT / "sim" / "pki" / "make_test_pki.sh"), str(pki), CAMERA,
                    "198.18.0.99"], check=True, capture_output=True, timeout=120)
    frame = tmp_path / "frame.jpg"
    Image.new("RGB", (64, 48), (20, 160, 90)).save(frame, "JPEG")
    private_network.spawn(1, [
        "/usr/bin/python3", str(REPO_ROOT / "sim" / "hxs" / "hxs_sim.py"), "--address", "0.0.0.0", "--port", "443",
        "--camera-address", CAMERA, "--cert", str(pki / "camera.pem"), "--key", str(pki / "camera.key"),
        "--user", USER, "--password", PASSWORD, "--login-key", str(pki / "login.key"), "--login-public",
        str(pki / "login-pub.pem"), "--discovery", "--device", "veth0", "--serial", "PW-1", "--model", "HX-PW",
        "--stream-port", "4902", "--frame", str(frame), "--payload", "jpeg", "--width", "64", "--height", "48",
        "--description", str(REPO_ROOT / "sim" / "common_py" / "https_camera.xml")], ready_word="READY")
    return pki / "ca.pem"


def command(build_dir, program):
    """The program, the camera chosen by address, a user and no password; and what it prints on success."""
    if program == "c++":
        return ([str(build_dir / "bin" / "zbk-camera"), "--ip", CAMERA, "--user", USER, "get", "DeviceModelName"],
                "DeviceModelName = ")
    return (["/usr/bin/python3", str(REPO_ROOT / "examples" / "python" / "zbk_camera.py"), "--ip", CAMERA,
             "--user", USER, "grab", "-n", "1"], "Grabbed 1 frames")


def environment(build_dir, trust, password=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON") and k != VARIABLE}
    env.update(PYTHONPATH=str(build_dir / "python"), PYTHONDONTWRITEBYTECODE="1", ZEMBRAK_CAMERATRUSTFILE=str(trust))
    if password is not None:
        env[VARIABLE] = password
    return env


def run(network, argv, env):
    """Runs on host 0 with standard input that is no terminal."""
    result = subprocess.run(["ip", "netns", "exec", network.hosts[0], *argv], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=180)
    return result.returncode, result.stdout + result.stderr


def run_on_terminal(network, argv, env, answer):
    """Runs on host 0 with a pseudo terminal as standard input and output (and no controlling terminal
    of the test's): answers the password question, returns the exit status and all the terminal showed."""
    master, slave = pty.openpty()
    process = subprocess.Popen(["ip", "netns", "exec", network.hosts[0], *argv], env=env, stdin=slave,
                               stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    shown = b""
    answered = False
    deadline = time.monotonic() + 180
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the program ended and closed the terminal
                break
            if not chunk:
                break
            shown += chunk
            if not answered and f"Password for {USER}: ".encode() in shown:
                os.write(master, answer.encode() + b"\n")
                answered = True
        return process.wait(timeout=60), shown.decode(errors="replace")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)


@pytest.mark.parametrize("program", ["c++", "python"])
def test_password_from_the_environment(hxs_camera, private_network, build_dir, program):
    argv, success = command(build_dir, program)
    status, out = run(private_network, argv, environment(build_dir, hxs_camera, PASSWORD))
    assert status == 0 and success in out, out
    assert PASSWORD not in out
    # The camera refuses another password: the program really used the variable's.
    status, out = run(private_network, argv, environment(build_dir, hxs_camera, PASSWORD + "-wrong"))
    assert status != 0 and success not in out, out


@pytest.mark.parametrize("program", ["c++", "python"])
def test_password_asked_on_the_terminal_without_echo(hxs_camera, private_network, build_dir, program):
    argv, success = command(build_dir, program)
    status, shown = run_on_terminal(private_network, argv, environment(build_dir, hxs_camera), PASSWORD)
    assert f"Password for {USER}: " in shown, shown
    assert status == 0 and success in shown, shown
    assert PASSWORD not in shown, "the answer was echoed"


@pytest.mark.parametrize("program", ["c++", "python"])
def test_without_a_password_source_nothing_is_sent(hxs_camera, private_network, build_dir, program):
    argv, success = command(build_dir, program)
    status, out = run(private_network, argv, environment(build_dir, hxs_camera))
    assert status != 0 and VARIABLE in out and success not in out, out
    # --password still works, for scripts.
    status, out = run(private_network, argv + ["--password", PASSWORD], environment(build_dir, hxs_camera))
    assert status == 0 and success in out, out
