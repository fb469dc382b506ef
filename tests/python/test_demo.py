"""scripts/demo against the built-in simulated GigE Vision camera, as a new user runs it: the camera
listed, features printed and one set, 100 frames grabbed, and three files a reader (Pillow) opens, each
showing the test pattern's colour bars at the frame the camera sent. The demo makes its own network
namespaces (as root) or a user namespace, so nothing reaches the machine's own network."""

import os
import pathlib
import re
import subprocess

import numpy as np
import pytest
from PIL import Image

REPO_ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = REPO_ROOT / "scripts" / "demo"

WIDTH, HEIGHT = 640, 480
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255),
        (0, 0, 0)]


@pytest.fixture(scope="module")
def built(build_dir):
    for program in ("bin/zbk-camera", "sim/gev/zbk_sim_gev_camera"):
        if not (build_dir / program).exists():
            pytest.skip(f"{program} is not built")
    return build_dir


def run_demo(build_dir, output, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["BUILD_DIR"] = str(build_dir)
    result = subprocess.run([str(DEMO), "--output", str(output), *args], env=env, capture_output=True,
                            text=True, timeout=240)
    assert result.returncode == 0, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    return result.stdout


def bar_centres(frame):
    """(x, colour) at the middle of every whole bar of the frame's upper part; the bars move 4 pixels a
    frame to the left."""
    shift = 4 * frame
    return [(x, BARS[((x + shift) // 80) % 8]) for x in range(8, WIDTH - 8, 8) if 20 <= (x + shift) % 80 <= 60]


def assert_shows_frame(pixels, frame, tolerance):
    assert pixels.shape == (HEIGHT, WIDTH, 3)
    for x, colour in bar_centres(frame):
        for y in (40, 200, 330):
            got = pixels[y, x].astype(int)
            assert np.abs(got - colour).max() <= tolerance, (frame, x, y, got, colour)
    # The lower quarter is a grey ramp.
    row = pixels[440, 16:WIDTH - 16].astype(int)
    assert np.all(np.abs(row[:, 0] - row[:, 1]) <= tolerance) and row[:, 0].max() - row[:, 0].min() > 200


def test_demo_lists_sets_grabs_and_saves(built, tmp_path):
    out = run_demo(built, tmp_path)
    assert re.search(r"Found 1 camera:\n\s+\[0\] GEV\s+Zembrak Sim SimGEV-1\s+serial DEMO0001\s+198\.18\.0\.2", out), out
    for feature in ['DeviceSerialNumber = "DEMO0001"', "Width = 640  [16 .. 4096, step 4]", "Height = 480",
                    "PixelFormat = BayerRG8  {Mono8, BayerRG8, RGB8}", "AcquisitionFrameRate = 50 Hz"]:
        assert feature in out, feature
    assert "AcquisitionFrameRate = 100 Hz" in out.split("== Setting")[1]
    grabbed = re.search(r"Grabbed (\d+) frames in [\d.]+ s: [\d.]+ fps, [\d.]+ MB/s, incomplete (\d+), lost (\d+)",
                        out)
    assert grabbed and grabbed.group(1) == "100", out
    assert re.search(r"Camera statistics: [\d.]+ fps, [\d.]+ MB/s, \d+ delivered, \d+ missed", out)

    saved = re.findall(r"^Saved (\S+) \((\d+) x (\d+) RGB8\)$", out, re.M)
    assert sorted(pathlib.Path(p).suffix for p, _, _ in saved) == [".bmp", ".jpg", ".tiff"], out
    for path, width, height in saved:
        path = pathlib.Path(path)
        assert path.parent == tmp_path and (int(width), int(height)) == (WIDTH, HEIGHT)
        frame = int(re.fullmatch(r"frame-(\d+)", path.stem).group(1))
        with Image.open(path) as image:
            assert image.size == (WIDTH, HEIGHT) and image.format == {".bmp": "BMP", ".tiff": "TIFF",
                                                                      ".jpg": "JPEG"}[path.suffix]
            pixels = np.asarray(image.convert("RGB"))
        # Debayered Bayer bars are exact away from their edges; JPEG keeps them close.
        assert_shows_frame(pixels, frame, 3 if path.suffix != ".jpg" else 40)
    assert f"Files written to {tmp_path}" in out


def test_demo_with_the_python_example_returns_numpy_frames(built, tmp_path):
    out = run_demo(built, tmp_path, "--python", "--frames", "30")
    assert "Found 1 camera:" in out and "serial DEMO0001" in out
    assert "AcquisitionFrameRate = 100 Hz" in out
    first = re.search(r"First frame \(number (\d+)\): array \(480, 640, 3\) uint8", out)
    assert first, out
    assert re.search(r"Grabbed 30 frames in [\d.]+ s", out), out
    pixels = np.load(tmp_path / "frame.npy")
    assert pixels.shape == (HEIGHT, WIDTH, 3) and pixels.dtype == np.uint8
    # The array is the frame the camera sent, debayered to RGB8; the BMP of the same frame agrees.
    assert_shows_frame(pixels, int(first.group(1)), 3)
    with Image.open(tmp_path / "frame.bmp") as image:
        assert np.array_equal(np.asarray(image.convert("RGB")), pixels)


@pytest.mark.parametrize("given", ["variable", "option"])
def test_demo_hands_a_camera_password_over_in_the_environment(tmp_path, given):
    """With a real camera and a user, the example program gets the password through its environment,
    never on its command line; stand-ins for the program and the simulator record what they were given."""
    build = tmp_path / "build"
    (build / "bin").mkdir(parents=True)
    (build / "sim" / "gev").mkdir(parents=True)
    record = tmp_path / "calls"
    stub = build / "bin" / "zbk-camera"
    stub.write_text(f'#!/bin/bash\nprintf "%s|%s\\n" "$*" "${{ZEMBRAK_CAMERA_PASSWORD-unset}}" >>"{record}"\n')
    stub.chmod(0o755)
    (build / "sim" / "gev" / "zbk_sim_gev_camera").write_text("#!/bin/bash\n")
    (build / "sim" / "gev" / "zbk_sim_gev_camera").chmod(0o755)
    password = "demo-Pa55-3c7d"
    env = {k: v for k, v in os.environ.items() if k != "ZEMBRAK_CAMERA_PASSWORD"}
    env["BUILD_DIR"] = str(build)
    args = [str(DEMO), "--camera", "198.18.0.9", "--user", "operator", "--output", str(tmp_path / "out")]
    if given == "variable":
        env["ZEMBRAK_CAMERA_PASSWORD"] = password
    else:
        args += ["--password", password]
    result = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    calls = record.read_text().splitlines()
    with_camera = [line for line in calls if "--ip 198.18.0.9" in line]
    assert with_camera, calls
    for line in with_camera:
        arguments, variable = line.rsplit("|", 1)
        assert "--user operator" in arguments and "--password" not in arguments and password not in arguments
        assert variable == password


@pytest.mark.parametrize("args, said", [
    (["--frames"], "--frames needs a value"),
    (["--frames", "abc"], "--frames wants a whole number of at least 1, not 'abc'"),
    (["--frames", "0"], "--frames wants a whole number of at least 1, not '0'"),
    (["--frames", "--python"], "not '--python'"),
    (["--output"], "--output needs a value"),
    (["--set", "=5"], "--set wants FEATURE=VALUE"),
    (["--password", "x"], "--password needs --user"),
    (["--bogus"], "unknown argument --bogus"),
])
def test_demo_checks_its_arguments_before_it_starts_anything(tmp_path, args, said):
    """A mistake on the command line is said at once, before the build is even looked for (BUILD_DIR names
    nothing here), never as a shell error or after the camera has started."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["BUILD_DIR"] = str(tmp_path / "nothing")
    result = subprocess.run([str(DEMO), *args], env=env, capture_output=True, text=True, timeout=30)
    assert result.returncode == 2, result.stdout + result.stderr
    assert said in result.stderr and "see scripts/demo --help" in result.stderr, result.stderr
    assert "unbound variable" not in result.stderr and result.stdout == ""
